import { useSyncExternalStore } from "react";
import { canScale, scaledCopy } from "../../theme/scaledCopy.ts";

/*
 * The chosen photo is shown from an object URL of the file, and the image
 * card draws a copy of it scaled down on a worker thread. Neither reads the
 * file on the page's thread: a data URL of a 10 MiB photo took the page's
 * thread 30-60 ms to build, and drawing the photo itself decodes it there.
 * The copy is made when the uploader asks: decoding while the upload is read
 * and sent left the page's thread waiting for a core.
 * Kept are the two latest photos (the one shown, and the one a cancelled
 * upload puts back); an older one's URL and copy are freed.
 */

type Entry = { state: "making" } | { state: "made"; url: string } | { state: "failed" };

const KEEP = 2;
// Oldest first. `file` until its copy is asked for.
const kept: { preview: string; entry: Entry; file: File | null }[] = [];
const listeners = new Set<() => void>();

const find = (preview: string) => kept.find((k) => k.preview === preview);
const changed = () => {
  for (const listener of listeners) listener();
};

function freeCopy(entry: Entry) {
  if (entry.state === "made") URL.revokeObjectURL(entry.url);
}

function settle(preview: string, small: Blob | null) {
  const found = find(preview);
  const entry: Entry = small ? { state: "made", url: URL.createObjectURL(small) } : { state: "failed" };
  if (!found) {
    freeCopy(entry);
    return;
  }
  found.entry = entry;
  changed();
}

/** CSS pixels of the card's thumbnail. */
const SIDE = 56;

/** The URL the photo in `file` is shown from; nothing is drawn for it until `makeCopy`. */
export function keepPhoto(file: File): string {
  const preview = URL.createObjectURL(file);
  const copyable = canScale();
  kept.push({ preview, entry: { state: copyable ? "making" : "failed" }, file: copyable ? file : null });
  while (kept.length > KEEP) {
    const old = kept.shift()!;
    freeCopy(old.entry);
    URL.revokeObjectURL(old.preview);
  }
  return preview;
}

/** Starts the small copy of the photo shown from `preview`, once. */
export function makeCopy(preview: string): void {
  const found = find(preview);
  const file = found?.file;
  if (!found || !file) return;
  found.file = null;
  const side = Math.ceil(SIDE * (window.devicePixelRatio || 1));
  void scaledCopy(file, side, side, "image/png").then((small) => settle(preview, small));
}

/** The draft shows `preview` again (a cancel put it back): it is the latest photo once more. */
export function photoShownAgain(preview: string): void {
  const at = kept.findIndex((k) => k.preview === preview);
  if (at >= 0) kept.push(...kept.splice(at, 1));
}

/** Frees every photo and copy: another account signed in. */
export function forgetThumbnails(): void {
  for (const { preview, entry } of kept.splice(0)) {
    freeCopy(entry);
    URL.revokeObjectURL(preview);
  }
  changed();
}

/** The small copy of the photo shown from `preview` once it is made; none when it cannot be or the photo was let go. */
export function copyMade(preview: string): Promise<string | null> {
  return new Promise((resolve) => {
    const look = () => {
      const entry = find(preview)?.entry;
      if (entry?.state === "making") return false;
      listeners.delete(look);
      resolve(entry?.state === "made" ? entry.url : null);
      return true;
    };
    if (!look()) listeners.add(look);
  });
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
