// Start-up benchmark: wall time from exec to the interface's first paint,
// for the host and for a bare WebKitGTK window loading a static page from
// memory, alternated in the same run; plus memory at that moment.
// Run under a display (make bench uses Xvfb and a private session bus).
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const host = join(repo, "build/tavrilon");
const bare = join(repo, "build/bench_bare_window");
const runs = Number(process.env.RUNS ?? 9);

const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"])
  .toString().trim().split(/\s+/);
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

function once(binary) {
  return new Promise((done, fail) => {
    const home = mkdtempSync(join(tmpdir(), "tavrilon-bench-"));
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], {
      env: {
        ...process.env,
        TAVRILON_REPORT_FIRST_PAINT: "1",
        XDG_DATA_HOME: join(home, "data"),
        XDG_CACHE_HOME: join(home, "cache"),
      },
      stdio: ["ignore", "pipe", "ignore"],
    });
    const timer = setTimeout(() => (child.kill("SIGKILL"), fail(new Error(`${binary}: no paint`))), 30000);
    child.stdout.on("data", (d) => {
      if (!String(d).includes("first-paint")) return;
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      // Let the helpers settle to what they hold once the page is up.
      setTimeout(() => {
        const pids = tree(child.pid);
        const peak = statusField(child.pid, "VmHWM");
        const total = pids.reduce((sum, pid) => sum + statusField(pid, "VmRSS"), 0);
        clearTimeout(timer);
        child.kill("SIGTERM");
        child.on("exit", () => {
          rmSync(home, { recursive: true, force: true });
          done({ ms, peak, total });
        });
      }, 500);
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { host: [], bare: [] };
await once(bare); // warm the page cache for both
await once(host);
for (let i = 0; i < runs; i++) {
  results.bare.push(await once(bare));
  results.host.push(await once(host));
}
const summary = (name) => ({
  ms: median(results[name].map((r) => r.ms)),
  peak: median(results[name].map((r) => r.peak)),
  total: median(results[name].map((r) => r.total)),
});
const h = summary("host"), b = summary("bare");
const mb = (kb) => (kb / 1024).toFixed(1) + " MB";
console.log(`start-up to first paint, median of ${runs}:`);
console.log(`  host        ${h.ms.toFixed(0)} ms   peak RSS ${mb(h.peak)}   with WebKit helpers ${mb(h.total)}`);
console.log(`  bare window ${b.ms.toFixed(0)} ms   peak RSS ${mb(b.peak)}   with WebKit helpers ${mb(b.total)}`);
console.log(`  ratio host/bare: time ${(h.ms / b.ms).toFixed(2)}x, total memory ${(h.total / b.total).toFixed(2)}x`);
