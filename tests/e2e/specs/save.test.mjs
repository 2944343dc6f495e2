// Saving finished work where the seller keeps it: the page's 保存到… opens
// GTK's own save dialog (no desktop portal here, so GTK's dialog), which is
// answered from the keyboard as a person would: a folder and a name, Enter.
// The host writes the file; the page never names a path.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { hostBinary, signIn, startService, waitFor, withApp } from "../harness.mjs";

const SELLING_POINT = "夏季防晒霜 清爽不油腻";
let service;
let work; // an account with one finished video, made through the service's API

before(async () => {
  service = await startService();
  work = await finishedWork();
});
after(() => service?.stop());

async function api(method, path, token, body) {
  const headers = token ? { authorization: `Bearer ${token}` } : {};
  let payload;
  if (body instanceof FormData) payload = body;
  else if (body) {
    headers["content-type"] = "application/json";
    payload = JSON.stringify(body);
  }
  const res = await fetch(service.base + path, { method, headers, body: payload });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function waitForStatus(token, id, status) {
  return waitFor(async () => (await api("GET", `/api/tasks/${id}`, token)).status === status, {
    timeout: 90000,
    interval: 200,
    what: `task ${id} to reach ${status}`,
  });
}

async function finishedWork() {
  const code = await service.accountCode();
  const { token } = await api("POST", "/api/auth/activate", null, { code });
  const photo = execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1", "-f", "mjpeg", "-"]);
  const form = new FormData();
  form.append("file", new Blob([photo], { type: "image/jpeg" }), "photo.jpg");
  const { key } = await api("POST", "/api/upload/image", token, form);
  const { task_id: id } = await api("POST", "/api/generate/brief", token, {
    product_image_url: key,
    value_prop: SELLING_POINT,
    duration: 15,
    market: "cn",
  });
  await api("POST", `/api/generate/brief/${id}/frame`, token);
  await waitForStatus(token, id, "frame_done");
  await api("POST", `/api/generate/brief/${id}/video`, token);
  await waitForStatus(token, id, "done");
  const { download_url } = await api("GET", `/api/tasks/${id}/download`, token);
  const video = Buffer.from(await (await fetch(download_url)).arrayBuffer());
  return { code, token, id, video };
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The save dialog, once it is up; the keyboard goes to it.
function focusDialog(title = "保存到") {
  const id = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", `^${title}$`], {
    encoding: "utf8",
    timeout: 20000,
  })
    .trim()
    .split("\n")[0];
  execFileSync("xdotool", ["windowfocus", "--sync", id]);
  return id;
}
const key = (...keys) => execFileSync("xdotool", ["key", "--clearmodifiers", ...keys]);
const dialogOpen = (title = "保存到") =>
  spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" }).stdout.trim() !== "";
const dialogGone = (title = "保存到") => waitFor(() => !dialogOpen(title), { what: `the ${title} dialog to close` });
// Types the whole path into the dialog's name field and presses Enter.
function answerDialog(path) {
  focusDialog();
  key("ctrl+a");
  execFileSync("xdotool", ["type", "--delay", "15", path]);
  key("Return");
}

async function openGallery(browser) {
  await (await browser.$("button=🎬 我的作品")).click();
  await (await browser.$('[data-testid="save-button"]')).waitForDisplayed({ timeout: 20000 });
}

// The file manager's interface on the session bus; `calls` are what it was asked.
async function startFileManager() {
  const proc = spawn(join(dirname(hostBinary), "fake_file_manager"), [], { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  proc.stdout.on("data", (d) => (output += d));
  await waitFor(() => output.includes("ready\n") || proc.exitCode !== null, { what: "the file manager" });
  assert.equal(proc.exitCode, null, "the file manager did not start");
  return {
    calls: () => output.split("\n").filter((l) => l && l !== "ready"),
    stop: () => proc.stdin.end("quit\n"),
  };
}

const leftovers = (folder) => readdirSync(folder).filter((n) => n.startsWith(".tavrilon-"));

test("保存到… opens the system's save dialog; the file lands where the person typed, with the service's bytes", async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "tavrilon-saved-"));
  const files = await startFileManager();
  t.after(() => {
    files.stop();
    rmSync(folder, { recursive: true, force: true });
  });
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, work.code);
    await openGallery(browser);

    // From the gallery card: a folder and a name typed into the dialog.
    await (await browser.$('[data-testid="save-button"]')).click();
    answerDialog(join(folder, "from-card.mp4"));
    await dialogGone();
    await (await browser.$("span=✓ 已保存为 from-card.mp4")).waitForDisplayed({ timeout: 30000 });
    const saved = join(folder, "from-card.mp4");
    assert.equal(sha256(readFileSync(saved)), sha256(work.video));
    const streams = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "json", saved], {
        encoding: "utf8",
      }),
    ).streams.map((s) => `${s.codec_type}:${s.codec_name}`);
    assert.deepEqual(streams.sort(), ["audio:aac", "video:h264"]);
    assert.deepEqual(leftovers(folder), []);

    // 打开所在文件夹: the file manager is asked to show that file.
    await (await browser.$("button=打开所在文件夹")).click();
    await waitFor(() => files.calls().length > 0, { what: "the file manager's request" });
    assert.deepEqual(files.calls(), [`ShowItems file://${saved}`]);

    // From the result view: the dialog starts in the folder this account
    // used last and proposes the selling point and the day; Enter takes both.
    await (await browser.$('[data-testid="work-card"]')).click();
    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed();
    await (await browser.$("button=💾 保存到…")).click();
    focusDialog();
    key("Return");
    await dialogGone();
    const proposed = `${SELLING_POINT}_${today()}.mp4`;
    await (await browser.$(`span=✓ 已保存为 ${proposed}`)).waitForDisplayed({ timeout: 30000 });
    assert.equal(sha256(readFileSync(join(folder, proposed))), sha256(work.video));
    await app.screenshot("saved from the result view");
  });
});

