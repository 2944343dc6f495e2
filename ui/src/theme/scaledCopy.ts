import type { ScaleAnswer, ScaleAsk } from "./scaleWorker.ts";

/*
 * Copies of images scaled down to the size they are drawn at, made on one
 * worker thread for the whole page. The page's thread then only decodes the
 * small copy and draws it as it is.
 */

let worker: Worker | null = null;
let lastId = 0;
const waiting = new Map<number, (small: Blob | null) => void>();

/** Whether this engine can make copies at all (a worker with a canvas of its own). */
export function canScale(): boolean {
  return typeof Worker !== "undefined" && typeof OffscreenCanvas !== "undefined";
}

function theWorker(): Worker {
  if (worker) return worker;
  const made = new Worker(new URL("./scaleWorker.ts", import.meta.url), { type: "module" });
  made.onmessage = ({ data }: MessageEvent<ScaleAnswer>) => {
    const answer = waiting.get(data.id);
    waiting.delete(data.id);
    answer?.(data.small);
  };
  // Its script failed to load or run: every ask waiting on it has no copy,
  // and the next ask starts a new worker.
  made.onerror = () => {
    made.terminate();
    if (worker === made) worker = null;
    const answers = [...waiting.values()];
    waiting.clear();
    for (const answer of answers) answer(null);
  };
  worker = made;
  return made;
}

/**
 * A copy of `source` (the image, or its address) that covers a box of
 * `width` by `height` device pixels; none where it cannot be made.
 */
export function scaledCopy(
  source: Blob | string,
  width: number,
  height: number,
  type: ScaleAsk["type"],
): Promise<Blob | null> {
  if (!canScale()) return Promise.resolve(null);
  const id = ++lastId;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    theWorker().postMessage({ id, source, width, height, type } satisfies ScaleAsk);
  });
}
