import { beforeEach, describe, expect, it } from "vitest";
import { useReachability, watchReachability } from "./reachability.ts";

import { deferred, type Deferred } from "./deferred.ts";

const network = { isAxiosError: true, code: "ERR_NETWORK", message: "Network Error" };
const outcomes: [name: string, settle: (p: Deferred) => void, unreachable: boolean][] = [
  ["an answer", (p) => p.resolve({}), false],
  ["no answer at all", (p) => p.reject(network), true],
  ["a refusal with a status", (p) => p.reject({ isAxiosError: true, response: { status: 503, data: {} } }), false],
  // Neither tells whether the service is there: the last word stands.
  ["an abandoned request", (p) => p.reject({ isAxiosError: true, code: "ERR_CANCELED", message: "canceled" }), null as never],
  ["a time-out", (p) => p.reject({ isAxiosError: true, code: "ECONNABORTED", message: "timeout of 180000ms exceeded" }), null as never],
  ["the interface's own error", (p) => p.reject(new Error("服务端返回的数据格式有误")), null as never],
];

beforeEach(() => useReachability.setState({ unreachable: false }));

describe("reachability", () => {
  it.each(outcomes)("after %s", async (_name, settle, unreachable) => {
    for (const before of [false, true]) {
      useReachability.setState({ unreachable: before });
      const pending = deferred();
      const send = (_path: string) => pending.promise;
      const sender = watchReachability({ get: send, post: send, patch: send });
      const sent = sender.post("/x").catch(() => {});
      settle(pending);
      await sent;
      expect([before, useReachability.getState().unreachable]).toEqual([before, unreachable ?? before]);
    }
  });

  it("hands answers and failures on unchanged", async () => {
    const sender = watchReachability({
      get: () => Promise.resolve({ ok: 1 }),
      post: () => Promise.reject(network),
      patch: () => Promise.resolve(null),
    });
    expect(await sender.get()).toEqual({ ok: 1 });
    expect(await sender.post().catch((f: unknown) => f)).toBe(network);
  });
});
