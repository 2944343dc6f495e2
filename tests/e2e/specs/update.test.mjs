// The self-update against a local HTTPS release feed, in a host built to
// trust the feed's throw-away CA and the test minisign key
// (tests/e2e/update/prepare.sh).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const build = join(repo, "build-update");
const feedDir = join(build, "feed");
const port = Number(process.env.UPDATE_FEED_PORT ?? 18443);
// This file's own process: the harness launches the update build.
process.env.TAVRILON_HOST = join(build, "tavrilon");
const { acceptUpdateExpectingFailure, waitFor, waitForValue, withApp } = await import("../harness.mjs");

const work = mkdtempSync(join(tmpdir(), "tavrilon-update-"));
const record = join(work, "installer-args.txt");
// The test installer records the arguments it was started with.
const installer = `#!/bin/sh\nprintf '%s\\n' "$@" > "$TAVRILON_TEST_RECORD"\n` + "#".repeat(200000) + "\n";

function signed(name, content) {
  const file = join(work, name);
  writeFileSync(file, content);
  // Signed as the release tool signs: the version the feed offers.
  execFileSync("minisign", ["-S", "-s", join(feedDir, "minisign.key"), "-m", file, "-t", "tavrilon 0.1.7 linux-x86_64 app.run"], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  return Buffer.from(readFileSync(`${file}.minisig`)).toString("base64");
}

let feed;
let manifest;
// While set, the feed holds its answer to the check until the test lets it go.
let manifestHeld = null;
let manifestAsked = false;
before(async () => {
  const signature = signed("app.run", installer);
  const base = `https://127.0.0.1:${port}`;
  const good = { version: "v0.1.7", notes: "更快的生成与更稳的上传", pub_date: "2026-12-14T08:00:00Z",
    platforms: { "linux-x86_64": { url: `${base}/app.run`, signature } } };
  manifest = good;
  const bad = { ...good, platforms: { "linux-x86_64": { url: `${base}/app.run`, signature: signed("other.run", "#!/bin/sh\n") } } };
  feed = https.createServer(
    { cert: readFileSync(join(feedDir, "server.pem")), key: readFileSync(join(feedDir, "server.key")) },
    async (req, res) => {
      if (req.url === "/latest.json") {
        manifestAsked = true;
        await manifestHeld;
        res.setHeader("content-type", "application/json");
        return res.end(JSON.stringify(manifest === "bad" ? bad : good));
      }
      if (req.url === "/app.run") {
        // Slowly, in pieces, so the progress is visible.
        res.setHeader("content-length", String(Buffer.byteLength(installer)));
        const bytes = Buffer.from(installer);
        const piece = 20000;
        for (let at = 0; at < bytes.length; at += piece) {
          res.write(bytes.subarray(at, at + piece));
          await new Promise((r) => setTimeout(r, 150));
        }
        return res.end();
      }
      res.statusCode = 404;
      res.end();
    },
  );
  await new Promise((r) => feed.listen(port, "127.0.0.1", r));
});
after(() => {
  feed?.closeAllConnections();
  feed?.close();
  rmSync(work, { recursive: true, force: true });
});

const text = async (el) => (await el.getText()).trim();

test("the offer, the download with progress, and the hand-off to the installer", async (t) => {
  manifest = "good";
  await withApp(t, { env: { TAVRILON_TEST_RECORD: record }, args: ["--profile", "a b"] }, async (app) => {
    const { browser } = app;
    const title = await browser.$("p=新版本可用");
    await title.waitForDisplayed();
    const line = await browser.$("p*=已发布");
    assert.equal(await text(line), "v0.1.7 已发布 · 更快的生成与更稳的上传");
    await (await browser.$("button=立即更新")).click();
    const progress = await browser.$("p*=下载更新中…");
    await progress.waitForDisplayed();
    assert.match(await text(progress), /^下载更新中… \d+%$/);
    const result = await waitFor(() => app.host.proc.exitCode !== null && app.exited, { what: "the hand-off" });
    assert.equal(result.code, 0);
    await app.quit(); // ends the driver of the session that went with the process
    await waitFor(() => existsSync(record) && readFileSync(record, "utf8").includes("a b"), {
      what: "the installer's record",
    });
    assert.deepEqual(readFileSync(record, "utf8").trimEnd().split("\n"), ["/P", "/R", "/UPDATE", "/ARGS", "--profile", "a b"]);
  });
});

test("a signature that does not verify brings the offer back and logs the failure", async (t) => {
  manifest = "bad";
  await withApp(t, {}, async ({ browser }) => {
    await (await browser.$("p=新版本可用")).waitForDisplayed();
    const logged = await acceptUpdateExpectingFailure(browser);
    assert.equal(logged, "[updater] download/install failed: The signature verification failed");
    await (await browser.$("button=重试")).waitForDisplayed();
    assert.equal(await text(await browser.$("p=新版本可用")), "新版本可用");
    // The host's words went to the console; the seller reads why in the card.
    assert.equal(await text(await browser.$("p*=更新未完成")), "更新未完成: 安装包签名校验失败");
  });
});

test("typing an account code while the check finds the update: every keystroke stays in the field", async (t) => {
  manifest = "good";
  manifestAsked = false;
  let answer;
  manifestHeld = new Promise((r) => (answer = r));
  try {
    await withApp(t, {}, async ({ browser }) => {
      const field = await browser.$("#account-code");
      await field.waitForDisplayed();
      await field.click();
      await waitFor(() => manifestAsked, { what: "the update check" });
      // Key actions go where the focus is, as a person's typing does (an
      // element's send-keys would put the focus back into the field first).
      // No key twice in a row: WebKit's key actions drop the second.
      await browser.keys([..."ABCDEF"]);
      answer();
      await (await browser.$("p=新版本可用")).waitForDisplayed();
      await browser.keys([..."GHJKMN"]);
      await waitForValue(browser, field, "TAVRILON-ABCD-EFGH-JKMN");
      assert.equal(await browser.execute(() => document.activeElement?.id), "account-code");
      assert.equal(await (await browser.$("button=立即更新")).isDisplayed(), true);
      // Reached from the keyboard: Tab goes on from the page into the card.
      const focused = () => browser.execute(() => document.activeElement?.textContent ?? "");
      for (let i = 0; i < 10 && (await focused()) !== "立即更新"; i++) await browser.keys(["Tab"]);
      assert.equal(await focused(), "立即更新");
    });
  } finally {
    answer();
    manifestHeld = null;
  }
});
