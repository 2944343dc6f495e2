// Update download cost: a 200 MB installer over loopback HTTPS, fetched and
// verified by the updater's own code (build/update_bench) against `curl`
// fetching the same file plus `minisign -V`, in the same run; and the peak
// resident memory of the updater's process against the file size (the
// installer is held whole in memory before the signature check).
// Needs the test feed's CA and key: `make update-test-build` makes them.
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { createReadStream, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync, closeSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const feed = join(repo, "build-update/feed");
// UPDATE_BENCH names another build's driver (e.g. build-upd/update_bench).
const driver = process.env.UPDATE_BENCH ?? join(repo, "build/update_bench");
const SIZE = Number(process.env.BENCH_UPDATE_MB ?? 200) * 1024 * 1024;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

const work = mkdtempSync(join(tmpdir(), "tavrilon-bench-update-"));
const file = join(work, "installer.run");
const fd = openSync(file, "w");
writeSync(fd, "#!/bin/sh\nexit 0\n");
for (let written = 0; written < SIZE; written += 1 << 20) writeSync(fd, randomBytes(1 << 20));
closeSync(fd);
// Signed as the release tool signs, so the updater's version check runs too.
const version = "0.1.7";
execFileSync("minisign", ["-S", "-s", join(feed, "minisign.key"), "-m", file,
  "-t", `tavrilon ${version} linux-x86_64 installer.run`], { stdio: "ignore" });
const signature = readFileSync(`${file}.minisig`).toString("base64");
const pubkey = readFileSync(join(feed, "minisign.pub")).toString("base64");
const size = statSync(file).size;

const server = https.createServer(
  { cert: readFileSync(join(feed, "server.pem")), key: readFileSync(join(feed, "server.key")) },
  (req, res) => {
    res.setHeader("content-length", String(size));
    createReadStream(file).pipe(res);
  },
);
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `https://127.0.0.1:${server.address().port}/installer.run`;

// Both run as child processes while this process serves the file.
const run = (cmd, args) =>
  new Promise((done, fail) => {
    const started = process.hrtime.bigint();
    import("node:child_process").then(({ execFile }) =>
      execFile(cmd, args, { maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
        if (error) return fail(new Error(`${cmd}: ${stderr || error.message}`));
        done({ ms: Number(process.hrtime.bigint() - started) / 1e6, stdout });
      }),
    );
  });
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

const updater = [];
const reference = [];
let rssKb = 0;
const fetched = join(work, "fetched.run");
try {
  for (let round = 0; round < ROUNDS; round++) {
    const u = await run(driver, [url, pubkey, signature, join(feed, "ca.pem"), version]);
    const report = JSON.parse(u.stdout);
    if (report.bytes !== size) throw new Error(`the updater got ${report.bytes} of ${size} bytes`);
    updater.push(u.ms);
    rssKb = Math.max(rssKb, report.peakRssKb);
    const c = await run("sh", ["-c",
      `curl -sS --fail --cacert "${join(feed, "ca.pem")}" -o "${fetched}" "${url}" && ` +
      `printf '%s' "${signature}" | base64 -d > "${fetched}.minisig" && ` +
      `minisign -Vq -p "${join(feed, "minisign.pub")}" -m "${fetched}"`]);
    reference.push(c.ms);
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
const mb = size / 1048576;
const u = median(updater);
const r = median(reference);
console.log(`installer: ${mb.toFixed(0)} MiB over loopback HTTPS, ${ROUNDS} rounds, medians`);
console.log(`updater download + verify:   ${u.toFixed(0)} ms (${(mb / (u / 1000)).toFixed(0)} MiB/s)`);
console.log(`curl + minisign -V:          ${r.toFixed(0)} ms (${(mb / (r / 1000)).toFixed(0)} MiB/s)`);
// Speed, not time: above 1 the updater is the faster; it must stay at 0.9 or more.
console.log(`speed ratio updater / reference: ${(r / u).toFixed(2)} (time ratio ${(u / r).toFixed(2)})`);
console.log(`updater peak RSS: ${(rssKb / 1024).toFixed(0)} MiB for a ${mb.toFixed(0)} MiB file = ` +
  `${(rssKb / 1024 / mb).toFixed(2)} x the file size`);
