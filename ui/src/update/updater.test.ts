import { afterEach, describe, expect, it } from "vitest";
import { check, headerPairs, restart } from "./updater.ts";
import { fakeHost, updateSummary as summary } from "../bridge/fakeHost.ts";

afterEach(() => {
  delete window.__HOST_BRIDGE__;
});

describe("updater client", () => {
  it("sends only the options given, headers as sorted lower-case pairs", async () => {
    const host = fakeHost(() => Promise.resolve(null));
    expect(await check()).toBeNull();
    await check({ headers: { "X-B": "2", "x-a": "1" }, timeout: 500, allowDowngrades: true });
    const repeated = new Headers();
    repeated.append("X-Tag", "a");
    repeated.append("x-tag", "b");
    await check({ headers: repeated, target: "linux-x86_64" });
    expect(host.sent).toEqual([
      ["plugin:updater|check", {}],
      ["plugin:updater|check", { headers: [["x-a", "1"], ["x-b", "2"]], timeout: 500, allowDowngrades: true }],
      ["plugin:updater|check", { headers: [["x-tag", "a, b"]], target: "linux-x86_64" }],
    ]);
    expect(headerPairs([["Z", "1"], ["a", "2"]])).toEqual([["a", "2"], ["z", "1"]]);
  });

  it("builds a handle and drives download, install and close", async () => {
    const host = fakeHost((command) =>
      Promise.resolve(command === "plugin:updater|check" ? summary : command === "plugin:updater|download" ? 99 : null),
    );
    const handle = await check();
    expect(handle).toMatchObject({ rid: 7, available: true, version: "0.1.7", currentVersion: "0.1.6", body: null });
    expect(handle?.downloadedBytes).toBeUndefined();

    await expect(handle!.install()).rejects.toThrow("Update.install called before Update.download");
    expect(host.sent).toHaveLength(1);

    const seen: unknown[] = [];
    await handle!.download((e) => seen.push(e), { timeout: 1000 });
    const [, downloadArgs] = host.sent[1]!;
    expect(downloadArgs).toMatchObject({ rid: 7, timeout: 1000 });
    expect(String(downloadArgs.onEvent)).toMatch(/^__CHANNEL__:\d+$/);
    host.emit(String(downloadArgs.onEvent), { event: "Finished" });
    expect(seen).toEqual([{ event: "Finished" }]);
    expect(handle!.downloadedBytes).toBe(99);

    await handle!.close();
    await handle!.install();
    expect(handle!.downloadedBytes).toBeUndefined();
    await handle!.downloadAndInstall();
    await restart();
    expect(host.sent.slice(2).map(([c, a]) => [c, c.endsWith("download_and_install") ? a.rid : a])).toEqual([
      ["plugin:resources|close", { rid: 99 }],
      ["plugin:resources|close", { rid: 7 }],
      ["plugin:updater|install", { updateRid: 7, bytesRid: 99 }],
      ["plugin:updater|download_and_install", 7],
      ["plugin:process|restart", {}],
    ]);
  });
});
