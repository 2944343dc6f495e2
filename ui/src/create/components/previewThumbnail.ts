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
// Oldest first. Found by comparing data URLs, never by hashing them: a Map
// keyed by a photo's data URL (up to 14 MB) hashed the whole string on the
// page's thread, 13 ms for the largest photo.
const kept: { preview: string; entry: Entry }[] = [];
const listeners = new Set<() => void>();

const find = (preview: string) => kept.find((k) => k.preview === preview);

function free(entry: Entry) {
  if (entry.state === "made") URL.revokeObjectURL(entry.url);
}

function settle(preview: string, entry: Entry) {
  const found = find(preview);
  if (!found) {
    free(entry);
    return;
  }
  found.entry = entry;
  for (const listener of listeners) listener();
}

/** CSS pixels of the card's thumbnail. */
const SIDE = 56;

/** Starts scaling `file` down for the photo whose data URL is `preview`. */
export function makeThumbnail(file: File, preview: string): void {
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined") return;
  const again = kept.findIndex((k) => k.preview === preview);
  if (again >= 0) free(kept.splice(again, 1)[0]!.entry);
  kept.push({ preview, entry: { state: "making" } });
  while (kept.length > KEEP) free(kept.shift()!.entry);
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
  for (const { entry } of kept.splice(0)) free(entry);
  for (const listener of listeners) listener();
}

/** What to draw for `preview`: its small copy, or nothing while that is being made. */
export function useThumbnail(preview: string): string | null {
  const entry = useSyncExternalStore(
    (listener) => (listeners.add(listener), () => listeners.delete(listener)),
    () => find(preview)?.entry,
  );
  if (entry?.state === "made") return entry.url;
  return entry?.state === "making" ? null : preview;
}
