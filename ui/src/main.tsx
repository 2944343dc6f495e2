import { render } from "preact";
import { StrictMode } from "react";
import { App, focusAutofocusOnInsert } from "./app/index.ts";
import { useAuthStore } from "./session/index.ts";
import "./theme/index.css";

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");

// The stored session is in place before anything is drawn, so a signed-in
// user never sees the sign-in screen flash up.
await useAuthStore.persist.rehydrate();

focusAutofocusOnInsert(root);
// #root already shows the screen for the stored session, drawn when the
// interface was built. The first render takes over those elements where they
// match what it draws, so they are not drawn again; whatever differs it
// corrects. Preact's own render: React's (and so the compat layer's) empties
// the container first.
render(
  <StrictMode>
    <App />
  </StrictMode>,
  root,
);
// The script that chose the first screen, with the markup it did not use.
document.getElementById("first-screen")?.remove();
