// Used by the build only: the screens the document shows before its script
// has loaded, drawn by the same components the script then takes them over
// with.
import { renderToString } from "preact-render-to-string";
import { createQueryClient } from "../api/queryClient.ts";
import { AUTH_STORAGE_KEY, useAuthStore } from "../session/index.ts";
import { App } from "./App.tsx";
import { avatarLetter, formatPoints } from "./AppFrame.tsx";
import { showStoredScreen, type HomeMarkup, type StandIns } from "./storedScreen.ts";

// A balance and a nickname no user has, drawn where the stored ones go.
const STAND_IN_POINTS = 987654321.5;
const STAND_IN_NICKNAME = "\uE000";

export interface FirstScreens {
  signIn: string;
  /**
   * The inline script that puts home in place of sign-in for a stored
   * session; it names the signed-in markup `MARKUP`, for the build to put
   * in once the script is minified.
   */
  chooser: string;
  markup: HomeMarkup;
}

export function firstScreens(): FirstScreens {
  // Drawing to text, a store is read through its initial state (all that a
  // server would know): here that is the session drawn, put there for the
  // while and taken out again.
  const initial = useAuthStore.getInitialState();
  const before = { ...initial };
  const draw = (state: { isLoggedIn: boolean; user: Record<string, unknown> | null }) => {
    Object.assign(initial, state);
    return renderToString(<App client={createQueryClient()} />);
  };
  const standIns: StandIns = {
    points: formatPoints(STAND_IN_POINTS),
    letter: avatarLetter(STAND_IN_NICKNAME),
  };
  const screens = {
    signIn: draw({ isLoggedIn: false, user: null }),
    home: draw({ isLoggedIn: true, user: { aiPoints: STAND_IN_POINTS, nickname: STAND_IN_NICKNAME } }),
    homeNoUser: draw({ isLoggedIn: true, user: null }),
  };
  Object.assign(initial, before);
  for (const [name, text] of [["points", standIns.points], ["letter", standIns.letter]] as const)
    if (screens.home.split(text).length !== 2) throw new Error(`the ${name} stand-in must occur exactly once in home`);
  const chooser =
    `(${String(showStoredScreen)})(document,()=>{try{return localStorage.getItem(${JSON.stringify(AUTH_STORAGE_KEY)})}catch{return null}},MARKUP,` +
    `${JSON.stringify(standIns)},${String(formatPoints)},${String(avatarLetter)})`;
  return { signIn: screens.signIn, chooser, markup: { home: screens.home, homeNoUser: screens.homeNoUser } };
}
