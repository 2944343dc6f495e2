// The whole update loop in a temporary HOME: the installer made by
// packaging/package.sh installs 0.1.6; packaging/release.sh signs 0.1.7 and
// writes latest.json, served from a local HTTPS feed; the installed 0.1.6,
// started with two arguments, takes the offer and 0.1.7 comes up with the
// same arguments. Before that, what a hostile or broken feed can do: a
// tampered 0.1.7, the genuinely signed 0.1.6 installer offered as 0.1.7, and
// a signed installer that cannot be started each leave 0.1.6 installed and
// running, with the reason in the prompt and no installer file left behind.
//
// The programs packaged are the update test builds (build-update/, see
// tests/e2e/update/prepare.sh): they trust the feed's throw-away CA and
// minisign key, and report 0.1.6 and 0.1.7.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync, writeFileSync } from "node:fs";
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

// What the feed serves for the offered 0.1.7, by name: the manifest it
// announces and the installer bytes behind the manifest's URL.
let feed;
const served = {};
let serve = "genuine";
let downloads = 0;
before(async () => {
  const pubkey = readFileSync(join(feedDir, "minisign.pub")).toString("base64");
  for (const [v, program] of [["0.1.6", "tavrilon"], ["0.1.7", "tavrilon-0.1.7"]]) {
    run("packaging/package.sh", {
      HOST_BIN: join(repo, "build-update", program), VERSION: v, UPDATE_PUBKEY: pubkey, OUT_DIR: join(work, "pkg"),
    });
  }
  // This loop is the Linux program's: the feed carries its platform alone.
  const release = (v) => run("packaging/release.sh", {
    PLATFORMS: "linux", VERSION: v, INSTALLER: join(work, "pkg", installerName(v)),
    MINISIGN_KEY: join(feedDir, "minisign.key"), RELEASE_URL: `https://127.0.0.1:${port}/releases/`,
    NOTES: "更快的生成与更稳的上传", RELEASE_DIR: join(work, "release", v),
  });
  const out = release("0.1.7");
  assert.match(out, new RegExp(`^UPDATE_PUBKEY=${pubkey.replace(/[+/=]/g, "\\$&")}$`, "m"));
  release("0.1.6");
  const manifest = JSON.parse(readFileSync(join(work, "release", "0.1.7", "latest.json"), "utf8"));
  const genuine = readFileSync(join(work, "release", "0.1.7", installerName("0.1.7")));
  served.genuine = { manifest, installer: genuine };
  const tampered = Buffer.from(genuine);
  tampered[tampered.length - 100] ^= 0x01;
  served.tampered = { manifest, installer: tampered };
  // The manifest of 0.1.7 with another signature behind its URL.
  const key = Object.keys(manifest.platforms)[0];
  const offering = (signature) => ({ ...manifest, platforms: { [key]: { ...manifest.platforms[key], signature } } });
  // Rollback: the old installer, validly signed as 0.1.6, offered as 0.1.7.
  const old = JSON.parse(readFileSync(join(work, "release", "0.1.6", "latest.json"), "utf8"));
  served.rollback = {
    manifest: offering(old.platforms[key].signature),
    installer: readFileSync(join(work, "release", "0.1.6", installerName("0.1.6"))),
  };
  // Signed as 0.1.7 the way the release tool signs, but its interpreter does
  // not exist, so it cannot be started.
  const broken = join(work, "broken.run");
  writeFileSync(broken, "#!/nonexistent/sh\nexit 0\n");
  execFileSync("minisign", ["-S", "-s", join(feedDir, "minisign.key"), "-m", broken,
    "-t", `tavrilon 0.1.7 linux-${arch} ${installerName("0.1.7")}`], { stdio: "ignore" });
  served.broken = {
    manifest: offering(readFileSync(`${broken}.minisig`).toString("base64")),
    installer: readFileSync(broken),
  };

  run(join(work, "pkg", installerName("0.1.6")), homeVars);
  assert.equal(readlinkSync(join(lib, "current")), "0.1.6");

  feed = https.createServer(
    { cert: readFileSync(join(feedDir, "server.pem")), key: readFileSync(join(feedDir, "server.key")) },
    (req, res) => {
      if (req.url === "/latest.json") {
        res.setHeader("content-type", "application/json");
        return res.end(JSON.stringify(served[serve].manifest));
      }
      if (req.url === `/releases/${installerName("0.1.7")}`) {
        downloads += 1;
        return res.end(served[serve].installer);
      }
      res.statusCode = 404;
      res.end();
    },
  );
  await new Promise((r) => feed.listen(port, "127.0.0.1", r));
});
after(async () => {
  // Whatever this test's installs started, even when a check failed first:
  // the programs, their web processes, the installer. All of them carry this
  // test's HOME, and they are gone before the folder goes, or one of them may
  // still be writing into it.
  feed?.closeAllConnections();
  feed?.close();
  await waitFor(() => {
    const left = withHome(home);
    for (const pid of left) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    return left.length === 0;
  }, { what: "the processes of this test's HOME ended", timeout: 20000 });
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// Processes started with the given HOME.
function withHome(dir) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${dir}`)) found.push(Number(pid));
    } catch {}
  }
  return found;
}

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

const updaterFolders = () => readdirSync(join(work, "tmp")).filter((n) => /^Tavrilon-.*-updater-/.test(n));

test("a stale installer folder from an earlier run is removed at the next start", async (t) => {
  const stale = join(work, "tmp", "Tavrilon-0.1.7-updater-Ab3dE9");
  mkdirSync(stale);
  writeFileSync(join(stale, "Tavrilon-0.1.7-installer.run"), "#!/bin/sh\n# cut short");
  serve = "genuine";
  await withApp(t, { home, env: homeVars, args }, async ({ browser }) => {
    await (await browser.$("p=新版本可用")).waitForDisplayed();
    await waitFor(() => updaterFolders().length === 0, { what: "the stale folder removed" });
  });
});

// Each leaves 0.1.6 installed and running, says why in the prompt, offers to
// try again and leaves no installer file behind.
const refused = [
  ["a tampered 0.1.7", "tampered", "The signature verification failed", "更新未完成: 安装包签名校验失败"],
  ["the signed 0.1.6 offered as 0.1.7", "rollback",
    "The installer is signed as release 0.1.6, but the feed offered it as release 0.1.7", "更新未完成: 安装包的版本与发布信息不符"],
  ["a signed installer that cannot be started", "broken", /^The installer could not be started: .*No such file or directory/,
    "更新未完成: 安装程序无法启动"],
];
for (const [what, kind, reason, shown] of refused) {
  test(`${what} leaves 0.1.6 installed and running`, async (t) => {
    serve = kind;
    const before = downloads;
    await withApp(t, { home, env: homeVars, args }, async (app) => {
      const { browser } = app;
      await (await browser.$("p=新版本可用")).waitForDisplayed();
      const logged = await acceptUpdateExpectingFailure(browser);
      const prefix = "[updater] download/install failed: ";
      assert.ok(logged.startsWith(prefix), logged);
      if (typeof reason === "string") assert.equal(logged.slice(prefix.length), reason);
      else assert.match(logged.slice(prefix.length), reason);
      assert.equal(downloads, before + 1);
      // The reason is shown in the seller's words and the offer is there to try again.
      const line = await browser.$("p*=更新未完成");
      await line.waitForDisplayed();
      assert.equal((await line.getText()).trim(), shown);
      await (await browser.$("button=重试")).waitForDisplayed();
      // A moment later the app is still there and nothing was installed.
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(app.host.proc.exitCode, null);
      assert.equal(readlinkSync(join(lib, "current")), "0.1.6");
      assert.equal(existsSync(join(lib, "0.1.7")), false);
      assert.deepEqual(updaterFolders(), []);
    });
  });
}

test("0.1.6 takes the offer and 0.1.7 comes up with the same arguments", async (t) => {
  serve = "genuine";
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
  assert.deepEqual(running.args, args);
  assert.equal(readlinkSync(join(lib, "current")), "0.1.7");
  assert.equal(readFileSync(join(folder, "VERSION"), "utf8"), "0.1.7");
  assert.ok(existsSync(join(lib, "0.1.6", "tavrilon")), "0.1.6 is kept beside it");
  assert.deepEqual(runningFrom(join(lib, "0.1.6")), []);
  const log = readFileSync(join(home, "state", "tavrilon", "installer.log"), "utf8");
  assert.match(log, /starting .*0\.1\.7\/tavrilon with 2 argument\(s\)/);
  // The installer it ran is no longer needed once 0.1.7 has started.
  await waitFor(() => updaterFolders().length === 0, { what: "the installer's folder removed" });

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
