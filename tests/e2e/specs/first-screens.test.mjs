// The document paints its first screen before its script has run, and the
// script then takes that screen over: the same elements and the same pixels.
// The host (an automation build) holds the script back for a while, so the
// screen can be looked at as the document alone draws it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { freshHome, launchApp, signIn, startService, waitFor } from "../harness.mjs";

const HOLD_MS = 8000;

let service;
before(async () => (service = await startService()));
after(() => service?.stop());

// Whether the page's script has drawn (it drops the script that chose the
// first screen).
const scriptRan = (browser) => browser.execute(() => document.getElementById("first-screen") === null);

async function shoot(app, name) {
  return readFileSync(await app.screenshot(name));
}

// Looks at the first screen while the script is held, marks the elements
// named by `selectors`, then waits for the script and compares.
async function takenOver(app, name, selectors) {
  const { browser } = app;
  await waitFor(() => browser.execute((s) => document.querySelector(s) !== null, selectors[0]), {
    what: `${selectors[0]} in the document`,
  });
  assert.equal(await scriptRan(browser), false, "the script ran before the first screen was looked at");
  // The caret blinks and the focused field's border fades in; everything
  // else must hold still.
  await browser.execute((s) => {
    const style = document.createElement("style");
    style.textContent = "* { caret-color: transparent !important; transition: none !important; }";
    document.head.append(style);
    for (const selector of s) document.querySelector(selector).__firstScreen = true;
  }, selectors);
  await new Promise((r) => setTimeout(r, 300)); // fonts settled
  const first = await shoot(app, `${name}-before-script`);

  await waitFor(() => scriptRan(browser), { timeout: HOLD_MS + 20000, what: "the page's script" });
  await new Promise((r) => setTimeout(r, 800)); // its first answers drawn
  const taken = await shoot(app, `${name}-after-script`);
  assert.ok(first.equals(taken), `${name}: the script's screen differs from the document's first screen (see .e2e-artifacts)`);
  const kept = await browser.execute(
    (s) => s.map((selector) => document.querySelector(selector)?.__firstScreen === true),
    selectors,
  );
  assert.deepEqual(kept, selectors.map(() => true), "the script drew the screen again instead of taking it over");
}

test("the sign-in screen is painted before the script and taken over as it is", async () => {
  const app = await launchApp({ env: { TAVRILON_HOLD_SCRIPT_MS: String(HOLD_MS) }, waitForScript: false });
  try {
    await takenOver(app, "sign-in", ["#account-code", "button[type=submit]", "h1"]);
    const { browser } = app;
    // The field it found is the one it serves.
    assert.equal(await browser.execute(() => document.activeElement?.id), "account-code");
    const field = await browser.$("#account-code");
    await field.addValue("abcd efgh");
    await waitFor(async () => (await field.getValue()) === "TAVRILON-ABCD-EFGH", { what: "the code normalised" });
  } finally {
    await app.quit();
  }
});

test("a stored session paints home with the stored balance before the script, never sign-in", async () => {
  const home = freshHome();
  const first = await launchApp({ home });
  try {
    await signIn(first.browser, await service.accountCode());
    await new Promise((r) => setTimeout(r, 1500)); // web storage writes land within a second
  } finally {
    await first.quit();
  }

  const app = await launchApp({ home, env: { TAVRILON_HOLD_SCRIPT_MS: String(HOLD_MS) }, waitForScript: false });
  try {
    const { browser } = app;
    await waitFor(() => browser.execute(() => document.querySelector('[data-testid="balance"]') !== null), {
      what: "the stored balance",
    });
    assert.equal(await browser.execute(() => document.getElementById("account-code")), null);
    assert.equal(
      await browser.execute(() => document.querySelector('[data-testid="balance"]').textContent),
      "剩余 3.0 AI 点",
    );
    await takenOver(app, "home", ['[data-testid="balance"]', '[data-testid="avatar"]', '[data-testid="drop-zone"]']);
  } finally {
    await app.quit();
  }
});
