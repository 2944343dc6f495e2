import { useSyncExternalStore } from "react";

/*
 * The image card draws a copy of the chosen photo scaled down on a worker
 * thread: drawing the data URL of a photo of up to 10 MiB decodes it on the
 * page's thread, which then stalls for longer than a frame. The copies are
 * kept for the two latest photos (the one shown, and the one a cancelled
 * upload puts back); any other photo is drawn from its data URL.
 */

type Entry = { state: "making" } | { state: "made"; url: string } | { state: "failed" };

const KEEP = 2;
const entries = new Map<string, Entry>();
const listeners = new Set<() => void>();

function settle(preview: string, entry: Entry) {
  if (!entries.has(preview)) {
    if (entry.state === "made") URL.revokeObjectURL(entry.url);
    return;
  }
  entries.set(preview, entry);
  for (const listener of listeners) listener();
}

/** CSS pixels of the card's thumbnail. */
const SIDE = 56;

/** Starts scaling `file` down for the photo whose data URL is `preview`. */
export function makeThumbnail(file: File, preview: string): void {
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined") return;
  entries.delete(preview);
  entries.set(preview, { state: "making" });
  for (const old of [...entries.keys()].slice(0, Math.max(0, entries.size - KEEP))) {
    const entry = entries.get(old);
    if (entry?.state === "made") URL.revokeObjectURL(entry.url);
    entries.delete(old);
  }
  const worker = new Worker(new URL("./previewWorker.ts", import.meta.url), { type: "module" });
  const done = (small: Blob | null) => {
    worker.terminate();
    settle(preview, small ? { state: "made", url: URL.createObjectURL(small) } : { state: "failed" });
  };
  worker.onmessage = (event: MessageEvent<Blob | null>) => done(event.data);
  worker.onerror = () => done(null);
  worker.postMessage({ file, side: Math.ceil(SIDE * (window.devicePixelRatio || 1)) });
}

/** Frees every copy: another account signed in. */
export function forgetThumbnails(): void {
  for (const entry of entries.values()) if (entry.state === "made") URL.revokeObjectURL(entry.url);
  entries.clear();
  for (const listener of listeners) listener();
}

/** What to draw for `preview`: its small copy, or nothing while that is being made. */
export function useThumbnail(preview: string): string | null {
  const entry = useSyncExternalStore(
    (listener) => (listeners.add(listener), () => listeners.delete(listener)),
    () => entries.get(preview),
  );
  if (entry?.state === "made") return entry.url;
  return entry?.state === "making" ? null : preview;
}
