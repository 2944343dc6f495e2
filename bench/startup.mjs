// Start-up benchmark, against a bare WebKitGTK window that loads a static
// page from memory, alternated in the same run:
//   - the embedded files' raw and brotli sizes;
//   - wall time from exec to the first paint of the sign-in screen (fresh
//     data folder) and of the home view (a stored session);
//   - memory of the process and its WebKit helpers once the page is idle;
//   - the bare window showing a static copy of the sign-in screen and one of
//     the home view (their DOM and styles, no script): what each screen's
//     fonts and first layout cost with nothing of the app around them, the
//     floor for that screen.
// Run under a display (make bench uses Xvfb and a private session bus). The
// home view needs the local service on its port to sign in once, so run it
// where nothing else holds that port.
import { execFileSync } from "node:child_process";
import { spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(repo, process.env.BUILD ?? "build");
const host = process.env.TAVRILON_HOST ?? join(build, "tavrilon");
const bare = join(build, "bench_bare_window");
// The end-to-end harness drives the same binary.
process.env.TAVRILON_HOST = host;
const { freshHome, launchApp, signIn, startService } = await import("../tests/e2e/harness.mjs");
const dist = resolve(repo, process.env.TAVRILON_DIST_DIR ?? "dist");
const runs = Math.max(Number(process.env.RUNS ?? 9), 1);
const IDLE_MS = 1000;

// ---- sizes -------------------------------------------------------------
function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name))
    .sort();
}
const budget = JSON.parse(readFileSync(join(repo, "ui/asset-budget.json"), "utf8")).brotliBytes;
let rawTotal = 0;
let brTotal = 0;
console.log(`embedded files (${relative(repo, dist) || "."}):`);
for (const file of filesUnder(dist)) {
  const bytes = readFileSync(file);
  const br = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length;
  rawTotal += bytes.length;
  brTotal += br;
  console.log(`  ${relative(dist, file).padEnd(34)} ${String(bytes.length).padStart(8)} B raw ${String(br).padStart(7)} B brotli`);
}
const kb = (b) => (b / 1024).toFixed(1) + " KB";
console.log(`  ${"total".padEnd(34)} ${String(rawTotal).padStart(8)} B raw ${String(brTotal).padStart(7)} B brotli`);
console.log(`  brotli total ${kb(brTotal)} of a 60 KB target: ${(brTotal / (60 * 1024)).toFixed(2)}x (build budget ${budget} B)`);

// ---- start-up ----------------------------------------------------------
const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"])
  .toString().trim().split(/\s+/);
mkdirSync(build, { recursive: true });
execFileSync("cc", ["-O2", "-o", bare, join(repo, "bench/bare_window.c"), ...flags]);

function statusField(pid, field) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The process and every descendant (WebKit's web and network processes).
function tree(root) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const found = [root];
  for (let i = 0; i < found.length; i++)
    for (const [pid, ppid] of parent) if (ppid === found[i]) found.push(pid);
  return found;
}

// The homes of the starts, removed at the end.
const leftovers = [];

