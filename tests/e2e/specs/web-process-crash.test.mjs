// A web process that dies is a crash, not a missing runtime: the page comes
// back with the session, at most three times a minute; then a message
// offers a restart.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import {
  connectDriver,
  freePort,
  freshHome,
  homeEnv,
  signIn,
  startHost,
  startService,
  waitFor,
  windowTitle,
  withApp,
} from "../harness.mjs";

let service;
before(async () => (service = await startService()));
after(() => service?.stop());

// The host's web processes (under the sandbox they are its grandchildren).
function webProcesses(hostPid) {
  const parent = new Map();
  const name = new Map();
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      parent.set(Number(pid), Number(/PPid:\s*(\d+)/.exec(status)[1]));
      name.set(Number(pid), /Name:\s*(.*)/.exec(status)[1]);
    } catch {}
  }
  const descends = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === hostPid) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith("WebKitWebProces") && descends(pid)).map(([pid]) => pid);
}

// Kills the next web process once it has run for `after` ms (WebKit itself
// starts another in place of one that dies while it is being launched).
async function crash(hostPid, { newerThan = [], after = 1000 } = {}) {
  const [pid] = await waitFor(() => {
    const pids = webProcesses(hostPid).filter((p) => !newerThan.includes(p));
    return pids.length ? pids : null;
  }, { what: "a web process" });
  await new Promise((r) => setTimeout(r, after));
  process.kill(pid, "SIGKILL");
  return pid;
}

const windowNamed = (title) => spawnSync("xwininfo", ["-name", title], { stdio: "ignore" }).status === 0;

test("a crashed web process reloads the interface and the signed-in session survives", async (t) => {
  const inspector = await freePort();
  await withApp(t, { inspector }, async ({ browser, host }) => {
    await signIn(browser, await service.accountCode());
    await new Promise((r) => setTimeout(r, 1500)); // web storage writes are batched
    const killed = await crash(host.proc.pid, { after: 0 });
    await waitFor(() => webProcesses(host.proc.pid).some((p) => p !== killed), { what: "a new web process" });
    // WebDriver ends its session with the crashed page; a new one finds the
    // reloaded interface, signed in.
    const again = await waitFor(() => connectDriver(inspector).catch(() => null), { what: "a new session" });
    try {
      await (await again.browser.$('[data-testid="balance"]')).waitForDisplayed({ timeout: 20000 });
      assert.equal(await (await again.browser.$("#account-code")).isExisting(), false);
      assert.equal(host.proc.exitCode, null);
    } finally {
      await again.browser.deleteSession().catch(() => {});
      again.driver.kill();
    }
  });
});

test("crashes from the start are no missing runtime; the fourth in a minute brings a restart button", async () => {
  const args = [`--crash-probe-${process.pid}-${Date.now()}`];
  const home = freshHome();
  const host = startHost({ args, env: homeEnv(home) });
  let next;
  try {
    // The first dies while its page loads.
    const killed = [];
    for (let n = 0; n < 4; n++) killed.push(await crash(host.proc.pid, { newerThan: killed }));
    await waitFor(() => windowNamed("界面无法恢复"), { what: "the restart message" });
    // Three reloads: no fifth web process.
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(webProcesses(host.proc.pid).filter((p) => !killed.includes(p)), []);
    assert.equal(windowNamed("Error"), false, "the missing-runtime alert appeared");
    assert.equal(host.proc.exitCode, null);
    assert.equal(windowNamed(windowTitle), true);

    // Its default button restarts the program with its arguments.
    const pressed = spawnSync("xdotool", ["search", "--name", "界面无法恢复", "windowfocus", "--sync", "key", "Return"]);
    assert.equal(pressed.status, 0, String(pressed.stderr));
    const ended = await Promise.race([host.exited, new Promise((r) => setTimeout(r, 10000))]);
    assert.ok(ended, "the program did not restart");
    assert.deepEqual([ended.code, ended.signal], [0, null]);
    next = await waitFor(() => {
      for (const pid of readdirSync("/proc")) {
        if (!/^\d+$/.test(pid) || Number(pid) === host.proc.pid) continue;
        try {
          if (readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[1] === args[0]) return Number(pid);
        } catch {}
      }
      return null;
    }, { what: "the restarted program" });
  } finally {
    if (host.proc.exitCode === null) host.proc.kill("SIGKILL");
    if (next) process.kill(next, "SIGKILL");
  }
});
