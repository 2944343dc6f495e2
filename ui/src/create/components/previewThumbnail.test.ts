import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeScaleWorker } from "../../theme/fakeScaleWorker.ts";
import { forgetThumbnails, keepPhoto, makeCopy, photoShownAgain, useThumbnail } from "./previewThumbnail.ts";

let objectUrls = 0;
const revoked: string[] = [];
beforeEach(() => {
  vi.stubGlobal("Worker", FakeScaleWorker);
  vi.stubGlobal("OffscreenCanvas", class {});
  URL.createObjectURL = (blob: Blob) => `blob:${blob instanceof File ? blob.name : "small"}-${++objectUrls}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});
afterEach(() => {
  act(() => forgetThumbnails());
  vi.unstubAllGlobals();
});

const photo = (name: string) => new File(["\x89PNG"], name, { type: "image/png" });
const drawn = (preview: string) => renderHook(() => useThumbnail(preview)).result.current;

// The uploader asks for the copy once it has sent the file.
const keep = async (file: File) => {
  const preview = keepPhoto(file);
  makeCopy(preview);
  await act(async () => {});
  return preview;
};

// The worker's answer settles a chain of promises: the copy is there a few
// microtasks later, and drawn once the runtime has run its render.
const answered = (small: Blob | null, source?: File) =>
  act(async () => {
    FakeScaleWorker.latest().answer(small, source);
    await new Promise((r) => setTimeout(r, 0));
  });

it("shows the photo from a URL of the file, draws nothing while its copy is made, then the copy; without a copy the photo itself", async () => {
  const a = await keep(photo("a.png"));
  expect(a).toMatch(/^blob:a\.png-/);
  const hook = renderHook(({ preview }) => useThumbnail(preview), { initialProps: { preview: a } });
  expect(hook.result.current).toBeNull();
  expect(FakeScaleWorker.latest().asks.at(-1)).toMatchObject({ source: expect.any(File), width: 56, height: 56, type: "image/png" });
  await answered(new Blob(["small"]));
  expect(hook.result.current).toMatch(/^blob:small-/);

  const b = await keep(photo("b.png"));
  await answered(null);
  expect(drawn(b)).toBe(b);

  // A worker whose script fails answers every ask with no copy.
  const c = await keep(photo("c.png"));
  await act(async () => FakeScaleWorker.latest().onerror?.());
  expect(drawn(c)).toBe(c);
});

it("keeps the two latest photos, a cancel's photo counting as shown again; older ones' URLs and copies are freed, all for another account", async () => {
  const made = async (name: string) => {
    const preview = await keep(photo(name));
    await answered(new Blob([name]));
    return { preview, copy: drawn(preview)! };
  };
  const p = await made("p");
  const q = await made("q");
  photoShownAgain(p.preview); // q's upload was cancelled: p is shown again
  const r = await made("r"); // q goes, p stays to be put back by a cancel of r
  expect(revoked).toEqual(expect.arrayContaining([q.preview, q.copy]));
  expect(revoked).not.toContain(p.preview);
  expect([drawn(p.preview), drawn(r.preview)]).toEqual([p.copy, r.copy]);

  // A copy finished after its photo was dropped is freed at once.
  const late = photo("s");
  const s = await keep(late);
  keepPhoto(photo("t"));
  keepPhoto(photo("u"));
  expect(revoked).toContain(s);
  await answered(new Blob(["s"]), late);
  expect(revoked.at(-1)).toMatch(/^blob:small-/);
  expect(drawn(s)).toBe(s); // no longer kept: nothing of it is drawn from a copy

  act(() => forgetThumbnails());
  expect(revoked).toEqual(expect.arrayContaining([p.preview, p.copy, r.preview, r.copy]));
});
