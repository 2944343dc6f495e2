import { useEffect, useRef, useSyncExternalStore, type RefObject } from "react";
import { canScale, scaledCopy } from "../theme/scaledCopy.ts";

/*
 * The gallery draws each work's thumbnail from a copy scaled down to its card
 * on a worker thread: scaling 200 thumbnails while painting them held the
 * page's thread up for 50-90 ms at each step of a scroll. A copy is made when
 * its card comes near the visible part of the list; until then the card shows
 * its empty box. Where no copy can be made, the thumbnail itself is drawn.
 * While the list scrolls no copy is started: fetching and scaling them took
 * the cores the scroll's frames were painted on.
 */

type Copy = { state: "making" } | { state: "made"; url: string } | { state: "failed" };

/** Copies no card shows that are kept for a card shown again, oldest first beyond this go. */
export const KEEP_UNUSED = 48;

const copies = new Map<string, { copy: Copy; users: number }>();
// Addresses whose copy no card shows, oldest first.
const unused: string[] = [];
const listeners = new Set<() => void>();
const changed = () => {
  for (const listener of listeners) listener();
};
// A copy is shown in the next frame that does not scroll: a frame that
// scrolls repaints the list anyway, and one more card in it made it long.
const toShow: (() => void)[] = [];
let frameAsked = false;
// Scroll events come in a frame's update before its animation callbacks.
let scrolledThisFrame = false;
let lastScroll = -Infinity;

/** Copies asked for while the list scrolls are started once it has been still this long. */
export const STILL_MS = 150;
const asksWaiting: (() => void)[] = [];
let stillTimer: ReturnType<typeof setTimeout> | undefined;
const stillFor = () => performance.now() - lastScroll;
// While the list still adds cards, each batch lays the list out; a copy
// shown in the same frame made it twice as long. They wait for the last.
let listDrawing = false;
function whenStill(ask: () => void) {
  if (!listDrawing && stillFor() >= STILL_MS && asksWaiting.length === 0) return ask();
  asksWaiting.push(ask);
  if (!listDrawing) stillTimer ??= setTimeout(askWaiting, STILL_MS - stillFor());
}
function askWaiting() {
  if (listDrawing) return;
  if (stillFor() < STILL_MS) {
    stillTimer = setTimeout(askWaiting, STILL_MS - stillFor());
    return;
  }
  stillTimer = undefined;
  for (const ask of asksWaiting.splice(0)) ask();
}

/** Whether the list is still adding cards: copies are started once it has added the last. */
export function setListDrawing(drawing: boolean): void {
  if (drawing === listDrawing) return;
  listDrawing = drawing;
  if (drawing) {
    clearTimeout(stillTimer);
    stillTimer = undefined;
  } else if (asksWaiting.length > 0) askWaiting();
}
// The worker makes one copy at a time, the next once the last is shown and
// its frame painted: making them back to back took a core that the frames
// showing them were painted on, and showing several in one frame (a
// screenful after a scroll) made it longer than a frame that scrolls.
// `round` drops what waits (another account).
const toMake: (() => Promise<void>)[] = [];
let makingOne = false;
let round = 0;
function oneAtATime(make: () => Promise<void>) {
  toMake.push(make);
  if (!makingOne) makeNext();
}
function makeNext() {
  const make = toMake.shift();
  makingOne = make !== undefined;
  if (!make) return;
  const mine = round;
  void make().then(() =>
    setTimeout(() => {
      if (mine === round) makeNext();
    }, 0),
  );
}
function showSoon(show: () => void) {
  if (typeof requestAnimationFrame === "undefined") {
    show();
    return changed();
  }
  toShow.push(show);
  if (frameAsked) return;
  frameAsked = true;
  const frame = () => {
    if (scrolledThisFrame) {
      scrolledThisFrame = false;
      requestAnimationFrame(frame);
      return;
    }
    for (const next of toShow.splice(0)) next();
    changed();
    frameAsked = false;
  };
  requestAnimationFrame(frame);
}
if (typeof document !== "undefined")
  document.addEventListener(
    "scroll",
    () => {
      scrolledThisFrame = true;
      lastScroll = performance.now();
    },
    { capture: true, passive: true },
  );

