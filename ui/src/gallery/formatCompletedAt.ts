const two = (n: number) => String(n).padStart(2, "0");

/**
 * "2025/03/07 09:05" in local time; empty for no value. A value that is not a
 * point in time is shown as it came, so nothing the service sent is hidden.
 */
export function formatCompletedAt(value: unknown): string {
  if (value === undefined || value === null || value === "") return "";
  const when = new Date(value as string | number);
  if (Number.isNaN(when.getTime())) return String(value);
  return `${when.getFullYear()}/${two(when.getMonth() + 1)}/${two(when.getDate())} ${two(
    when.getHours(),
  )}:${two(when.getMinutes())}`;
}