test("保存全部 asks for a folder once and saves every shown work into it under names of its own", async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "tavrilon-all-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const name = `${SELLING_POINT}_${today()}.mp4`;
  writeFileSync(join(folder, name), "the seller's own file");
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, work.code);
    await openGallery(browser);
    for (const round of [1, 2]) {
      await (await browser.$('[data-testid="save-all-button"]')).click();
      focusDialog("选择保存作品的文件夹");
      key("ctrl+l");
      execFileSync("xdotool", ["type", "--delay", "15", `${folder}/`]);
      key("Return");
      await dialogGone("选择保存作品的文件夹");
      await browser.waitUntil(
        async () => (await (await browser.$('[data-testid="save-all-summary"]')).getText().catch(() => "")) === "已保存 1 个",
        { timeout: 30000, timeoutMsg: `round ${round}: no summary` },
      );
    }
    // Nothing there was replaced; each save took the next free name.
    assert.deepEqual(readdirSync(folder).sort(), [name, name.replace(/\.mp4$/, " (2).mp4"), name.replace(/\.mp4$/, " (3).mp4")].sort());
    assert.equal(readFileSync(join(folder, name), "utf8"), "the seller's own file");
    assert.equal(sha256(readFileSync(join(folder, name.replace(/\.mp4$/, " (3).mp4")))), sha256(work.video));
  });
});

test("a file that is there is replaced only after the dialog's own question says yes", async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "tavrilon-replace-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const target = join(folder, "kept.mp4");
  writeFileSync(target, "the seller's own file");
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, work.code);
    await openGallery(browser);
    const save = () => browser.$('[data-testid="save-button"]');

    // Asked, and refused: back in the dialog, which is then cancelled.
    await (await save()).click();
    answerDialog(target);
    await pause(1000); // the question takes the keyboard
    key("Escape");
    await pause(500);
    focusDialog();
    key("Escape");
    await dialogGone();
    await browser.waitUntil(async () => (await (await save()).isEnabled()) === true);
    assert.equal(readFileSync(target, "utf8"), "the seller's own file");
    assert.equal(await (await browser.$('[role="alert"]')).isExisting(), false);

    // Asked, and agreed to.
    await (await save()).click();
    answerDialog(target);
    await pause(1000);
    key("Return");
    await (await browser.$("span=✓ 已保存为 kept.mp4")).waitForDisplayed({ timeout: 30000 });
    assert.equal(sha256(readFileSync(target)), sha256(work.video));
    assert.deepEqual(readdirSync(folder), ["kept.mp4"]);
  });
});

test("取消 midway and a full disk leave no file, and say so in Chinese", async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "tavrilon-cancel-"));
  const small = mkdtempSync(join(tmpdir(), "tavrilon-full-"));
  // A disk with room for half the video.
  execFileSync("mount", ["-t", "tmpfs", "-o", `size=${Math.max(16, Math.floor(work.video.length / 2048))}k`, "tmpfs", small]);
  t.after(() => {
    execFileSync("umount", [small]);
    rmSync(small, { recursive: true, force: true });
    rmSync(folder, { recursive: true, force: true });
    return service.clearFaults();
  });
  assert.ok(statSync(small).isDirectory());
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, work.code);
    await openGallery(browser);
    const save = () => browser.$('[data-testid="save-button"]');

    // The download link sends the video over some 20 seconds.
    await service.fault({ path: "/download/*", kind: "slow", bytes_per_second: Math.ceil(work.video.length / 20) });
    await (await save()).click();
    answerDialog(join(folder, "slow.mp4"));
    await dialogGone();
    const progress = await browser.$('[data-testid="save-progress"]');
    await progress.waitForDisplayed({ timeout: 20000 });
    await browser.waitUntil(async () => /保存中 [1-9]\d?%/.test(await (await browser.$('[data-testid="save-progress"]')).getText()), {
      timeout: 20000,
      timeoutMsg: "no progress was shown",
    });
    assert.notDeepEqual(readdirSync(folder), [], "the download goes into the chosen folder while it runs");
    await (await browser.$("button=取消")).click();
    const alert = () => browser.$('[role="alert"]');
    await (await alert()).waitForDisplayed({ timeout: 20000 });
    assert.equal(await (await alert()).getText(), "已取消保存");
    assert.deepEqual(readdirSync(folder), []);

    await service.clearFaults();
    await (await save()).click();
    answerDialog(join(small, "full.mp4"));
    await dialogGone();
    await browser.waitUntil(async () => (await (await alert()).getText()) === "磁盘空间不足, 文件没有保存", {
      timeout: 30000,
      timeoutMsg: "the full disk was not reported",
    });
    assert.deepEqual(readdirSync(small), []);
    await app.screenshot("full disk");
  });
});
