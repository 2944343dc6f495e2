// Saving a finished work: a 200 MiB file from a local HTTP server (as the
// local service serves its videos) saved with the host's own code
// (build/save_bench: streamed into a temporary file in the folder, size
// checked, moved into place) against `curl -o` writing the same
// file into the same folder, in the same run; and the saver's peak resident
// memory for that file against a file a tenth its size (it must not grow
// with the file).
import { execFile, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, createReadStream, mkdirSync, mkdtempSync, openSync, rmSync, statSync, writeSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const driver = process.env.SAVE_BENCH ?? join(repo, "build/save_bench");
const SIZE = Number(process.env.BENCH_SAVE_MB ?? 200) * 1024 * 1024;
// Each round runs both; which one goes first alternates, so that neither
// always meets a cold or a warm page cache.
const ROUNDS = Math.max(Number(process.env.BENCH_ROUNDS ?? 6), 2);

const work = mkdtempSync(join(tmpdir(), "tavrilon-bench-save-"));
const source = join(work, "source");
const small = join(work, "small");
const fill = (path, bytes) => {
  const fd = openSync(path, "w");
  for (let written = 0; written < bytes; written += 1 << 20) writeSync(fd, randomBytes(Math.min(1 << 20, bytes - written)));
  closeSync(fd);
  return statSync(path).size;
};
const size = fill(source, SIZE);
const smallSize = fill(small, Math.max(1 << 20, Math.floor(SIZE / 10)));
const out = join(work, "saved");
mkdirSync(out);

const server = http.createServer((req, res) => {
  const path = req.url === "/small.mp4" ? small : source;
  res.setHeader("content-type", "video/mp4");
  res.setHeader("content-length", String(statSync(path).size));
  createReadStream(path, { highWaterMark: 1 << 20 }).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

const run = (cmd, args) =>
  new Promise((done, fail) => {
    const started = process.hrtime.bigint();
    execFile(cmd, args, { maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      if (error) return fail(new Error(`${cmd}: ${stderr || error.message}`));
      done({ ms: Number(process.hrtime.bigint() - started) / 1e6, stdout });
    });
  });
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

const saver = { first: [], second: [] };
const reference = { first: [], second: [] };
let rssKb = 0;
// Each run saves under a new name, as a seller saving another work does
// (replacing a file adds a flush to the disk first, which curl -o never does).
// The last run's file goes to the disk first, untimed, so that no run is
// held up writing back the one before it.
const settle = () => execFileSync("sync");
const runSaver = async (name = "video.mp4", path = "/video.mp4", want = size) => {
  settle();
  const s = await run(driver, [base + path, out, name]);
  const report = JSON.parse(s.stdout);
  if (report.bytes !== want) throw new Error(`the saver got ${report.bytes} of ${want} bytes`);
  if (statSync(join(out, name)).size !== want) throw new Error("the saved file has another size");
  rmSync(join(out, name));
  return { ms: s.ms, rssKb: report.peakRssKb };
};
const runReference = async () => {
  settle();
  const ms = (await run("curl", ["-sS", "--fail", "-o", join(out, "curl.mp4"), `${base}/video.mp4`])).ms;
  rmSync(join(out, "curl.mp4"));
  return ms;
};
let smallRssKb = 0;
try {
  for (let round = 0; round < ROUNDS; round++) {
    if (round % 2 === 0) {
      const s = await runSaver();
      saver.first.push(s.ms);
      rssKb = Math.max(rssKb, s.rssKb);
      reference.second.push(await runReference());
    } else {
      reference.first.push(await runReference());
      const s = await runSaver();
      saver.second.push(s.ms);
      rssKb = Math.max(rssKb, s.rssKb);
    }
  }
  for (let i = 0; i < 2; i++) smallRssKb = Math.max(smallRssKb, (await runSaver("small.mp4", "/small.mp4", smallSize)).rssKb);
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
const mb = size / 1048576;
const speed = (ms) => `${ms.toFixed(0)} ms (${(mb / (ms / 1000)).toFixed(0)} MiB/s)`;
console.log(`save: ${mb.toFixed(0)} MiB over loopback HTTP into ${tmpdir()}, ${ROUNDS} rounds, medians; the first of each round alternates`);
// Speed, not time: above 1 the saver is the faster; it must stay at 0.9 or more.
for (const [label, s, r] of [
  ["saver first    ", saver.first, reference.second],
  ["reference first", saver.second, reference.first],
  ["all rounds     ", [...saver.first, ...saver.second], [...reference.first, ...reference.second]],
]) {
  const ms = median(s);
  const mr = median(r);
  console.log(`  ${label}  host save ${speed(ms)}, curl -o ${speed(mr)}: speed ratio ${(mr / ms).toFixed(2)}`);
}
console.log(`saver peak RSS: ${(rssKb / 1024).toFixed(1)} MiB for ${mb.toFixed(0)} MiB, ` +
  `${(smallRssKb / 1024).toFixed(1)} MiB for ${(smallSize / 1048576).toFixed(0)} MiB: ` +
  `ratio ${(rssKb / smallRssKb).toFixed(2)} for a file ${(size / smallSize).toFixed(0)}x the size`);
