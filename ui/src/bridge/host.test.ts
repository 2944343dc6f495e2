import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost } from "./fakeHost";
import { HostChannel, HostResource, invokeHost, openWithSystem } from "./host";

describe("HostChannel", () => {
  let host: ReturnType<typeof fakeHost>;
  beforeEach(() => {
    host = fakeHost(() => Promise.resolve(null));
  });
  afterEach(() => {
    delete window.__HOST_BRIDGE__;
  });

  it.each([
    ["1, 0, end 2", [{ message: "b", index: 1 }, { message: "a", index: 0 }, { end: true, index: 2 }], 3],
    ["end first, then 0 and 1", [{ end: true, index: 2 }, { message: "a", index: 0 }, { message: "b", index: 1 }], 3],
    ["in order", [{ message: "a", index: 0 }, { message: "b", index: 1 }, { end: true, index: 2 }], 3],
  ])("hands messages over by index and lets go after the end (%s)", (_name, payloads, lastStep) => {
    const seen: unknown[] = [];
    const channel = new HostChannel((m) => seen.push(m));
    payloads.forEach((p, step) => {
      expect(host.callbacks.has(channel.id)).toBe(true);
      host.deliver(channel.id, p);
      if (step + 1 < lastStep) expect(host.callbacks.has(channel.id)).toBe(true);
    });
    expect(seen).toEqual(["a", "b"]);
    expect(host.callbacks.has(channel.id)).toBe(false);
    host.deliver(channel.id, { message: "late", index: 2 });
    expect(seen).toEqual(["a", "b"]);
  });

  it("keeps waiting for a gap and uses the current handler", () => {
    const channel = new HostChannel<number>();
    host.deliver(channel.id, { message: 2, index: 2 });
    host.deliver(channel.id, { end: true, index: 3 });
    const seen: number[] = [];
    channel.onmessage = (m) => seen.push(m);
    host.deliver(channel.id, { message: 0, index: 0 });
    expect(seen).toEqual([0]);
    expect(host.callbacks.has(channel.id)).toBe(true);
    host.deliver(channel.id, { message: 1, index: 1 });
    expect(seen).toEqual([0, 1, 2]);
    expect(host.callbacks.has(channel.id)).toBe(false);
  });

  it("travels as its reference", async () => {
    const channel = new HostChannel();
    expect(channel.__HOST_TO_IPC__()).toBe(`__CHANNEL__:${channel.id}`);
    await invokeHost("plugin:updater|download", { onEvent: channel });
    expect(host.sent).toEqual([["plugin:updater|download", { onEvent: `__CHANNEL__:${channel.id}` }]]);
  });
});

describe("host commands", () => {
  afterEach(() => {
    delete window.__HOST_BRIDGE__;
  });

  it("openWithSystem sends path (and never an unset with) and passes the host's failure on", async () => {
    const host = fakeHost((_c, args) =>
      String(args.path).startsWith("https://") ? Promise.resolve(null) : Promise.reject("regex failure"),
    );
    await expect(openWithSystem("https://example.com/v.mp4")).resolves.toBeUndefined();
    await expect(openWithSystem("file:///etc/hostname")).rejects.toBe("regex failure");
    expect(host.sent).toEqual([
      ["plugin:shell|open", { path: "https://example.com/v.mp4" }],
      ["plugin:shell|open", { path: "file:///etc/hostname" }],
    ]);
  });

  it("HostResource closes by rid and reports a bad id", async () => {
    const answer = vi.fn((_c: string, args: Record<string, unknown>) =>
      args.rid === 7 ? Promise.resolve(null) : Promise.reject(`The resource id ${String(args.rid)} is invalid.`),
    );
    const host = fakeHost(answer);
    const resource = new HostResource(7);
    expect(resource.rid).toBe(7);
    await expect(resource.close()).resolves.toBeUndefined();
    await expect(new HostResource(8).close()).rejects.toBe("The resource id 8 is invalid.");
    expect(host.sent[0]).toEqual(["plugin:resources|close", { rid: 7 }]);
  });

  it("fails with a text when there is no host", async () => {
    await expect(invokeHost("plugin:app|version")).rejects.toBe("the host bridge is not available");
  });
});
