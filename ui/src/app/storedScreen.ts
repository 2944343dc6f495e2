/** The signed-in screens' markup, with and without a stored user record. */
export interface HomeMarkup {
  home: string;
  homeNoUser: string;
}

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
  markup: HomeMarkup,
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
  const root = doc.getElementById("root");
  if (!root) return;
  // Parsed only here, for a signed-in start: as templates in the document
  // every start built both screens' elements.
  const parsed = doc.createElement("template");
  parsed.innerHTML = user ? markup.home : markup.homeNoUser;
  const home = parsed.content;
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
