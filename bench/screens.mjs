// Screenshots of the sign-in screen (empty, and with a code typed) and of
// the home view, for comparing how the interface looks before and after a
// change to the bundle or the fonts:
//   node bench/screens.mjs <label>
//     ->  bench/results/<label>-sign-in.png, -sign-in-typed.png, -home.png
// Needs a display and the local service's port, like the end-to-end tests.
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
process.env.TAVRILON_HOST ??= join(repo, process.env.BUILD ?? "build", "tavrilon");
const { launchApp, signIn, startService } = await import("../tests/e2e/harness.mjs");

const label = process.argv[2] ?? "current";
const out = join(repo, "bench/results");
mkdirSync(out, { recursive: true });

const service = await startService();
const app = await launchApp();
try {
  const { browser } = app;
  await (await browser.$("#account-code")).waitForDisplayed();
  await new Promise((r) => setTimeout(r, 500)); // fonts settled
  copyFileSync(await app.screenshot(`${label}-sign-in`), join(out, `${label}-sign-in.png`));
  // The same code every run, so the field's monospaced text can be compared.
  const field = await browser.$("#account-code");
  await field.addValue("ABCD2345WXYZ");
  await new Promise((r) => setTimeout(r, 300));
  copyFileSync(await app.screenshot(`${label}-sign-in-typed`), join(out, `${label}-sign-in-typed.png`));
  await browser.keys(["Control", "a"]);
  await browser.keys(["Backspace"]);
  await signIn(browser, await service.accountCode());
  await new Promise((r) => setTimeout(r, 500));
  copyFileSync(await app.screenshot(`${label}-home`), join(out, `${label}-home.png`));
  console.log(`saved ${join(out, label)}-sign-in.png, -sign-in-typed.png and -home.png`);
} finally {
  await app.quit();
  await service.stop();
}