// One start: `paint` is what the page must show before it counts as painted
// (a CSS selector for the host's probe); `data` a data folder to start from.
function once(binary, { paint = "1", data, env = {} } = {}) {
  return new Promise((done, fail) => {
    const home = mkdtempSync(join(tmpdir(), "tavrilon-bench-"));
    if (data) cpSync(data, join(home, "data"), { recursive: true });
    const start = process.hrtime.bigint();
    const epoch = performance.timeOrigin + performance.now();
    const child = spawn(binary, [], {
      env: {
        ...process.env,
        ...env,
        TAVRILON_REPORT_FIRST_PAINT: paint,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CACHE_HOME: join(home, "cache"),
      },
      stdio: ["ignore", "pipe", "ignore"],
    });
    const timer = setTimeout(() => (child.kill("SIGKILL"), fail(new Error(`${binary}: no paint`))), 30000);
    let seen = false;
    child.stdout.on("data", (d) => {
      if (seen || !String(d).includes("first-paint")) return;
      seen = true;
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      // The page's clock from its navigation start: what went before it is
      // the process, the window and the web process coming up.
      const page = /first-paint (.*)/.exec(String(d))?.[1]?.trim() ?? "";
      // Its navigation start on the wall clock splits the start in two.
      const nav = Number(/origin ([\d.]+)/.exec(page)?.[1]) - epoch;
      const painted = Number(/paint (\d+)/.exec(page)?.[1]);
      // The engine's own mark of the first contentful paint, on the same
      // clock as `ms`; 0 where the engine gave none.
      const fcp = Number(/fcp (\d+)/.exec(page)?.[1] ?? 0);
      // Memory once the page has settled after start.
      setTimeout(() => {
        const pids = tree(child.pid);
        const total = pids.reduce((sum, pid) => sum + statusField(pid, "VmRSS"), 0);
        clearTimeout(timer);
        child.kill("SIGTERM");
        child.on("exit", async () => {
          // WebKit's helpers outlive the window for a while, tearing down
          // what they drew; the next start must not share the cores with them.
          const alive = () => pids.some((pid) => statusField(pid, "VmRSS") > 0);
          for (let waited = 0; alive() && waited < 5000; waited += 20) await new Promise((r) => setTimeout(r, 20));
          // They may still be writing their caches there.
          leftovers.push(home);
          done({ ms, total, page, nav, painted, contentful: fcp ? nav + fcp : NaN });
        });
      }, IDLE_MS);
    });
  });
}

// A data folder holding a session, made by signing in through the page once.
async function sessionFolder(service) {
  const home = freshHome();
  const app = await launchApp({ home });
  try {
    await signIn(app.browser, await service.accountCode());
    // Web storage writes land within a second.
    await new Promise((r) => setTimeout(r, 1500));
  } finally {
    await app.quit();
  }
  return join(home, "data");
}

// A screen as the app draws it, saved as one static page: `selector` is what
// must be there; `home` a user's home to start from (a fresh one if none).
async function screenCopy(name, selector, home = freshHome()) {
  const app = await launchApp({ home });
  try {
    await app.browser.$(selector).waitForExist();
    await new Promise((r) => setTimeout(r, 500)); // the service's first answers drawn
    const page = await app.browser.execute(() => {
      const css = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules].map((rule) => rule.cssText));
      return `<!doctype html><html lang="${document.documentElement.lang}"><head><meta charset="UTF-8">` +
        `<style>${css.join("\n")}</style></head><body>${document.getElementById("root").outerHTML}</body></html>`;
    });
    const dir = mkdtempSync(join(tmpdir(), "tavrilon-bench-copy-"));
    const file = join(dir, `${name}-copy.html`);
    writeFileSync(file, page);
    return { home: dir, file };
  } finally {
    await app.quit();
  }
}

