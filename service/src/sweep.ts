// Removes uploads that no task took up, so photos a user gave up on do not
// pile up on disk.
import { rm } from 'node:fs/promises';
import path from 'node:path';
import type { Store } from './store/index.ts';

export interface Sweeper {
  /** One sweep now; answers how many uploads it removed. */
  sweep(): Promise<number>;
  stop(): void;
}

export function startSweeper(
  store: Store,
  uploadsDir: string,
  keepMs: number,
  everyMs: number,
  log: (line: string) => void,
): Sweeper {
  const sweep = async (): Promise<number> => {
    // The rows go first, so no task can take up a photo whose file is being removed.
    const files = store.uploads.removeUnused(keepMs);
    await Promise.all(files.map((f) => rm(path.join(uploadsDir, f), { force: true })));
    return files.length;
  };
  const sweepQuietly = () => {
    sweep().catch((err: unknown) => log(`upload sweep: ${err instanceof Error ? err.message : String(err)}`));
  };
  sweepQuietly();
  const timer = setInterval(sweepQuietly, everyMs);
  timer.unref();
  return { sweep, stop: () => clearInterval(timer) };
}
