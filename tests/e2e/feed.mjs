// A local HTTPS release feed for the update build (tests/e2e/update/prepare.sh):
// it offers 0.1.7 and streams a signed file of the given size, in pieces.
// Specs that use it set TAVRILON_HOST to `updateHost` before they load the
// harness.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

export const updateBuild = process.env.TAVRILON_UPDATE_BUILD ?? join(repo, "build-update");
export const updateHost = join(updateBuild, "tavrilon");
const feedDir = join(updateBuild, "feed");
const port = Number(process.env.UPDATE_FEED_PORT ?? 18443);

// `piece` bytes every `delay` ms; `size` bytes in all.
export async function startFeed({ size = 1 << 20, piece = 16 << 10, delay = 0 } = {}) {
  const work = mkdtempSync(join(tmpdir(), "tavrilon-feed-"));
  const file = join(work, "app.run");
  const body = Buffer.alloc(size, "#");
  body.write("#!/bin/sh\nexit 0\n");
  writeFileSync(file, body);
  execFileSync("minisign", ["-S", "-s", join(feedDir, "minisign.key"), "-m", file, "-t", "tavrilon 0.1.7 linux-x86_64 app.run"], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const signature = readFileSync(`${file}.minisig`).toString("base64");
  const base = `https://127.0.0.1:${port}`;
  const manifest = {
    version: "v0.1.7",
    notes: "test release",
    pub_date: "2026-12-14T08:00:00Z",
    platforms: { "linux-x86_64": { url: `${base}/app.run`, signature } },
  };
  const userAgents = [];
  const server = https.createServer(
    { cert: readFileSync(join(feedDir, "server.pem")), key: readFileSync(join(feedDir, "server.key")) },
    async (req, res) => {
      userAgents.push(req.headers["user-agent"]);
      if (req.url === "/latest.json") {
        res.setHeader("content-type", "application/json");
        return res.end(JSON.stringify(manifest));
      }
      if (req.url !== "/app.run") {
        res.statusCode = 404;
        return res.end();
      }
      res.setHeader("content-length", String(size));
      for (let at = 0; at < size && !res.destroyed; at += piece) {
        if (!res.write(body.subarray(at, at + piece)))
          await new Promise((r) => {
            const go = () => (res.off("drain", go), res.off("close", go), r());
            res.on("drain", go).on("close", go);
          });
        if (delay) await new Promise((r) => setTimeout(r, delay));
      }
      res.end();
    },
  );
  await new Promise((r) => server.listen(port, "127.0.0.1", r));
  return {
    userAgents,
    async close() {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
      rmSync(work, { recursive: true, force: true });
    },
  };
}
