/** What the build put in place of the user's own values in the signed-in markup. */
export interface StandIns {
  points: string;
  letter: string;
}

interface StoredState {
  isLoggedIn?: unknown;
  user?: unknown;
}

/**
 * Runs inline in the document, before the script has loaded: with a stored
 * session the first paint shows home, with the stored balance and initial,
 * instead of the sign-in screen that #root holds. It reads the record the way
 * the session store restores it (an unreadable entry or another version is
 * signed out), so the script finds the screen it draws already there.
 *
 * The build inlines this function's source together with the two text
 * helpers, so it may use nothing but its parameters.
 */
export function showStoredScreen(
  doc: Document,
  readEntry: () => string | null,
  standIns: StandIns,
  formatPoints: (points: unknown) => string,
  avatarLetter: (nickname: unknown) => string,
): void {
  let state: StoredState | null = null;
  try {
    const entry = JSON.parse(readEntry() ?? "null") as { version?: unknown; state?: unknown } | null;
    if (entry === null || typeof entry !== "object") return;
    if (typeof entry.version === "number" && entry.version !== 0) return;
    if (entry.state !== null && typeof entry.state === "object" && !Array.isArray(entry.state))
      state = entry.state as StoredState;
  } catch {
    return;
  }
  if (!state?.isLoggedIn) return;
  const user = state.user as { aiPoints?: unknown; nickname?: unknown } | null | undefined;
  const markup = doc.getElementById(user ? "first-home" : "first-home-no-user") as HTMLTemplateElement | null;
  const root = doc.getElementById("root");
  if (!markup || !root) return;
  const home = markup.content.cloneNode(true) as DocumentFragment;
  if (user) {
    const fill = (testId: string, standIn: string, value: string) => {
      const node = home.querySelector(`[data-testid="${testId}"]`);
      if (node?.textContent) node.textContent = node.textContent.replace(standIn, value);
    };
    fill("balance", standIns.points, formatPoints(user.aiPoints));
    fill("avatar", standIns.letter, avatarLetter(user.nickname));
  }
  root.replaceChildren(home);
}
