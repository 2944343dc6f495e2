// The page side of the bridge as the host installs it (src/core/bridge/bridge.js),
// run against a message handler that appears late.
import { beforeAll, describe, expect, it } from "vitest";
import source from "../../../src/core/bridge/bridge.js?raw";
import type { HostBridge } from "./host";

const KEY = "k".repeat(64);
type Sent = { command: string; arguments: unknown; success: number; failure: number; key: string; options?: unknown };
const sent: Sent[] = [];
let bridge: HostBridge;
let deliver: (id: number, payload: unknown) => void;

const settle = (ms: number) => new Promise((r) => setTimeout(r, ms));

beforeAll(() => {
  const script = source
    .replace("@KEY@", JSON.stringify(KEY))
    .replace("@ORIGIN@", JSON.stringify(`${location.protocol}//${location.host}`))
    .replace("@HANDLER@", JSON.stringify("tavrilonBridge"))
    .replace("@DELIVER@", JSON.stringify("__HOST_DELIVER__"))
    .replace("@WEBVIEW2@", "false");
  new Function(script)();
  bridge = window.__HOST_BRIDGE__ as HostBridge;
  deliver = (window as unknown as Record<string, typeof deliver>).__HOST_DELIVER__ as typeof deliver;
});

function installTransport() {
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { tavrilonBridge: { postMessage: (text: string) => sent.push(JSON.parse(text) as Sent) } },
  };
}

describe("bridge script", () => {
  it("queues requests until the transport exists, then sends them in order", async () => {
    const first = bridge.invoke("plugin:a|one", { n: 1 });
    const second = bridge.invoke("plugin:a|two");
    await settle(120);
    expect(sent).toEqual([]);
    installTransport();
    await settle(120);
    expect(sent.map((r) => [r.command, r.arguments, r.key])).toEqual([
      ["plugin:a|one", { n: 1 }, KEY],
      ["plugin:a|two", {}, KEY],
    ]);
    for (const r of sent) {
      expect(r.success).not.toBe(r.failure);
      for (const id of [r.success, r.failure]) expect(Number.isInteger(id) && id >= 0 && id < 2 ** 32).toBe(true);
      expect("options" in r).toBe(false);
    }
    deliver(sent[0]!.success, { ok: 1 });
    deliver(sent[1]!.failure, "Command two not found");
    await expect(first).resolves.toEqual({ ok: 1 });
    await expect(second).rejects.toBe("Command two not found");
  });

  it("drops the other callback once a request is answered", async () => {
    sent.length = 0;
    const seen: unknown[] = [];
    const p = bridge.invoke("plugin:a|three").then((v) => seen.push(["ok", v]), (e) => seen.push(["fail", e]));
    const r = sent[0]!;
    deliver(r.failure, "first");
    deliver(r.success, "late");
    deliver(r.failure, "again");
    await p;
    expect(seen).toEqual([["fail", "first"]]);
  });

  it("replaces objects with __HOST_TO_IPC__ inside arrays and plain objects", async () => {
    sent.length = 0;
    const ref = { __HOST_TO_IPC__: () => "__CHANNEL__:9", toJSON: () => "wrong" };
    void bridge.invoke("plugin:a|four", { a: [ref, 1], b: { c: { __HOST_TO_IPC__: () => 5 } }, d: new Date(0) });
    expect(sent[0]!.arguments).toEqual({ a: ["__CHANNEL__:9", 1], b: { c: 5 }, d: "1970-01-01T00:00:00.000Z" });
  });

  it("keeps callbacks until unregistered, or for one call with once", () => {
    const calls: unknown[] = [];
    const many = bridge.registerCallback((v) => calls.push(["many", v]));
    const one = bridge.registerCallback((v) => calls.push(["one", v]), true);
    for (const v of [1, 2]) {
      deliver(many, v);
      deliver(one, v);
    }
    bridge.unregisterCallback(many);
    deliver(many, 3);
    expect(calls).toEqual([["many", 1], ["one", 1], ["many", 2]]);
  });

  it("cannot be replaced and does not show the key", () => {
    const before = window.__HOST_BRIDGE__;
    expect(() => {
      "use strict";
      (window as unknown as Record<string, unknown>).__HOST_BRIDGE__ = {};
    }).toThrow();
    expect(() => delete (window as unknown as Record<string, unknown>).__HOST_BRIDGE__).toThrow();
    expect(window.__HOST_BRIDGE__).toBe(before);
    expect(Object.isFrozen(before)).toBe(true);
    expect([bridge.windowLabel, bridge.webviewLabel]).toEqual(["main", "main"]);
    const text = [bridge.invoke, bridge.registerCallback, bridge.unregisterCallback, deliver].map(String).join("");
    expect(text).not.toContain(KEY);
  });
});
