/**
 * Protects the session token for the current OS user before it is written to
 * web storage. The host keeps the key; the page only sees protected text.
 */
export interface TokenVault {
  protect(token: string): Promise<string>;
  /** The token, or null when the text is not a protected token. */
  unprotect(text: string): Promise<string | null>;
}
