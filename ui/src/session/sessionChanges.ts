import type { UserProfileAnswer } from "@contract";
import { useAuthStore } from "./session.ts";

export type SessionChange =
  /** A sign-out, or the end of the session by a 401. */
  | { kind: "ended" }
  /** A sign-in; `sameAccount` when it is the account whose data the run holds. */
  | { kind: "started"; sameAccount: boolean };

/** The account a user record names; none when it names none. */
function accountOf(user: UserProfileAnswer | null): string | null {
  const id = user?.id;
  if (typeof id === "string" && id !== "") return id;
  return typeof id === "number" ? String(id) : null;
}

/**
 * Tells the listener when a session ends or starts. The run's data belongs
 * to the account last signed in; a sign-in counts as the same account only
 * when both records name the same user id.
 */
export function onSessionChange(listener: (change: SessionChange) => void): () => void {
  let holder = accountOf(useAuthStore.getState().user);
  return useAuthStore.subscribe((state, before) => {
    if (state.generation === before.generation) return;
    if (before.isLoggedIn) listener({ kind: "ended" });
    if (state.isLoggedIn) {
      const account = accountOf(state.user);
      listener({ kind: "started", sameAccount: account !== null && account === holder });
      holder = account;
    }
  });
}
