import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { forgetThumbnails, makeThumbnail, useThumbnail } from "./previewThumbnail.ts";

// The engine's worker and canvas are not in the test document: a worker here
// answers when the case says so.
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: Blob | null }) => void) | null = null;
  onerror: (() => void) | null = null;
  asked: unknown;
  terminated = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(ask: unknown) {
    this.asked = ask;
  }
  terminate() {
    this.terminated = true;
  }
}

let objectUrls = 0;
const revoked: string[] = [];
beforeEach(() => {
  FakeWorker.made = [];
  vi.stubGlobal("Worker", FakeWorker);
  vi.stubGlobal("OffscreenCanvas", class {});
  URL.createObjectURL = () => `blob:small-${++objectUrls}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});
afterEach(() => vi.unstubAllGlobals());

const photo = (name: string) => new File(["\x89PNG"], name, { type: "image/png" });

it("draws nothing while the small copy is made, then the copy; a photo it cannot scale is drawn itself", () => {
  const hook = renderHook(({ preview }) => useThumbnail(preview), { initialProps: { preview: "data:a" } });
  expect(hook.result.current).toBe("data:a"); // never asked for: the photo itself

  makeThumbnail(photo("a.png"), "data:a");
  hook.rerender({ preview: "data:a" });
  expect(hook.result.current).toBeNull();
  const worker = FakeWorker.made[0]!;
  expect(worker.asked).toMatchObject({ file: expect.any(File), side: 56 });
  act(() => worker.onmessage?.({ data: new Blob(["small"]) }));
  expect(hook.result.current).toMatch(/^blob:small-/);
  expect(worker.terminated).toBe(true);

  makeThumbnail(photo("b.png"), "data:b");
  hook.rerender({ preview: "data:b" });
  act(() => FakeWorker.made[1]!.onerror?.());
  expect(hook.result.current).toBe("data:b");
});

it("keeps the copies of the two latest photos (the one shown and the one a cancel puts back), frees older ones, and all for another account", () => {
  const urls: string[] = [];
  for (const name of ["p", "q", "r"]) {
    makeThumbnail(photo(name), `data:${name}`);
    act(() => FakeWorker.made.at(-1)!.onmessage?.({ data: new Blob([name]) }));
    urls.push(renderHook(() => useThumbnail(`data:${name}`)).result.current!);
  }
  expect(revoked).toContain(urls[0]);
  expect(revoked).not.toContain(urls[1]);
  expect(renderHook(() => useThumbnail("data:q")).result.current).toBe(urls[1]);
  expect(renderHook(() => useThumbnail("data:p")).result.current).toBe("data:p");

  // A copy finished after its photo was dropped is freed at once.
  makeThumbnail(photo("s"), "data:s");
  makeThumbnail(photo("t"), "data:t");
  makeThumbnail(photo("u"), "data:u");
  const late = FakeWorker.made.at(-3)!;
  act(() => late.onmessage?.({ data: new Blob(["s"]) }));
  expect(revoked.at(-1)).toMatch(/^blob:small-/);
  expect(renderHook(() => useThumbnail("data:s")).result.current).toBe("data:s");

  // Another account: nothing of the former one's photos stays reachable.
  const kept = renderHook(() => useThumbnail("data:u")).result.current!;
  act(() => FakeWorker.made.at(-1)!.onmessage?.({ data: new Blob(["u"]) }));
  const madeU = renderHook(() => useThumbnail("data:u")).result.current!;
  expect(kept).toBeNull();
  act(() => forgetThumbnails());
  expect(revoked).toContain(madeU);
  expect(renderHook(() => useThumbnail("data:u")).result.current).toBe("data:u");
});

it("makes a new copy when the same photo is chosen again, and frees the former one", () => {
  makeThumbnail(photo("v.png"), "data:v");
  act(() => FakeWorker.made.at(-1)!.onmessage?.({ data: new Blob(["v"]) }));
  const first = renderHook(() => useThumbnail("data:v")).result.current!;
  // The same photo read again: an equal data URL that is another string.
  makeThumbnail(photo("v.png"), ["data:", "v"].join(""));
  expect(revoked).toContain(first);
  expect(renderHook(() => useThumbnail("data:v")).result.current).toBeNull();
  act(() => FakeWorker.made.at(-1)!.onmessage?.({ data: new Blob(["v"]) }));
  expect(renderHook(() => useThumbnail("data:v")).result.current).toMatch(/^blob:small-/);
});
