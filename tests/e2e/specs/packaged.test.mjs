// The program as `make package` ships it (make package-test-build) lets no
// WebDriver session drive it, even when the driver's variable is set.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import {
  freePort,
  freshHome,
  homeEnv,
  portOpen,
  repo,
  startHost,
  waitFor,
  windowTitle,
  x11Close,
} from "../harness.mjs";

const packages = process.env.TAVRILON_PACKAGE_DIR ?? join(repo, "build-package-test/package");

test("the packaged program refuses a WebDriver session", async () => {
  const runFile = readdirSync(packages).find((f) => f.endsWith(".run"));
  assert.ok(runFile, `no installer in ${packages}; make package-test-build makes one`);
  const home = freshHome();
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  delete env.XDG_STATE_HOME;
  execFileSync("sh", [join(packages, runFile)], { env, stdio: "ignore" });
  const lib = join(home, ".local/lib/tavrilon");
  const version = readdirSync(lib).find((d) => /^\d+\.\d+\.\d+/.test(d));
  const program = join(lib, version, "tavrilon");

  const inspector = await freePort();
  const host = startHost({
    command: program,
    env: { ...homeEnv(home), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
  });
  try {
    await waitFor(() => spawnSync("xwininfo", ["-name", windowTitle], { stdio: "ignore" }).status === 0, {
      what: "the window",
    });
    assert.equal(await portOpen(inspector), false, "the program opened an inspector server");
    // A driver pointed at it gets no session: an error, or no answer.
    const driverPort = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], {
      stdio: "ignore",
    });
    try {
      await waitFor(() => portOpen(driverPort), { what: "WebKitWebDriver" });
      const answer = await fetch(`http://127.0.0.1:${driverPort}/session`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ capabilities: { alwaysMatch: { browserName: "tavrilon" } } }),
        signal: AbortSignal.timeout(20000),
      }).then((r) => r.json(), () => null);
      assert.equal(answer?.value?.sessionId, undefined, JSON.stringify(answer));
    } finally {
      driver.kill();
    }
    assert.equal(host.proc.exitCode, null, "the program still runs");
    assert.equal(spawnSync(x11Close, [windowTitle]).status, 0);
    assert.equal((await host.exited).code, 0);
  } finally {
    if (host.proc.exitCode === null) host.proc.kill("SIGKILL");
  }
});
