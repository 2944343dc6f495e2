// Closing the window while work is in flight: the process ends with 0 within
// 2 s, whatever runs, and leaves nothing behind. The work is the updater's
// real download against a local feed, its progress streaming to the page.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { startFeed, updateHost } from "../feed.mjs";

process.env.TAVRILON_HOST = updateHost;
const { bridgeReady, hostLines, invoke, launchApp, waitFor, windowTitle, x11Close } = await import(
  "../harness.mjs"
);

let feed;
// Endless for the test's purposes: 16 KiB a millisecond, 1 GiB in all.
before(async () => (feed = await startFeed({ size: 1 << 30, piece: 16 << 10, delay: 1 })));
after(() => feed?.close());

// Processes started for this home (the host's web and network processes
// inherit its environment).
function processesOf(home) {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, "latin1").includes(home)) found.push(Number(pid));
    } catch {}
  }
  return found;
}

// One run: the window comes up, a download streams progress, the user
// closes the window with its close button.
async function closeWhileDownloading() {
  const app = await launchApp();
  try {
    const { browser, host } = app;
    await bridgeReady(browser);
    const found = await invoke(browser, "plugin:updater|check", {});
    assert.equal(found.ok, true, JSON.stringify(found));
    await browser.execute(`
      const bridge = window.__HOST_BRIDGE__;
      window.__progress = 0;
      const id = bridge.registerCallback(() => window.__progress++);
      bridge.invoke("plugin:updater|download", { rid: ${found.value.rid}, onEvent: "__CHANNEL__:" + id });
    `);
    await waitFor(() => browser.execute(() => window.__progress > 200), { what: "streaming progress" });
    const fds = readdirSync(`/proc/${host.proc.pid}/fd`).length;
    const closed = Date.now();
    assert.equal(spawnSync(x11Close, [windowTitle]).status, 0);
    const result = await Promise.race([host.exited, new Promise((r) => setTimeout(r, 10000))]);
    const seconds = (Date.now() - closed) / 1000;
    await app.quit();
    return { result, seconds, fds, home: app.home };
  } finally {
    if (app.host.proc.exitCode === null && app.host.proc.signalCode === null) await app.kill();
  }
}

function assertClean({ result, seconds, home }) {
  assert.ok(result, "the process was still running 10 s after the close");
  assert.deepEqual([result.code, result.signal], [0, null], result.stderr);
  assert.ok(seconds <= 2, `the process ended ${seconds} s after the close`);
  // Nothing touched the web view after its window went: GLib would say so.
  assert.deepEqual(
    hostLines(result.stderr).filter((l) => /CRITICAL|\(tavrilon:\d+\)/.test(l)),
    [],
  );
  return waitFor(() => processesOf(home).length === 0, { timeout: 5000, what: "the web processes to end" });
}

test("closing the window during a download ends the process with 0 within 2 s", async () => {
  await assertClean(await closeWhileDownloading());
});

test("soak: 20 open and close cycles with progress streaming and a download running", async (t) => {
  const fds = [];
  const seconds = [];
  for (let run = 0; run < 20; run++) {
    const outcome = await closeWhileDownloading();
    await assertClean(outcome);
    fds.push(outcome.fds);
    seconds.push(outcome.seconds);
  }
  t.diagnostic(`runs 20, all exits 0, slowest exit ${Math.max(...seconds)} s after the close`);
  t.diagnostic(`host descriptors per run: ${fds.join(" ")}`);
  // The same work opens the same descriptors each time.
  assert.ok(Math.max(...fds) - Math.min(...fds) <= 4, `descriptor counts ${fds.join(" ")}`);
});
