// The version is the build's setting everywhere the program tells it: to
// the page, to WebDriver and to the release feed. The 0.1.7 program of the
// update build is built with only that setting changed.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startFeed, updateBuild } from "../feed.mjs";

process.env.TAVRILON_HOST = join(updateBuild, "tavrilon-0.1.7");
const { bridgeReady, invoke, withApp } = await import("../harness.mjs");

let feed;
before(async () => (feed = await startFeed({ size: 1024 })));
after(() => feed?.close());

test("a build for 0.1.7 says 0.1.7 to the page, to WebDriver and to the feed", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await bridgeReady(browser);
    assert.equal(browser.capabilities.browserVersion, "0.1.7");
    assert.deepEqual(await invoke(browser, "plugin:app|version", {}), { ok: true, value: "0.1.7" });
    // The feed offers 0.1.7 itself: no update.
    assert.deepEqual(await invoke(browser, "plugin:updater|check", {}), { ok: true, value: null });
    assert.ok(feed.userAgents.length > 0);
    assert.deepEqual([...new Set(feed.userAgents)], ["tavrilon-updater/0.1.7"]);
  });
});
