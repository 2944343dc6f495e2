import type { UserProfileAnswer } from "@contract";
import { useAuthStore } from "./session.ts";

export type SessionChange =
  /** A sign-out, or the end of the session by a 401. */
  | { kind: "ended" }
  /** A sign-in; `sameAccount` when it is the account whose data the run holds. */
  | { kind: "started"; sameAccount: boolean };

/** Who a session belongs to: the user id its record names, and the code it was signed in with. */
interface Account {
  id: string | null;
  code: string | null;
}

function accountOf({ user, accountCode }: { user: UserProfileAnswer | null; accountCode: string | null }): Account {
  const id = user?.id;
  return {
    id: typeof id === "string" && id !== "" ? id : typeof id === "number" ? String(id) : null,
    code: accountCode,
  };
}

/** The same account: the same user id, or without ids on both sides the same account code. */
function sameAccount(a: Account, b: Account): boolean {
  if (a.id !== null && b.id !== null) return a.id === b.id;
  return a.code !== null && a.code === b.code;
}

/**
 * Tells the listener when a session ends or starts. The run's data belongs
 * to the account last signed in; a sign-in counts as the same account only
 * when it can be told to be (see sameAccount).
 */
export function onSessionChange(listener: (change: SessionChange) => void): () => void {
  let holder = accountOf(useAuthStore.getState());
  return useAuthStore.subscribe((state, before) => {
    if (state.generation === before.generation) return;
    if (before.isLoggedIn) listener({ kind: "ended" });
    if (state.isLoggedIn) {
      const account = accountOf(state);
      listener({ kind: "started", sameAccount: sameAccount(account, holder) });
      holder = account;
    }
  });
}
