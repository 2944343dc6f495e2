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
// UPDATE_FEED names another folder with the feed's CA and key.
const feed = process.env.UPDATE_FEED ?? join(repo, "build-update/feed");
// UPDATE_BENCH names another build's driver (e.g. build-upd/update_bench).
const driver = process.env.UPDATE_BENCH ?? join(repo, "build/update_bench");
const SIZE = Number(process.env.BENCH_UPDATE_MB ?? 200) * 1024 * 1024;
// Each round runs both; which one goes first alternates, so that neither
// always meets a cold or a warm page cache. At least one round of each order.
const ROUNDS = Math.max(Number(process.env.BENCH_ROUNDS ?? 6), 2);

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

// Times by which one went first in its round.
const updater = { first: [], second: [] };
const reference = { first: [], second: [] };
let rssKb = 0;
const fetched = join(work, "fetched.run");
const runUpdater = async () => {
  const u = await run(driver, [url, pubkey, signature, join(feed, "ca.pem"), version]);
  const report = JSON.parse(u.stdout);
  if (report.bytes !== size) throw new Error(`the updater got ${report.bytes} of ${size} bytes`);
  rssKb = Math.max(rssKb, report.peakRssKb);
  return u.ms;
};
const runReference = async () =>
  (await run("sh", ["-c",
    `curl -sS --fail --cacert "${join(feed, "ca.pem")}" -o "${fetched}" "${url}" && ` +
    `printf '%s' "${signature}" | base64 -d > "${fetched}.minisig" && ` +
    `minisign -Vq -p "${join(feed, "minisign.pub")}" -m "${fetched}"`])).ms;
try {
  for (let round = 0; round < ROUNDS; round++) {
    if (round % 2 === 0) {
      updater.first.push(await runUpdater());
      reference.second.push(await runReference());
    } else {
      reference.first.push(await runReference());
      updater.second.push(await runUpdater());
    }
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}
const mb = size / 1048576;
const speed = (ms) => `${ms.toFixed(0)} ms (${(mb / (ms / 1000)).toFixed(0)} MiB/s)`;
console.log(`installer: ${mb.toFixed(0)} MiB over loopback HTTPS, ${ROUNDS} rounds, medians; the first of each round alternates`);
// Speed, not time: above 1 the updater is the faster; it must stay at 0.9 or more.
for (const [label, u, r] of [
  ["updater first  ", updater.first, reference.second],
  ["reference first", updater.second, reference.first],
  ["all rounds     ", [...updater.first, ...updater.second], [...reference.first, ...reference.second]],
]) {
  const mu = median(u);
  const mr = median(r);
  console.log(`  ${label}  updater download + verify ${speed(mu)}, curl + minisign -V ${speed(mr)}: ` +
    `speed ratio ${(mr / mu).toFixed(2)}`);
}
console.log(`updater peak RSS: ${(rssKb / 1024).toFixed(0)} MiB for a ${mb.toFixed(0)} MiB file = ` +
  `${(rssKb / 1024 / mb).toFixed(2)} x the file size`);