const service = await startService();
let data;
const copies = [];
try {
  data = await sessionFolder(service);
  const signInCopy = await screenCopy("sign-in", "#account-code");
  copies.push(signInCopy);
  const homeCopy = await screenCopy("home", '[data-testid="balance"]', dirname(data));
  copies.push(homeCopy);
  const kinds = {
    bare: () => once(bare),
    copy: () => once(bare, { env: { BARE_PAGE: signInCopy.file } }),
    signIn: () => once(host, { paint: "#account-code" }),
    homeCopy: () => once(bare, { env: { BARE_PAGE: homeCopy.file } }),
    home: () => once(host, { paint: '[data-testid="balance"]', data }),
  };
  const results = { bare: [], copy: [], signIn: [], homeCopy: [], home: [] };
  const names = Object.keys(kinds);
  for (const name of names) await kinds[name](); // warm the page cache for each
  for (let i = 0; i < runs; i++) {
    // Each round starts with another kind, so none always runs first.
    for (let k = 0; k < names.length; k++) {
      const name = names[(i + k) % names.length];
      results[name].push(await kinds[name]());
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ms = (name) => median(results[name].map((r) => r.ms));
  const mem = (name) => median(results[name].map((r) => r.total));
  const mb = (k) => (k / 1024).toFixed(1) + " MB";
  const ratio = (a, b) => (a / b).toFixed(2) + "x";
  console.log(`start-up to first paint, median of ${runs} alternated runs:`);
  console.log(`  bare window      ${ms("bare").toFixed(0).padStart(5)} ms`);
  console.log(`  sign-in screen   ${ms("signIn").toFixed(0).padStart(5)} ms   ${ratio(ms("signIn"), ms("bare"))} the bare window (target <= 1.15x), ${ratio(ms("signIn"), ms("copy"))} its static copy (target <= 1.05x)`);
  console.log(`  home, signed in  ${ms("home").toFixed(0).padStart(5)} ms   ${ratio(ms("home"), ms("bare"))} the bare window, ${ratio(ms("home"), ms("homeCopy"))} its static copy (target <= 1.05x)`);
  console.log(`  the bare window with a static copy of the screen (its DOM and styles, no script): the fonts and first layout alone`);
  console.log(`  sign-in copy     ${ms("copy").toFixed(0).padStart(5)} ms   ${ratio(ms("copy"), ms("bare"))} the bare window`);
  console.log(`  home copy        ${ms("homeCopy").toFixed(0).padStart(5)} ms   ${ratio(ms("homeCopy"), ms("bare"))} the bare window`);
  console.log(`  split at the page's navigation start (medians): process, window and web process | the page`);
  for (const [name, label] of [["bare", "bare window"], ["signIn", "sign-in screen"], ["home", "home, signed in"], ["copy", "sign-in copy"], ["homeCopy", "home copy"]]) {
    const part = (key) => median(results[name].map((r) => r[key])).toFixed(0).padStart(5);
    console.log(`  ${label.padEnd(16)} ${part("nav")} ms | ${part("painted")} ms`);
  }
  // The line on stdout comes once the page's thread is free after the
  // frame. The window paints in software, on that thread; the bare window
  // composites and rasterizes elsewhere. The engine's mark of the paint itself
  // shows what that part is.
  const contentful = (name) => median(results[name].map((r) => r.contentful).filter(Number.isFinite)) ?? NaN;
  console.log(`  the engine's first contentful paint mark (navigation start + the page's mark), medians:`);
  for (const [name, label, against] of [["bare", "bare window"], ["signIn", "sign-in screen", "copy"], ["home", "home, signed in", "homeCopy"], ["copy", "sign-in copy"], ["homeCopy", "home copy"]]) {
    const also = against ? `   ${ratio(contentful(name), contentful("bare"))} the bare window, ${ratio(contentful(name), contentful(against))} its static copy` : "";
    console.log(`  ${label.padEnd(16)} ${contentful(name).toFixed(0).padStart(5)} ms${also}`);
  }
  console.log(`memory of the process and its WebKit helpers, ${IDLE_MS} ms after first paint, median of ${runs}:`);
  console.log(`  bare window      ${mb(mem("bare"))}`);
  console.log(`  sign-in screen   ${mb(mem("signIn"))}   ${ratio(mem("signIn"), mem("bare"))} the bare window (target <= 1.0x)`);
  console.log(`  home, signed in  ${mb(mem("home"))}   ${ratio(mem("home"), mem("bare"))} the bare window`);
  if (process.env.BENCH_VERBOSE)
    for (const name of names)
      console.log(`  ${name}: ` + results[name].map((r) => `${r.ms.toFixed(0)} (nav ${r.nav.toFixed(0)} page ${r.page.replace(/ origin .*/, "")})`).join(", "));
} finally {
  await service.stop();
  if (data) rmSync(dirname(data), { recursive: true, force: true });
  for (const copy of copies) rmSync(copy.home, { recursive: true, force: true });
  for (const home of leftovers) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
