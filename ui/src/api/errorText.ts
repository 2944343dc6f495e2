import { isAxiosError } from "axios";

/** A failure raised by the interface's own code, shown as its message. */
export class InterfaceError extends Error {
  override name = "InterfaceError";
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** The status of the service's answer to a failed request; none without an answer. */
export function statusOf(failure: unknown): number | undefined {
  return isAxiosError(failure) ? failure.response?.status : undefined;
}

/**
 * The one line shown to the user for any failure: the service's `message`,
 * else its `error`, else the client's own message, else "网络错误".
 * Interface errors show their message; anything else (a host command's
 * failure text, say) its text form.
 */
export function errorText(failure: unknown): string {
  if (isAxiosError(failure)) {
    const body: unknown = failure.response?.data;
    if (body !== null && typeof body === "object") {
      const { message, error } = body as { message?: unknown; error?: unknown };
      const text = nonEmptyText(message) ?? nonEmptyText(error);
      if (text) return text;
    }
    return nonEmptyText(failure.message) ?? "网络错误";
  }
  if (failure instanceof InterfaceError) return failure.message;
  return String(failure);
}
