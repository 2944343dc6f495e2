import { act, cleanup, render } from "@testing-library/react";
import { createElement, useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { FakeScaleWorker } from "../theme/fakeScaleWorker.ts";
import {
  forgetGalleryThumbnails,
  holdCopy,
  KEEP_UNUSED,
  setListDrawing,
  STILL_MS,
  thumbnailShown,
  useGalleryThumbnail,
} from "./galleryThumbnails.ts";

let objectUrls = 0;
const revoked: string[] = [];
beforeEach(() => {
  vi.stubGlobal("Worker", FakeScaleWorker);
  vi.stubGlobal("OffscreenCanvas", class {});
  vi.stubGlobal("requestAnimationFrame", (run: () => void) => setTimeout(run, 0));
  URL.createObjectURL = () => `blob:copy-${++objectUrls}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});
afterEach(() => {
  // Unmounted first: a card still mounted would be drawn again by what is
  // freed below, after the test, and its effects run once the page is gone.
  cleanup();
  forgetGalleryThumbnails();
  revoked.length = 0;
  vi.unstubAllGlobals();
});

const address = (n: number) => `https://cdn.test/${String(n)}.jpg`;
const turns = async (n: number) => {
  for (let turn = 0; turn < n; turn++) await new Promise((r) => setTimeout(r, 0));
};
// The ask goes out once the copy before it is shown; the answer settles a
// promise and is shown by the next frame.
const answered = (small: Blob | null, source?: string) =>
  act(async () => {
    await turns(2);
    FakeScaleWorker.latest().answer(small, source);
    await turns(2);
  });

describe("the gallery's thumbnail copies", () => {
  it("asks the worker for a copy the size of the card; nothing is drawn until it is made; one it cannot make draws the thumbnail itself", async () => {
    holdCopy(address(1), 160, 284);
    expect(FakeScaleWorker.latest().asks.at(-1)).toMatchObject({ source: address(1), width: 160, height: 284, type: "image/jpeg" });
    expect(thumbnailShown(address(1))).toBeNull();
    await answered(new Blob(["small"]), address(1));
    expect(thumbnailShown(address(1))).toMatch(/^blob:copy-/);

    holdCopy(address(2), 160, 284);
    await answered(null, address(2)); // fetch refused (no CORS), or not an image
    expect(thumbnailShown(address(2))).toBe(address(2));
  });

  it("keeps a copy while any card shows it and a few no card shows; frees the oldest beyond those, and all for another account", async () => {
    const releases = [];
    for (let n = 0; n <= KEEP_UNUSED; n++) {
      releases.push([holdCopy(address(n), 10, 10), holdCopy(address(n), 10, 10)]);
      await answered(new Blob([String(n)]), address(n));
    }
    const copies = releases.map((_, n) => thumbnailShown(address(n))!);
    const asks = FakeScaleWorker.latest().asks.length;

    releases[0]![0]!();
    releases[0]![0]!(); // a second call of the same release counts once
    expect(revoked).toEqual([]); // another card still shows it
    for (const [one, other] of releases) {
      one!();
      other!();
    }
    expect(revoked).toEqual([copies[0]]); // the oldest beyond the kept ones
    expect(thumbnailShown(address(0))).toBeNull();

    // Shown again: the kept copy, not a new one.
    holdCopy(address(1), 10, 10);
    expect(thumbnailShown(address(1))).toBe(copies[1]);
    expect(FakeScaleWorker.latest().asks.length).toBe(asks);

    forgetGalleryThumbnails();
    expect(revoked).toEqual(expect.arrayContaining(copies));
    expect(thumbnailShown(address(1))).toBeNull();
  });

  it("a copy made after it was freed is neither shown nor kept", async () => {
    holdCopy(address(7), 10, 10);
    forgetGalleryThumbnails();
    const urls = objectUrls;
    await answered(new Blob(["late"]), address(7));
    expect([objectUrls - urls, thumbnailShown(address(7))]).toEqual([0, null]);
  });

  it("copies are made one at a time, each shown in a frame that does not scroll, the next asked once it is", async () => {
    let frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => void frames.push(run));
    const frame = () =>
      act(() => {
        const now = frames;
        frames = [];
        for (const run of now) run();
      });
    const asked = () => FakeScaleWorker.latest().asks.map((a) => a.source).filter((source) => [901, 902, 903].map(address).includes(source as string));
    const shownNow = () => [901, 902, 903].filter((n) => thumbnailShown(address(n)) !== null);
    for (let n = 901; n <= 903; n++) holdCopy(address(n), 10, 10);
    expect(asked()).toEqual([address(901)]);
    await act(async () => {
      FakeScaleWorker.latest().answer(new Blob(["901"]), address(901));
      await turns(1);
    });
    // A frame that scrolls the list shows none.
    document.body.dispatchEvent(new Event("scroll"));
    await frame();
    expect([shownNow(), asked().length]).toEqual([[], 1]);
    await frame();
    expect(shownNow()).toEqual([901]);
    await act(() => turns(2)); // that frame painted: the next is asked
    expect(asked()).toEqual([address(901), address(902)]);
    await act(async () => {
      FakeScaleWorker.latest().answer(null, address(902)); // none made: the thumbnail itself
      await turns(1);
    });
    await frame();
    await act(() => turns(2));
    expect([shownNow(), asked()]).toEqual([[901, 902], [address(901), address(902), address(903)]]);
  });

  it("a card asks for its copy once it comes near the visible part of the list, at its size in device pixels", async () => {
    let near: (seen: { target: Element; isIntersecting: boolean; boundingClientRect: DOMRectReadOnly }[]) => void = () => {};
    const observed: Element[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: typeof near) {
          near = callback;
        }
        observe(element: Element) {
          observed.push(element);
        }
        unobserve() {}
      },
    );
    vi.stubGlobal("devicePixelRatio", 2);
    function Card() {
      const box = useRef<HTMLDivElement>(null);
      const src = useGalleryThumbnail(address(1000), box);
      return createElement("div", { ref: box, "data-src": src ?? "" });
    }
    const { container } = render(createElement(Card));
    const asked = () => FakeScaleWorker.made.flatMap((w) => w.asks).filter((a) => a.source === address(1000));
    expect(asked()).toEqual([]);
    act(() => near([{ target: observed.at(-1)!, isIntersecting: true, boundingClientRect: { width: 80, height: 142.2 } as DOMRectReadOnly }]));
    // The case before scrolled: the ask waits for the list to be still.
    await vi.waitFor(() => expect(asked()).toEqual([expect.objectContaining({ width: 160, height: 285 })]));
    await answered(new Blob(["small"]), address(1000));
    expect(container.querySelector("div")!.getAttribute("data-src")).toMatch(/^blob:copy-/);
  });

  it("starts no copy while the list scrolls: asks made then wait until it has been still for a while; one freed meanwhile is never asked", async () => {
    const asked = (n: number) => FakeScaleWorker.made.flatMap((w) => w.asks).filter((a) => a.source === address(n)).length;
    const scroll = () => document.body.dispatchEvent(new Event("scroll"));
    // On the fake clock: a loaded machine must not stretch a pause past the wait.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    onTestFinished(() => void vi.useRealTimers());
    const pause = (ms: number) => act(() => vi.advanceTimersByTime(ms));
    scroll();
    holdCopy(address(120), 10, 10);
    holdCopy(address(121), 10, 10);
    await pause(STILL_MS / 2);
    scroll();
    await pause(STILL_MS / 2);
    expect([asked(120), asked(121)]).toEqual([0, 0]);
    await pause(STILL_MS);
    expect([asked(120), asked(121)]).toEqual([1, 0]); // one at a time
    const answer = async (n: number) => {
      FakeScaleWorker.latest().answer(new Blob([String(n)]), address(n));
      for (let turn = 0; turn < 3; turn++) await act(() => vi.advanceTimersByTimeAsync(1));
    };
    await answer(120);
    expect(asked(121)).toBe(1);
    await answer(121);

    holdCopy(address(122), 10, 10); // still, none being made: asked at once
    expect(asked(122)).toBe(1);
    await answer(122);

    scroll();
    holdCopy(address(123), 10, 10);
    forgetGalleryThumbnails();
    await pause(STILL_MS * 1.5);
    expect(asked(123)).toBe(0);
  });

  it("starts no copy while the list still adds cards: the asks wait for the last batch, then go", async () => {
    const asked = (n: number) => FakeScaleWorker.made.flatMap((w) => w.asks).filter((a) => a.source === address(n)).length;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    onTestFinished(() => {
      setListDrawing(false);
      vi.useRealTimers();
    });
    await act(() => vi.advanceTimersByTime(STILL_MS)); // no scroll of an earlier case counts
    setListDrawing(true);
    holdCopy(address(130), 10, 10);
    await act(() => vi.advanceTimersByTime(STILL_MS * 3));
    expect(asked(130)).toBe(0);
    setListDrawing(false);
    expect(asked(130)).toBe(1);
    FakeScaleWorker.latest().answer(new Blob(["130"]), address(130));
    for (let turn = 0; turn < 3; turn++) await act(() => vi.advanceTimersByTimeAsync(1));
    holdCopy(address(131), 10, 10);
    expect(asked(131)).toBe(1);
  });
});
