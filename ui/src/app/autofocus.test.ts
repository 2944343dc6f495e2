import { afterEach, describe, expect, it } from "vitest";
import { focusAutofocusOnInsert } from "./autofocus.ts";

const settle = () => new Promise((r) => setTimeout(r, 0));
let observer: MutationObserver | undefined;
afterEach(() => {
  observer?.disconnect();
  document.body.innerHTML = "";
});

describe("focusAutofocusOnInsert", () => {
  it("focuses a marked field each time a screen holding it is added, and nothing else", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    observer = focusAutofocusOnInsert(root);

    root.innerHTML = '<section><input id="plain"></section>';
    await settle();
    expect(document.activeElement).toBe(document.body);

    for (const round of [1, 2]) {
      root.innerHTML = "";
      const screen = document.createElement("section");
      screen.innerHTML = `<label>code</label><input id="code${round}" autofocus>`;
      root.append(screen);
      await settle();
      expect(document.activeElement?.id).toBe(`code${round}`);
      (document.activeElement as HTMLElement).blur();
    }

    const field = document.createElement("input");
    field.autofocus = true;
    root.append(field);
    await settle();
    expect(document.activeElement).toBe(field);
  });
});
