// The page's main thread under load: the longest task while a 10 MiB photo
// uploads (chosen in the page's own picker) and while the gallery shows 200
// finished works (scrolled from top to bottom). Aims: none over 25 ms during
// the upload on the development machine, so that one twice as slow stays
// under 50 ms; in the gallery none over 1.5x what one frame that scrolls the
// list costs by itself, measured in the same run (no gap while it scrolls can
// be shorter than that frame, and the window paints it in software). And
// with 200 products in the seller's list: switching, adding the 200th and
// typing its selling point, each beside the same act in a list of one or two,
// and beside what repainting the two panes a switch changes costs by itself.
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
  // Gaps over a frame, with when they ended, for BENCH_VERBOSE.
  w.__gaps = [];
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    w.__longest.ms = Math.max(w.__longest.ms, now - last - 5);
    if (now - last - 5 > 16) w.__gaps.push([Math.round(now), Math.round(now - last - 5)]);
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
  const reset = () =>
    browser.execute(() => {
      window.__longest.ms = 0;
      window.__from = Math.round(performance.now());
      if (window.__gaps) window.__gaps.length = 0;
      if (window.__changes) window.__changes.length = 0;
    });
  const longest = () => browser.execute(() => window.__longest);
  const verbose = !!process.env.BENCH_VERBOSE;
  // With BENCH_VERBOSE, when the page changed: elements added (+n) and
  // images given a source (img n), to tell what each gap followed.
  if (verbose)
    await browser.execute(() => {
      window.__changes = [];
      new MutationObserver((records) => {
        let added = 0;
        let images = 0;
        for (const r of records) {
          if (r.type === "childList") added += r.addedNodes.length;
          else if (r.target.tagName === "IMG") images += 1;
        }
        window.__changes.push([Math.round(performance.now()), added ? `+${added}` : `img${images}`]);
      }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["src"] });
    });
  const gapLog = async (what) => {
    if (!verbose) return;
    const [from, gaps, changes] = await browser.execute(() => [window.__from, window.__gaps ?? [], window.__changes ?? []]);
    const events = [
      ...gaps.map(([at, ms]) => [at - ms, `[gap ${ms} to ${at - from}]`]),
      ...changes.filter(([at]) => at >= from).map(([at, what]) => [at, what]),
    ].sort((a, b) => a[0] - b[0]);
    console.log(`  ${what}, ms after its start: ${events.map(([at, e]) => `${Math.round(at - from)}:${e}`).join(" ")}`);
  };

  // The upload: from choosing the file to the card saying it is uploaded
  // and showing the photo's small copy.
  await new Promise((r) => setTimeout(r, 500));
  await reset();
  await chooseFile(browser, '[data-testid="image-picker"]', file);
  await browser.waitUntil(
    async () =>
      (await (await browser.$('[data-testid="upload-state"]')).getText().catch(() => "")).includes("已上传") &&
      (await browser.$('[data-testid="image-card"] img').isExisting()),
    { timeout: 60000, timeoutMsg: "the photo did not upload" },
  );
  await new Promise((r) => setTimeout(r, 300));
  const upload = await longest();
  await gapLog("gaps over 16 ms while the photo uploads");

  // The gallery: switching to it, its 200 cards, and a scroll to the end.
  await reset();
  await (await browser.$("button=🎬 我的作品")).click();
  await browser.waitUntil(async () => (await browser.$$('[data-testid="work-card"]')).length >= WORKS, {
    timeout: 30000,
    timeoutMsg: `the gallery did not show ${WORKS} works`,
  });
  const scrolled = await browser.execute(async () => {
    const started = Math.round(performance.now()) - (window.__from ?? 0);
    const card = document.querySelector('[data-testid="work-card"]');
    let box = card?.parentElement;
    while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
    if (!box) return started;
    for (let y = 0; y <= box.scrollHeight; y += box.clientHeight / 2) {
      box.scrollTop = y;
      await new Promise((r) => setTimeout(r, 100));
    }
    return started;
  });
  await new Promise((r) => setTimeout(r, 1000));
  const gallery = await longest();
  await gapLog(`gaps over 16 ms in the gallery (the scroll from ${scrolled})`);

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

  // The seller's list at its largest: 199 products (one the empty draft a
  // start shows), three of them generating, the rest done or drafts, each
  // with a small copy of its photo. Seeded in the account's record, then the
  // app started again to read it; then products are switched, the 200th
  // added and its selling point typed, as a seller would.
  const catalogue = await (async () => {
    const TYPED = "一抹提亮 整天不暗沉, 上妆前十秒就够";
    // The reference in the same run: typing the same into the one draft of a
    // list of one.
    await (await browser.$("button=✨ 新建")).click();
    await (await browser.$("textarea")).waitForDisplayed();
    await new Promise((r) => setTimeout(r, 1000));
    await reset();
    await (await browser.$("textarea")).addValue(TYPED);
    await new Promise((r) => setTimeout(r, 1000));
    const typingOne = (await longest()).ms;
    // And adding a second product, then switching between the two.
    await reset();
    await (await browser.$("button=＋ 新建商品")).click();
    await browser.waitUntil(async () => (await (await browser.$('[data-testid="product-count"]')).getText()) === "2/200", {
      timeoutMsg: "the second product was not added",
    });
    await new Promise((r) => setTimeout(r, 1000));
    const addingOne = (await longest()).ms;
    await reset();
    for (const i of [2, 1, 2, 1, 2, 1]) {
      await (await browser.$(`[data-testid="product-row"]:nth-child(${i}) button`)).click();
      await new Promise((r) => setTimeout(r, 400));
    }
    await new Promise((r) => setTimeout(r, 1000));
    const switchingOne = (await longest()).ms;
    const account = await browser.execute(() => JSON.parse(localStorage.getItem("tavrilon-auth")).state.user.id);
    const cdb = new Database(join(work, "service.db"));
    const base = cdb.prepare("SELECT * FROM tasks WHERE account_id = ? AND status = 'done' LIMIT 1").get(account);
    const done = cdb.prepare("SELECT id FROM tasks WHERE account_id = ? AND status = 'done'").all(account).map((r) => r.id);
    const insert = cdb.prepare(
      `INSERT INTO tasks (${Object.keys(base).join(", ")}) VALUES (${Object.keys(base).map((k) => "@" + k).join(", ")})`,
    );
    // Generating for as long as the bench runs: the service's runner only
    // picks tasks up when it starts.
    const generating = ["frame_generating", "video_generating", "frame_generating"].map((status, i) => {
      const id = `${base.id}_gen${i}`;
      insert.run({ ...base, id, status, video_file: null, thumbnail_file: null, completed_at: null });
      return { id, status };
    });
    cdb.close();
    const thumbs = Array.from({ length: 8 }, (_, i) => {
      const file = join(work, `thumb${i}.jpg`);
      execFileSync("convert", ["-size", "56x56", `plasma:#${(0x335577 + i * 0x1a2b3c).toString(16).slice(-6)}-#f0e0c0`, "-quality", "65", file]);
      return `data:image/jpeg;base64,${readFileSync(file).toString("base64")}`;
    });
    const products = Array.from({ length: 198 }, (_, i) => {
      const task = i < 3 ? generating[i] : i % 3 === 0 ? null : { id: done[i % done.length], status: "done" };
      return {
        id: `bench-${i}`,
        productImageUrl: `img_bench_${i}`,
        productImageName: `商品 ${i}.jpg`,
        thumbnail: thumbs[i % thumbs.length],
        valueProp: `第 ${i} 号: 眼下卡粉的人, 真的可以试试这个妆前小动作`,
        duration: 15,
        market: i % 2 ? "overseas" : "cn",
        taskId: task?.id ?? null,
        taskOpened: false,
        taskGone: false,
        openedTaskGone: false,
        started: task ? [task.id] : [],
        seen: task ? { status: task.status, used: task.status === "done" ? 1.5 : 0.5 } : null,
      };
    });
    const record = JSON.stringify({ state: { products }, version: 1 });
    await browser.execute((key, text) => localStorage.setItem(key, text), `tavrilon-products:${account}`, record);
    await new Promise((r) => setTimeout(r, 1500)); // web storage writes land within a second
    await app.quit();
    app = await launchApp({ home: app.home });
    const b = app.browser;
    await b.waitUntil(async () => (await b.$$('[data-testid="product-row"]')).length === 199, {
      timeout: 30000,
      timeoutMsg: "the list did not show 199 products",
    });
    await b.execute(observe);
    const row = (i) => b.$(`[data-testid="product-row"]:nth-child(${i + 1}) button`);
    const choose = async (i) => {
      // Scrolled to as a seller would, then chosen.
      await b.execute((el) => el.scrollIntoView({ block: "center" }), await row(i));
      await new Promise((r) => setTimeout(r, 200));
      await (await row(i)).click();
      await new Promise((r) => setTimeout(r, 400));
    };
    // The engine's media player starts once per run, on the first video
    // shown (a finished product's result): not the list's cost. Then a
    // draft, as a video that plays costs the page's thread a software-painted
    // frame each time it shows a new one.
    await choose(5);
    await b.$("video").waitForExist({ timeout: 10000 });
    await new Promise((r) => setTimeout(r, 2000));
    await choose(4);
    await new Promise((r) => setTimeout(r, 1000));
    const phase = async (what, act) => {
      await b.execute(() => {
        window.__longest.ms = 0;
        window.__from = Math.round(performance.now());
        if (window.__gaps) window.__gaps.length = 0;
      });
      await act();
      await new Promise((r) => setTimeout(r, 1000)); // its write to web storage included
      const [longestMs, from, gaps] = await b.execute(() => [window.__longest.ms, window.__from, window.__gaps ?? []]);
      if (process.env.BENCH_VERBOSE)
        console.log(`  gaps over 16 ms with 200 products, ${what}: ${gaps.map(([at, ms]) => `${at - ms - from}:[gap ${ms}]`).join(" ")}`);
      return longestMs;
    };
    const phases = {
      // Generating ones and drafts, down the list and back.
      switching: await phase("switching", async () => {
        for (const i of [2, 196, 3, 121, 1, 58]) await choose(i);
      }),
      adding: await phase("adding one", async () => {
        await (await b.$("button=＋ 新建商品")).click();
        await b.waitUntil(async () => (await (await b.$('[data-testid="product-count"]')).getText()) === "200/200", {
          timeoutMsg: "the 200th product was not added",
        });
      }),
      typing: await phase("typing its selling point", async () => {
        // Each task that writes the list to web storage, timed whole.
        await b.execute(() => {
          window.__writes = [];
          const plain = window.setTimeout;
          const write = Storage.prototype.setItem;
          let wrote = false;
          Storage.prototype.setItem = function (key, value) {
            if (String(key).startsWith("tavrilon-products:")) wrote = true;
            return write.call(this, key, value);
          };
          window.__unwrap = () => {
            window.setTimeout = plain;
            Storage.prototype.setItem = write;
          };
          window.setTimeout = function (task, ...rest) {
            if (typeof task !== "function") return plain.call(this, task, ...rest);
            return plain.call(this, (...args) => {
              wrote = false;
              const start = performance.now();
              try {
                return task(...args);
              } finally {
                if (wrote) window.__writes.push(performance.now() - start);
              }
            }, ...rest);
          };
        });
        const field = await b.$("textarea");
        await field.addValue(TYPED);
      }),
    };
    // The reference: the whole record's text made at once, as every write
    // would if nothing were kept of the last one.
    const writes = await b.execute(
      (key) => {
        window.__unwrap();
        const record = JSON.parse(localStorage.getItem(key));
        const whole = [];
        for (let i = 0; i < 5; i++) {
          const start = performance.now();
          JSON.stringify(record);
          whole.push(performance.now() - start);
        }
        return { typing: window.__writes, whole: whole.sort((x, y) => x - y)[2] };
      },
      `tavrilon-products:${account}`,
    );
    if (writes.typing.length === 0) throw new Error("typing wrote no list");
    // As the reference of two: back and forth between two drafts in view, no
    // scrolling and nothing generating, so mostly the list's length differs
    // (these two have photos). Under the 200th and the start's empty draft:
    for (const i of [5, 8]) {
      const state = await b.$(`[data-testid="product-row"]:nth-child(${i + 1}) [data-testid="product-state"]`).getText();
      if (state !== "草稿") throw new Error(`row ${i + 1} is ${state}, not a draft`);
    }
    await b.execute((el) => el.scrollIntoView({ block: "center" }), await row(5));
    await new Promise((r) => setTimeout(r, 500));
    const twoDrafts = await phase("between two drafts", async () => {
      for (const i of [5, 8, 5, 8, 5, 8]) {
        await (await row(i)).click();
        await new Promise((r) => setTimeout(r, 400));
      }
    });
    // The engine's share: what repainting the two panes beside the list costs
    // the page's thread by itself (a colour change, no script, no layout),
    // as a switch changes both. Median of 11, each alone.
    const PANES = 'nav[aria-label="商品"] + div > div';
    const panes = [];
    for (let i = 0; i < 11; i++) {
      await b.execute((selector, odd) => {
        window.__longest.ms = 0;
        for (const pane of document.querySelectorAll(selector)) pane.style.backgroundColor = odd ? "#fbf9f4" : "#faf8f3";
      }, PANES, i % 2);
      await new Promise((r) => setTimeout(r, 300));
      panes.push(await b.execute(() => window.__longest.ms));
    }
    await b.execute((selector) => {
      for (const pane of document.querySelectorAll(selector)) pane.style.backgroundColor = "";
    }, PANES);
    const repaintPanes = panes.sort((x, y) => x - y)[5];
    // A finished one shows its video: the engine makes a media player for
    // it on the page's thread, whatever the list holds; printed apart.
    const video = await phase("to a finished one", () => choose(150));
    const result = { ms: Math.max(...Object.values(phases)), phases, video, twoDrafts, repaintPanes, writes };
    const stored = await b.execute((key) => localStorage.getItem(key), `tavrilon-products:${account}`);
    return { ...result, typingOne, addingOne, switchingOne, storedBytes: Buffer.byteLength(stored ?? "") };
  })();

  const line = (what, r) =>
    `  ${what.padEnd(34)} ${r.ms.toFixed(0).padStart(4)} ms   ${(r.ms / 25).toFixed(2)}x the 25 ms aim`;
  console.log(`longest main-thread task (${upload.method}):`);
  console.log(line("while a 10 MiB photo uploads", upload));
  console.log(line(`while the gallery shows ${WORKS} works`, gallery));
  console.log(
    `  one frame that scrolls the list       ${repaint.toFixed(0).padStart(4)} ms (median of 21; the gallery's longest is ${(gallery.ms / repaint).toFixed(2)}x it, aim <= 1.5x)`,
  );
  console.log(line("200 products: switch, add, type", catalogue));
  console.log(`    (${Object.entries(catalogue.phases).map(([what, ms]) => `${what} ${ms.toFixed(0)} ms`).join(", ")})`);
  console.log(`  200 products: to a finished one      ${catalogue.video.toFixed(0).padStart(4)} ms (its video's player starts)`);
  // The same acts in a list of one or two, in the same run: what the list's
  // length adds to them.
  const small = (what, ms, phase) =>
    `  ${what.padEnd(34)} ${ms.toFixed(0).padStart(4)} ms   (with 200 products ${(catalogue.phases[phase] / ms).toFixed(2)}x it)`;
  console.log(small("typing in a list of one product", catalogue.typingOne, "typing"));
  console.log(small("adding the second product", catalogue.addingOne, "adding"));
  console.log(small("switching between two products", catalogue.switchingOne, "switching"));
  console.log(
    `  200 products: between two drafts     ${catalogue.twoDrafts.toFixed(0).padStart(4)} ms   (${(catalogue.twoDrafts / catalogue.switchingOne).toFixed(2)}x the same in a list of two)`,
  );
  console.log(
    `  repainting the two panes by itself   ${catalogue.repaintPanes.toFixed(0).padStart(4)} ms   (median of 11; switching's longest is ${(catalogue.phases.switching / catalogue.repaintPanes).toFixed(2)}x it)`,
  );
  const { typing: typed, whole } = catalogue.writes;
  const middle = [...typed].sort((x, y) => x - y)[Math.floor(typed.length / 2)];
  console.log(
    `  200 products: a write while typing   ${middle.toFixed(0).padStart(4)} ms   (median of ${typed.length}, longest ${Math.max(...typed).toFixed(0)} ms; the whole record's text made at once: ${whole.toFixed(0)} ms)`,
  );
  console.log(`  the stored list of 200 products     ${(catalogue.storedBytes / 1024).toFixed(0).padStart(4)} KB (aim < 1024 KB)`);
} finally {
  if (app) await app.quit();
  await service.stop();
  rmSync(work, { recursive: true, force: true, maxRetries: 5 });
}
