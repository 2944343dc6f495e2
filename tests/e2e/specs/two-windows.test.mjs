// A second start on the data folder of a running program. WebKitGTK gives
// each process its own network process, which keeps its own copy of web
// storage: a second program on the same folder never sees a sign-in made in
// the first, not even after a reload. So the second start raises the
// running window and ends; the session stays one.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, test } from "node:test";
import { freshHome, homeEnv, launchApp, signIn, startHost, startService, waitFor, windowTitle } from "../harness.mjs";

let service;
before(async () => (service = await startService()));
after(() => service?.stop());

const mapState = (id) => /Map State:\s*(\w+)/.exec(spawnSync("xwininfo", ["-id", id], { encoding: "utf8" }).stdout)?.[1];

test("a second start on the same data folder raises the running window and ends with 0", async (t) => {
  const home = freshHome();
  const first = await launchApp({ home });
  try {
    await (await first.browser.$("#account-code")).waitForDisplayed();
    // Put the window away, as a minimized one is.
    const [id] = spawnSync("xdotool", ["search", "--name", windowTitle], { encoding: "utf8" }).stdout.trim().split("\n");
    spawnSync("xdotool", ["windowunmap", "--sync", id]);
    assert.equal(mapState(id), "IsUnMapped");

    const second = startHost({ env: homeEnv(home) });
    const ended = await Promise.race([second.exited, new Promise((r) => setTimeout(r, 10000))]);
    assert.ok(ended, "the second start did not end");
    assert.deepEqual([ended.code, ended.signal], [0, null], ended.stderr);
    await waitFor(() => mapState(id) === "IsViewable", { what: "the running window raised" });
    assert.equal(first.host.proc.exitCode, null);

    await signIn(first.browser, await service.accountCode());
    await new Promise((r) => setTimeout(r, 1500)); // web storage writes are batched
    assert.equal((await first.quit()).code, 0);
  } catch (error) {
    await first.screenshot(t.name);
    throw error;
  } finally {
    if (first.host.proc.exitCode === null) await first.kill();
  }

  // The next start has the session.
  const again = await launchApp({ home });
  try {
    await (await again.browser.$('[data-testid="balance"]')).waitForDisplayed();
    assert.equal((await again.quit()).code, 0);
  } finally {
    if (again.host.proc.exitCode === null) await again.kill();
  }
});
