// Deliveries to the page are isolated from each other: a page callback that
// throws loses nothing else. The channel is the updater's real download
// progress, streamed from a worker against a local feed.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startFeed, updateHost } from "../feed.mjs";

process.env.TAVRILON_HOST = updateHost;
const { bridgeReady, invoke, withApp } = await import("../harness.mjs");

let feed;
before(async () => (feed = await startFeed({ size: 4 << 20, piece: 16 << 10 })));
after(() => feed?.close());

test("a channel handler that throws on every message still gets every message, the end and the answer", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await bridgeReady(browser);
    const found = await invoke(browser, "plugin:updater|check", {});
    assert.equal(found.ok, true, JSON.stringify(found));
    await browser.setTimeout({ script: 60000 });
    const got = await browser.execute(`
      const bridge = window.__HOST_BRIDGE__;
      const reported = [];
      const consoleError = console.error;
      console.error = (...args) => reported.push(args.map(String).join(" "));
      return new Promise((resolve) => {
        const seen = [];
        let end = null, answer = null;
        // After the callback in hand has thrown and been reported.
        const done = () => setTimeout(() => { console.error = consoleError; resolve({ seen, end, answer, reported }); });
        const id = bridge.registerCallback((p) => {
          if (p.end) { end = p.index; bridge.unregisterCallback(id); if (answer) done(); }
          else seen.push(p.index);
          throw new Error("handler failed at " + p.index);
        });
        bridge.invoke("plugin:updater|download", { rid: ${found.value.rid}, onEvent: "__CHANNEL__:" + id }).then(
          (v) => { answer = { ok: typeof v === "number" }; if (end !== null) done(); },
          (e) => { answer = { failure: String(e) }; if (end !== null) done(); });
        setTimeout(done, 40000);
      });
    `);
    assert.deepEqual(got.answer, { ok: true });
    // Progress for 4 MiB comes in many pieces, so many per batch.
    assert.ok(got.end > 100, `only ${got.end} messages`);
    assert.deepEqual(got.seen, Array.from({ length: got.end }, (_, i) => i));
    assert.equal(got.reported.length, got.end + 1);
    assert.match(got.reported[0], /handler failed at 0/);
  });
});

test("a request the host cannot read (a lone surrogate) is answered with the reason", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await bridgeReady(browser);
    const got = await invoke(browser, "plugin:shell|open", { path: "https://example.com/\ud800" });
    assert.equal(got.ok, false);
    assert.match(got.failure, /^the request could not be read: .*surrogate/);
    // The bridge goes on.
    assert.deepEqual(await invoke(browser, "plugin:app|version", {}), { ok: true, value: "0.1.6" });
  });
});
