// The page's main thread under load: the longest task while a 10 MiB photo
// uploads (chosen in the page's own picker) and while the gallery shows 200
// finished works (scrolled from top to bottom). Aim: none over 25 ms on the
// development machine, so that one twice as slow stays under 50 ms. Beside
// them, measured in the same run, what one frame that scrolls the gallery
// costs by itself: no gap while it scrolls can be shorter than that frame.
// Drives the host through WebDriver, so it needs an automation build, a
// display and the local service's port (make bench provides the first two).
import { copyFileSync, closeSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
process.env.TAVRILON_HOST ??= join(repo, process.env.BUILD ?? "build", "tavrilon");
const { chooseFile, launchApp, signIn, startService, waitFor } = await import("../tests/e2e/harness.mjs");
const Database = createRequire(join(repo, "service/package.json"))("better-sqlite3");

const WORKS = 200;
const PHOTO_BYTES = 10 * 1024 * 1024;
const work = mkdtempSync(join(tmpdir(), "tavrilon-longtasks-"));

// A photo of exactly 10 MiB, the largest the app takes: a noise PNG (which
// hardly compresses) padded after its end chunk, which decoders ignore.
function photo() {
  const file = join(work, "photo.png");
  execFileSync("convert", ["-size", "1800x1800", "xc:", "+noise", "Random", "-depth", "8", file]);
  const size = statSync(file).size;
  if (size > PHOTO_BYTES) throw new Error(`the noise photo is already ${size} bytes`);
  const fd = openSync(file, "a");
  writeSync(fd, Buffer.alloc(PHOTO_BYTES - size));
  closeSync(fd);
  return file;
}

// One finished work made through the API (upload, brief, frame, video), then
// copied in the service's database with a thumbnail file of its own each.
async function seedWorks(service, data, db, code) {
  const api = async (method, path, { token, json, form } = {}) => {
    const res = await fetch(service.base + path, {
      method,
      headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(json ? { "Content-Type": "application/json" } : {}) },
      body: json ? JSON.stringify(json) : form,
    });
    const body = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(body)}`);
    return body;
  };
  const { token } = await api("POST", "/api/auth/activate", { json: { code } });
  const small = join(work, "small.png");
  execFileSync("convert", ["-size", "64x64", "xc:#cc785c", small]);
  const form = new FormData();
  form.append("file", new Blob([readFileSync(small)], { type: "image/png" }), "small.png");
  const { key } = await api("POST", "/api/upload/image", { token, form });
  const { task_id: id } = await api("POST", "/api/generate/brief", {
    token,
    json: { product_image_url: key, value_prop: "眼下卡粉的人, 真的可以试试", market: "cn", duration: 15 },
  });
  const status = async () => (await api("GET", `/api/tasks/${id}`, { token })).status;
  await api("POST", `/api/generate/brief/${id}/frame`, { token, json: {} });
  await waitFor(async () => (await status()) === "frame_done", { timeout: 60000, what: "the first frame" });
  await api("POST", `/api/generate/brief/${id}/video`, { token, json: {} });
  await waitFor(async () => (await status()) === "done", { timeout: 120000, what: "the video" });

  const row = db.prepare("SELECT * FROM tasks WHERE id = ?").get(id);
  const media = join(data, "media");
  const insert = db.prepare(
    `INSERT INTO tasks (${Object.keys(row).join(", ")}) VALUES (${Object.keys(row).map((k) => "@" + k).join(", ")})`,
  );
  const start = Date.parse(row.completed_at);
  db.transaction(() => {
    for (let i = 1; i < WORKS; i++) {
      const thumb = row.thumbnail_file.replace(/(\.\w+)$/, `-${i}$1`);
      copyFileSync(join(media, row.thumbnail_file), join(media, thumb));
      insert.run({
        ...row,
        id: `${row.id}_${i}`,
        value_prop: `${row.value_prop} ${i}`,
        thumbnail_file: thumb,
        completed_at: new Date(start - i * 60000).toISOString(),
      });
    }
  })();
}

// The observer: the engine's own long-task entries where it has them;
// otherwise the longest gap in a 5 ms timer chain, which only a task of the
// page (or of the engine on its thread) can hold up.
const observe = () => {
  const w = window;
  w.__longest = { ms: 0, method: "" };
  if ((PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
    w.__longest.method = "long-task entries";
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__longest.ms = Math.max(w.__longest.ms, e.duration);
    }).observe({ type: "longtask" });
    return;
  }
  w.__longest.method = "gaps in a 5 ms timer chain";
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    w.__longest.ms = Math.max(w.__longest.ms, now - last - 5);
    last = now;
    setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
};

const data = join(work, "service");
const service = await startService({ TAVRILON_SERVICE_DATA: data, TAVRILON_SERVICE_DB: join(work, "service.db"), TAVRILON_FRAME_DELAY: "0", TAVRILON_VIDEO_DELAY: "0" });
let app;
try {
  const db = new Database(join(work, "service.db"));
  const code = await service.accountCode();
  await seedWorks(service, data, db, code);
  db.close();
  const file = photo();

  app = await launchApp();
  const { browser } = app;
  await signIn(browser, code);
  await browser.execute(observe);
  const reset = () => browser.execute(() => (window.__longest.ms = 0));
  const longest = () => browser.execute(() => window.__longest);

  // The upload: from choosing the file to the card saying it is uploaded.
  await new Promise((r) => setTimeout(r, 500));
  await reset();
  await chooseFile(browser, '[data-testid="image-picker"]', file);
  await browser.waitUntil(
    async () => (await (await browser.$('[data-testid="upload-state"]')).getText().catch(() => "")).includes("已上传"),
    { timeout: 60000, timeoutMsg: "the photo did not upload" },
  );
  const upload = await longest();

  // The gallery: switching to it, its 200 cards, and a scroll to the end.
  await reset();
  await (await browser.$("button=🎬 我的作品")).click();
  await browser.waitUntil(async () => (await browser.$$('[data-testid="work-card"]')).length >= WORKS, {
    timeout: 30000,
    timeoutMsg: `the gallery did not show ${WORKS} works`,
  });
  await browser.execute(async () => {
    const card = document.querySelector('[data-testid="work-card"]');
    let box = card?.parentElement;
    while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
    if (!box) return;
    for (let y = 0; y <= box.scrollHeight; y += box.clientHeight / 2) {
      box.scrollTop = y;
      await new Promise((r) => setTimeout(r, 100));
    }
  });
  await new Promise((r) => setTimeout(r, 1000));
  const gallery = await longest();

  // The reference: what one frame that scrolls the list costs the page's
  // thread with nothing else going on (every card drawn, its thumbnail
  // shown), from the frame's start to the next task after it. The engine
  // paints the whole visible list in such a frame.
  const repaint = await browser.execute(async () => {
    const card = document.querySelector('[data-testid="work-card"]');
    let box = card?.parentElement;
    while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
    if (!box) return 0;
    box.scrollTop = 0;
    await new Promise((r) => setTimeout(r, 1000));
    const frames = [];
    for (let i = 0; i < 21; i++) {
      box.scrollTop = i % 2 ? 0 : box.clientHeight / 2;
      await new Promise((done) =>
        requestAnimationFrame(() => {
          const start = performance.now();
          const channel = new MessageChannel();
          channel.port1.onmessage = () => done(frames.push(performance.now() - start));
          channel.port2.postMessage(0);
        }),
      );
      await new Promise((r) => setTimeout(r, 100));
    }
    return frames.sort((a, b) => a - b)[10];
  });

  const line = (what, r) =>
    `  ${what.padEnd(34)} ${r.ms.toFixed(0).padStart(4)} ms   ${(r.ms / 25).toFixed(2)}x the 25 ms aim`;
  console.log(`longest main-thread task (${upload.method}):`);
  console.log(line("while a 10 MiB photo uploads", upload));
  console.log(line(`while the gallery shows ${WORKS} works`, gallery));
  console.log(
    `  one frame that scrolls the list       ${repaint.toFixed(0).padStart(4)} ms (median of 21; the gallery's longest is ${(gallery.ms / repaint).toFixed(2)}x it)`,
  );
} finally {
  if (app) await app.quit();
  await service.stop();
  rmSync(work, { recursive: true, force: true, maxRetries: 5 });
}
