// Bridge cost: the median round trip of a granted command that answers at
// once, measured from the page, against the bare message-handler round trip
// (no dispatcher) in the same run; and channel throughput from a worker.
// Run with `make bench` (needs a display; the Makefile provides Xvfb).
import { launchApp } from "../tests/e2e/harness.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 4000);
const MESSAGES = 10000;

const app = await launchApp({ env: { TAVRILON_BENCH_BRIDGE: "1" } });
try {
  const { browser } = app;
  await browser.waitUntil(() => browser.execute(() => typeof window.__HOST_BRIDGE__ === "object"));
  await browser.setTimeout({ script: 120000 });
  const result = await browser.execute(`
    const bridge = window.__HOST_BRIDGE__;
    const handlers = window.webkit.messageHandlers;
    const echo = () => new Promise((resolve) => {
      const id = bridge.registerCallback(resolve, true);
      handlers.benchEcho.postMessage(JSON.stringify({ id }));
    });
    const close = () => bridge.invoke("plugin:resources|close", { rid: 1 }).catch(() => {});
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    for (let i = 0; i < 200; i++) { await echo(); await close(); }  // warm up
    const bare = [], full = [];
    // The page's clock has a coarse resolution, so each sample is the mean
    // of a block of 50 sequential round trips; blocks alternate so both see
    // the same machine load.
    const block = async (fn) => { const t = performance.now(); for (let i = 0; i < 50; i++) await fn(); return (performance.now() - t) / 50; };
    for (let b = 0; b < ${ROUNDS} / 50; b++) { bare.push(await block(echo)); full.push(await block(close)); }
    const channel = await new Promise((resolve) => {
      let count = 0;
      const t = performance.now();
      const id = bridge.registerCallback((p) => {
        if (p.end) { bridge.unregisterCallback(id); resolve({ count, ms: performance.now() - t }); }
        else count++;
      });
      handlers.benchChannel.postMessage(JSON.stringify({ id, count: ${MESSAGES} }));
    });
    return { bare: median(bare), full: median(full), channel };
  `);
  const ratio = result.full / result.bare;
  const perSecond = (result.channel.count / result.channel.ms) * 1000;
  const roundTripsPerSecond = 1000 / result.bare;
  console.log(`bridge round trip (plugin:resources|close, bad id): median ${result.full.toFixed(3)} ms`);
  console.log(`bare message-handler round trip:                    median ${result.bare.toFixed(3)} ms`);
  console.log(`ratio bridge / bare: ${ratio.toFixed(2)} (aim <= 1.3)`);
  console.log(
    `channel: ${result.channel.count} messages from a worker in ${result.channel.ms.toFixed(1)} ms = ` +
      `${Math.round(perSecond)} messages/s (${(perSecond / roundTripsPerSecond).toFixed(1)}x the bare round-trip rate)`,
  );
} finally {
  await app.quit();
}
