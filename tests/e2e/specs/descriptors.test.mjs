// A restart hands the new process nothing of the old one's: no pipe, socket
// or lock is inherited.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { test } from "node:test";
import { bridgeReady, connectDriver, freePort, launchApp, waitFor } from "../harness.mjs";

// fd -> [target, open flags] for every descriptor above the standard three.
function descriptors(pid) {
  const out = new Map();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    if (Number(fd) < 3) continue;
    try {
      const flags = parseInt(/flags:\s*(\d+)/.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, "utf8"))[1], 8);
      out.set(fd, [readlinkSync(`/proc/${pid}/fd/${fd}`), flags]);
    } catch {}
  }
  return out;
}
const O_CLOEXEC = 0o2000000;
const kept = (fds) => [...fds.values()].filter(([, flags]) => !(flags & O_CLOEXEC)).map(([target]) => target);
const objects = (fds) => new Set([...fds.values()].map(([target]) => target).filter((t) => /^(pipe|socket):/.test(t)));

function processWithArgs(args, not) {
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === not) continue;
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(1, -1);
      if (cmdline.length === args.length && args.every((a, i) => cmdline[i] === a)) return Number(pid);
    } catch {}
  }
  return null;
}

test("after a restart the new process holds none of the old one's descriptors", async (t) => {
  const args = [`--descriptor-probe-${process.pid}-${Date.now()}`];
  const inspector = await freePort();
  const app = await launchApp({ args, inspector });
  let next;
  try {
    await bridgeReady(app.browser);
    const before = descriptors(app.host.proc.pid);
    await app.browser.execute(() => {
      setTimeout(() => window.__HOST_BRIDGE__.invoke("plugin:process|restart"), 100);
    });
    assert.equal((await app.host.exited).code, 0);
    await app.quit();
    const pid = await waitFor(() => processWithArgs(args, app.host.proc.pid), { what: "the new instance" });
    // The new instance opens the same inspector server; drive it to the same
    // point as the old one was measured at.
    next = { pid, ...(await waitFor(() => connectDriver(inspector).catch(() => null), { what: "the new instance's driver" })) };
    await bridgeReady(next.browser);
    const after = descriptors(pid);

    const shared = [...objects(after)].filter((o) => objects(before).has(o));
    assert.deepEqual(shared, [], "objects of the old process live on in the new one");
    // Descriptors without close-on-exec are the libraries' own, opened anew
    // by each start (and the old one's may include what its launcher left
    // open): the restarted process has none beyond those.
    const extra = [...kept(after)];
    for (const target of kept(before)) {
      const at = extra.indexOf(target);
      if (at >= 0) extra.splice(at, 1);
    }
    assert.deepEqual(extra, [], `kept open across exec: ${kept(after)}; the old process: ${kept(before)}`);
    t.diagnostic(`descriptors: old ${before.size}, new ${after.size}`);
  } finally {
    if (next) {
      await next.browser.deleteSession().catch(() => {});
      next.driver.kill();
      process.kill(next.pid, "SIGKILL");
    }
    if (app.host.proc.exitCode === null) await app.kill();
  }
});
