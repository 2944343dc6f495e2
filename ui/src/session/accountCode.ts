import { ACCOUNT_CODE_LENGTH, ACCOUNT_CODE_PREFIX, CODE_SYMBOLS } from "@contract";

/**
 * The canonical form of whatever was typed or pasted into the code field.
 * Full-width letters and digits (as a Chinese input method types them) count
 * as the plain ones.
 */
export function normalizeAccountCode(typed: string): string {
  let symbols = typed.normalize("NFKC").toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (symbols.startsWith("TAVRILON")) symbols = symbols.slice(8);
  symbols = symbols.slice(0, 12);
  const groups = symbols.match(/.{1,4}/g) ?? [];
  return ACCOUNT_CODE_PREFIX + groups.join("-");
}

/**
 * The field's text after an edit made canonical; the caret stays after the
 * symbols that stood before it.
 */
export function normalizeAccountCodeAt(typed: string, caret: number): { value: string; caret: number } {
  const value = normalizeAccountCode(typed);
  return { value, caret: Math.min(normalizeAccountCode(typed.slice(0, caret)).length, value.length) };
}

export function isCompleteAccountCode(code: string): boolean {
  if (code.length !== ACCOUNT_CODE_LENGTH) return false;
  const body = code.slice(ACCOUNT_CODE_PREFIX.length).replaceAll("-", "");
  return body.length === 12 && [...body.toUpperCase()].every((c) => CODE_SYMBOLS.includes(c));
}