function free(address: string) {
  const found = copies.get(address);
  copies.delete(address);
  if (found?.copy.state === "made") URL.revokeObjectURL(found.copy.url);
}

/**
 * A card shows the thumbnail at `address` in a box of `width` by `height`
 * device pixels: its copy is made unless there is one. The returned call
 * says the card no longer shows it.
 */
export function holdCopy(address: string, width: number, height: number): () => void {
  let found = copies.get(address);
  if (found) {
    const at = unused.indexOf(address);
    if (at >= 0) unused.splice(at, 1);
  } else {
    found = { copy: canScale() ? { state: "making" } : { state: "failed" }, users: 0 };
    copies.set(address, found);
    if (canScale()) {
      const mine = found;
      // Freed meanwhile: no card will show it.
      const gone = () => copies.get(address) !== mine;
      whenStill(() =>
        oneAtATime(() => {
          if (gone()) return Promise.resolve();
          return scaledCopy(address, width, height, "image/jpeg").then(
            (small) =>
              new Promise<void>((shown) =>
                showSoon(() => {
                  if (!gone()) mine.copy = small ? { state: "made", url: URL.createObjectURL(small) } : { state: "failed" };
                  shown();
                }),
              ),
          );
        }),
      );
    }
  }
  found.users += 1;
  const entry = found;
  let released = false;
  return () => {
    if (released || copies.get(address) !== entry) return;
    released = true;
    entry.users -= 1;
    if (entry.users > 0) return;
    unused.push(address);
    while (unused.length > KEEP_UNUSED) free(unused.shift()!);
  };
}

/** Frees every copy: another account signed in. */
export function forgetGalleryThumbnails(): void {
  for (const address of [...copies.keys()]) free(address);
  unused.length = 0;
  toMake.length = 0;
  makingOne = false;
  round += 1;
  changed();
}

/** What to draw for the thumbnail at `address`: its copy, the thumbnail itself, or nothing yet. */
export function thumbnailShown(address: string): string | null {
  const copy = copies.get(address)?.copy;
  if (!copy) return null;
  if (copy.state === "made") return copy.url;
  return copy.state === "failed" ? address : null;
}

const near = new Map<Element, (box: DOMRectReadOnly) => void>();
let watcher: IntersectionObserver | null = null;

// One observer for every card: a card within a screen of the visible part
// asks for its copy, once.
function watch(element: Element, onNear: (box: DOMRectReadOnly) => void): () => void {
  watcher ??= new IntersectionObserver(
    (seen) => {
      for (const e of seen) {
        if (!e.isIntersecting) continue;
        const call = near.get(e.target);
        near.delete(e.target);
        watcher?.unobserve(e.target);
        call?.(e.boundingClientRect);
      }
    },
    { rootMargin: "100% 0px" },
  );
  near.set(element, onNear);
  watcher.observe(element);
  return () => {
    near.delete(element);
    watcher?.unobserve(element);
  };
}

/**
 * The image a card draws in `box` for the thumbnail at `address`: none
 * until its copy is made (or the card comes near the visible part of the list).
 */
export function useGalleryThumbnail(address: string, box: RefObject<HTMLElement | null>): string | null {
  const release = useRef<(() => void) | null>(null);
  const direct = !address || !canScale() || typeof IntersectionObserver === "undefined";
  useEffect(() => {
    const element = box.current;
    if (direct || !element) return;
    const stop = watch(element, (rect) => {
      const scale = window.devicePixelRatio || 1;
      release.current = holdCopy(address, Math.ceil(rect.width * scale), Math.ceil(rect.height * scale));
      changed();
    });
    return () => {
      stop();
      release.current?.();
      release.current = null;
    };
  }, [address, box, direct]);
  const shown = useSyncExternalStore(
    (listener) => (listeners.add(listener), () => listeners.delete(listener)),
    () => (direct ? address : thumbnailShown(address)),
  );
  return shown;
}
