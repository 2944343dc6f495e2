export { App } from "./App.tsx";
export { focusAutofocusOnInsert } from "./autofocus.ts";
