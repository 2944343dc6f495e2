// Scripted host answers for the updater tests.
export { fakeHost, type Answer } from "../bridge/fakeHost";

export const summary = {
  rid: 7,
  currentVersion: "0.1.6",
  version: "0.1.7",
  date: null,
  body: null,
  rawJson: { version: "v0.1.7" },
};
