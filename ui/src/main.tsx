import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App, focusAutofocusOnInsert } from "./app/index.ts";
import { useAuthStore } from "./session/index.ts";
import "./theme/index.css";

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");

// The stored session is in place before anything is drawn, so a signed-in
// user never sees the sign-in screen flash up.
await useAuthStore.persist.rehydrate();

focusAutofocusOnInsert(root);
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
