// The whole update loop in a temporary HOME: the installer made by
// packaging/package.sh installs 0.1.6; packaging/release.sh signs 0.1.7 and
// writes latest.json, served from a local HTTPS feed; the installed 0.1.6,
// started with two arguments, takes the offer and 0.1.7 comes up with the
// same arguments. A tampered 0.1.7 leaves 0.1.6 installed and running.
//
// The programs packaged are the update test builds (build-update/, see
// tests/e2e/update/prepare.sh): they trust the feed's throw-away CA and
// minisign key, and report 0.1.6 and 0.1.7.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const feedDir = join(repo, "build-update", "feed");
const port = Number(process.env.UPDATE_FEED_PORT ?? 18443);
const work = mkdtempSync(join(tmpdir(), "tavrilon-release-loop-"));
const home = join(work, "home");
const lib = join(home, ".local", "lib", "tavrilon");
mkdirSync(join(home, "data"), { recursive: true });
mkdirSync(join(home, "cache"), { recursive: true });
// This file's own process: the harness launches the installed copy.
process.env.TAVRILON_HOST = join(lib, "current", "tavrilon");
const { acceptUpdateExpectingFailure, bridgeReady, connectDriver, freePort, invoke, portOpen, waitFor, withApp } = await import(
  "../harness.mjs"
);

const args = ["--profile", "a b"];
mkdirSync(join(work, "tmp"));
// TMPDIR: the downloaded installer's folder is left in place, so it goes into
// this test's folder.
const homeVars = {
  HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_STATE_HOME: join(home, "state"), TMPDIR: join(work, "tmp"),
};
const arch = execFileSync("uname", ["-m"], { encoding: "utf8" }).trim();
const installerName = (v) => `tavrilon-${v}-linux-${arch}.run`;

function run(command, env = {}) {
  return execFileSync(command, { cwd: repo, env: { ...process.env, ...env }, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
}

let feed;
let serveTampered = false;
let downloads = 0;
let genuine;
let tampered;
let manifest;
const started = []; // processes the installer started, ended after the test
before(async () => {
  const pubkey = readFileSync(join(feedDir, "minisign.pub")).toString("base64");
  for (const [v, program] of [["0.1.6", "tavrilon"], ["0.1.7", "tavrilon-0.1.7"]]) {
    run("packaging/package.sh", {
      HOST_BIN: join(repo, "build-update", program), VERSION: v, UPDATE_PUBKEY: pubkey, OUT_DIR: join(work, "pkg"),
    });
  }
  const out = run("packaging/release.sh", {
    VERSION: "0.1.7", INSTALLER: join(work, "pkg", installerName("0.1.7")),
    MINISIGN_KEY: join(feedDir, "minisign.key"), RELEASE_URL: `https://127.0.0.1:${port}/releases/`,
    NOTES: "更快的生成与更稳的上传", RELEASE_DIR: join(work, "release"),
  });
  assert.match(out, new RegExp(`^UPDATE_PUBKEY=${pubkey.replace(/[+/=]/g, "\\$&")}$`, "m"));
  manifest = readFileSync(join(work, "release", "latest.json"));
  genuine = readFileSync(join(work, "release", installerName("0.1.7")));
  tampered = Buffer.from(genuine);
  tampered[tampered.length - 100] ^= 0x01;

  run(join(work, "pkg", installerName("0.1.6")), homeVars);
  assert.equal(readlinkSync(join(lib, "current")), "0.1.6");

  feed = https.createServer(
    { cert: readFileSync(join(feedDir, "server.pem")), key: readFileSync(join(feedDir, "server.key")) },
    (req, res) => {
      if (req.url === "/latest.json") {
        res.setHeader("content-type", "application/json");
        return res.end(manifest);
      }
      if (req.url === `/releases/${installerName("0.1.7")}`) {
        downloads += 1;
        return res.end(serveTampered ? tampered : genuine);
      }
      res.statusCode = 404;
      res.end();
    },
  );
  await new Promise((r) => feed.listen(port, "127.0.0.1", r));
});
after(async () => {
  // Whatever this test's installs started, even when a check failed first.
  for (const folder of ["0.1.6", "0.1.7"]) started.push(...runningFrom(join(lib, folder)).map((p) => p.pid));
  for (const pid of started) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  feed?.closeAllConnections();
  feed?.close();
  // The killed programs' web processes end a moment later and may still
  // write to their data folder meanwhile.
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// Processes running a program from the given install folder, with their
// arguments (without the program itself).
function runningFrom(folder) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== join(folder, "tavrilon")) continue;
      const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
      found.push({ pid: Number(pid), args: argv.slice(1) });
    } catch {}
  }
  return found;
}

async function acceptOffer(browser) {
  await (await browser.$("p=新版本可用")).waitForDisplayed();
  await (await browser.$("button=立即更新")).click();
}

test("a tampered 0.1.7 leaves 0.1.6 installed and running", async (t) => {
  serveTampered = true;
  await withApp(t, { home, env: homeVars, args }, async (app) => {
    const { browser } = app;
    await (await browser.$("p=新版本可用")).waitForDisplayed();
    const logged = await acceptUpdateExpectingFailure(browser);
    assert.equal(logged, "[updater] download/install failed: The signature verification failed");
    assert.equal(downloads, 1);
    // The offer comes back, and nothing was installed.
    await (await browser.$("button=立即更新")).waitForDisplayed();
    assert.equal(app.host.proc.exitCode, null);
    assert.equal(readlinkSync(join(lib, "current")), "0.1.6");
    assert.equal(existsSync(join(lib, "0.1.7")), false);
  });
});

test("0.1.6 takes the offer and 0.1.7 comes up with the same arguments", async (t) => {
  serveTampered = false;
  // The started 0.1.7 inherits the inspector port once 0.1.6 has let it go.
  const inspector = await freePort();
  await withApp(t, { home, env: homeVars, args, inspector }, async (app) => {
    await acceptOffer(app.browser);
    const result = await waitFor(() => app.host.proc.exitCode !== null && app.exited, {
      what: "the hand-off", timeout: 60000,
    });
    assert.equal(result.code, 0);
    await app.quit();
  });
  const folder = join(lib, "0.1.7");
  const [running] = await waitFor(() => {
    const found = runningFrom(folder);
    return found.length ? found : null;
  }, { what: "0.1.7 running", timeout: 60000 });
  started.push(running.pid);
  assert.deepEqual(running.args, args);
  assert.equal(readlinkSync(join(lib, "current")), "0.1.7");
  assert.equal(readFileSync(join(folder, "VERSION"), "utf8"), "0.1.7");
  assert.ok(existsSync(join(lib, "0.1.6", "tavrilon")), "0.1.6 is kept beside it");
  assert.deepEqual(runningFrom(join(lib, "0.1.6")), []);
  const log = readFileSync(join(home, "state", "tavrilon", "installer.log"), "utf8");
  assert.match(log, /starting .*0\.1\.7\/tavrilon with 2 argument\(s\)/);
  assert.ok(readdirSync(join(work, "tmp")).some((n) => n.startsWith("Tavrilon-0.1.7-updater-")));

  // The program itself says 0.1.7.
  await waitFor(() => portOpen(inspector), { what: "0.1.7's inspector server" });
  const { browser, driver } = await connectDriver(inspector);
  try {
    await bridgeReady(browser);
    assert.deepEqual(await invoke(browser, "plugin:app|version", {}), { ok: true, value: "0.1.7" });
  } finally {
    await browser.deleteSession().catch(() => {});
    driver.kill();
  }
});
