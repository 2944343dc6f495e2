import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";
import type { UserProfileAnswer as UserProfile } from "@contract";
import type { TokenVault } from "./tokenVault.ts";

export const AUTH_STORAGE_KEY = "tavrilon-auth";

export interface AuthState {
  token: string | null;
  user: UserProfile | null;
  isLoggedIn: boolean;
  /**
   * Counts the sign-ins and sign-outs of this run (not stored): a request
   * belongs to the session it was sent in, and one session of an account is
   * told from the next.
   */
  generation: number;
  /**
   * The account code this run's session was signed in with (not stored):
   * the account when the user record names no id.
   */
  accountCode: string | null;
  /** Whether the last session ended because the service refused its token (not stored). */
  refused: boolean;
  /**
   * Signs in once the session record is stored, so a window closed at once
   * still has it; `accountCode` is the code it was signed in with.
   */
  login: (token: string, user: UserProfile, accountCode?: string) => Promise<void>;
  /** Signs out; "refused" when the service refused the session's token. */
  logout: (cause?: "refused") => void;
  updateUser: (members: Partial<UserProfile>) => void;
}

type Persisted = Pick<AuthState, "token" | "user" | "isLoggedIn">;

function readEntry(storage: Storage | null): string | null {
  try {
    return storage?.getItem(AUTH_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

/**
 * The persisted record: plain JSON but for the token, which is stored only in
 * its protected form. Writes are chained so they land in the order of the
 * changes even though protecting takes a trip to the host.
 */
export function sessionStorageFor(
  storage: Storage | null,
  vault: TokenVault,
): PersistStorage<Persisted> {
  let writes: Promise<void> = Promise.resolve();
  // The record last handed in (token in the clear) and its write: the same
  // record again is not written twice, and the same token is not sent to
  // the host again to be protected.
  let last: { record: string; written: Promise<void> } | null = null;
  let sealed: { token: string; text: string } | null = null;
  const protect = async (token: string) => {
    if (sealed?.token !== token) sealed = { token, text: await vault.protect(token) };
    return sealed.text;
  };
  const warn = (why: unknown) =>
    console.warn("The session could not be saved and lasts for this run only:", why);

  return {
    async getItem() {
      const text = readEntry(storage);
      if (text === null) return null;
      let entry: StorageValue<Persisted>;
      try {
        entry = JSON.parse(text) as StorageValue<Persisted>;
      } catch {
        return null;
      }
      if (entry === null || typeof entry !== "object") return null;
      // Another version is ignored (and left in place until the next change).
      if (typeof entry.version === "number" && entry.version !== 0) return null;
      const state = entry.state as Partial<Persisted> | undefined;
      if (state === null || typeof state !== "object" || Array.isArray(state))
        return { ...entry, state: {} as Persisted };
      if (typeof state.token === "string") {
        // A token that does not unprotect was written without protection;
        // the next change of the store writes it protected.
        const token = await vault.unprotect(state.token).catch(() => null);
        entry = { ...entry, state: { ...state, token: token ?? state.token } as Persisted };
      }
      return entry;
    },
    setItem(_name, value) {
      const { token, user, isLoggedIn } = value.state;
      const version = value.version ?? 0;
      const plain = JSON.stringify({ state: { token, user, isLoggedIn }, version });
      if (last?.record === plain) return last.written;
      if (token === null) sealed = null; // nothing of an ended session stays
      writes = writes.then(async () => {
        let record: StorageValue<Persisted> = { state: { token: null, user, isLoggedIn }, version };
        if (token !== null) {
          try {
            record = { state: { token: await protect(token), user, isLoggedIn }, version };
          } catch (why) {
            // Never write the token in the clear: this session then ends
            // with the run, and the record says so, or the next start would
            // show a session that cannot make a single request.
            warn(why);
            record = { state: { token: null, user: null, isLoggedIn: false }, version };
          }
        }
        try {
          if (!storage) throw new Error("web storage is not available");
          storage.setItem(AUTH_STORAGE_KEY, JSON.stringify(record));
        } catch (why) {
          warn(why);
        }
      });
      last = { record: plain, written: writes };
      return writes;
    },
    removeItem() {
      try {
        storage?.removeItem(AUTH_STORAGE_KEY);
      } catch {
        // nothing stored, nothing to remove
      }
    },
  };
}

function localStorageOrNull(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function createAuthStore(vault: TokenVault, storage: Storage | null = localStorageOrNull()) {
  const persisted = sessionStorageFor(storage, vault);
  return create<AuthState>()(
    persist(
      (set) => ({
        token: null,
        user: null,
        isLoggedIn: false,
        generation: 0,
        accountCode: null,
        refused: false,
        // The record is written first, and the change that follows finds it
        // written already.
        login: async (token, user, accountCode) => {
          await persisted.setItem(AUTH_STORAGE_KEY, { state: { token, user, isLoggedIn: true }, version: 0 });
          set((s) => ({
            token,
            user,
            isLoggedIn: true,
            generation: s.generation + 1,
            accountCode: accountCode ?? null,
            refused: false,
          }));
        },
        // Braces: the persisting `set` returns the pending write, which no
        // caller should wait on.
        logout: (cause) => {
          set((s) =>
            s.isLoggedIn || s.token !== null
              ? {
                  token: null,
                  user: null,
                  isLoggedIn: false,
                  generation: s.generation + 1,
                  accountCode: null,
                  refused: cause === "refused",
                }
              : { token: null, user: null, isLoggedIn: false },
          );
        },
        updateUser: (members) => {
          set((state) => (state.user ? { user: { ...state.user, ...members } } : state));
        },
      }),
      {
        name: AUTH_STORAGE_KEY,
        version: 0,
        storage: persisted,
        partialize: ({ token, user, isLoggedIn }) => ({ token, user, isLoggedIn }),
        // Restored explicitly before the first screen is drawn.
        skipHydration: true,
      },
    ),
  );
}

export type AuthStore = ReturnType<typeof createAuthStore>;
