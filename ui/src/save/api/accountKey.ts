// The key the host remembers an account's last folder by: a digest of the
// account, so the host keeps nothing that names it.
import { useAuthStore } from "../../session/index.ts";

const hex = (bytes: ArrayBuffer) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");

/** None without a signed-in account, or where the page has no digest function. */
export async function accountKey(): Promise<string | undefined> {
  const { user, accountCode } = useAuthStore.getState();
  const who = (typeof user?.id === "string" && user.id !== "" ? user.id : null) ?? accountCode;
  if (!who || !globalThis.crypto?.subtle) return undefined;
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(`tavrilon-save-folder:${who}`));
  return hex(digest).slice(0, 32);
}
