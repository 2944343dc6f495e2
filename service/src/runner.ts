// Moves tasks out of the generating statuses: makes the media, waits out the
// configured delay, then commits the result, or fails the task and gives the
// charge back.

import { randomBytes } from 'node:crypto';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import type { TaskStatus, VideoBrief } from '../../contract/index.ts';
import { VOICE_CATALOG } from '../../contract/index.ts';
import { hookFor, languageOf } from './brief.ts';
import { isObject } from './json.ts';
import { captionFont, makeFirstFrame, makeThumbnail, makeVideo, tintFor } from './media.ts';
import type { Store, TaskRow } from './store/index.ts';

export interface RunnerDirs {
  uploads: string;
  media: string;
}

export class TaskRunner {
  private queue: Promise<void> = Promise.resolve();
  private readonly abort = new AbortController();
  private readonly waits = new Set<() => void>();
  private readonly pending = new Set<Promise<void>>();
  private stopping = false;

  constructor(
    private readonly store: Store,
    private readonly dirs: RunnerDirs,
    private readonly fontFile: string,
    private readonly log: (line: string) => void,
  ) {}

  /**
   * Picks up tasks that were generating when the service last stopped. A task
   * is not kept waiting longer than the delays now configured allow.
   */
  resumeAll(frameDelayMs: number, videoDelayMs: number): void {
    const now = Date.now();
    for (const r of this.store.tasks.generating(now + frameDelayMs, now + videoDelayMs)) this.schedule(r.id, r.step);
  }

  schedule(taskId: string, step: number): void {
    if (this.stopping) return;
    // One generation at a time: two ffmpeg encodes would only slow each other down.
    const job = this.queue.then(() => this.work(taskId, step));
    this.queue = job.catch(() => undefined);
    const tracked = job.catch((err: unknown) => this.log(`task ${taskId}: ${String(err)}`)).finally(() => this.pending.delete(tracked));
    this.pending.add(tracked);
  }

  /** Resolves once every queued job has settled; for tests. */
  async idle(): Promise<void> {
    while (this.pending.size > 0) await Promise.all([...this.pending]);
  }

  async stop(): Promise<void> {
    this.stopping = true;
    this.abort.abort();
    // Cut the waits short; each job sees `stopping` and leaves its task for the next start.
    for (const wake of [...this.waits]) wake();
    await Promise.allSettled([...this.pending]);
  }

  private waitUntil(at: number): Promise<void> {
    const ms = at - Date.now();
    if (ms <= 0 || this.stopping) return Promise.resolve();
    return new Promise((resolve) => {
      const wake = () => {
        clearTimeout(timer);
        this.waits.delete(wake);
        resolve();
      };
      const timer = setTimeout(wake, ms);
      this.waits.add(wake);
    });
  }

  private async work(taskId: string, step: number): Promise<void> {
    if (this.stopping) return;
    const row = this.store.tasks.get(taskId);
    if (!row || row.step !== step) return;
    if (row.status !== 'frame_generating' && row.status !== 'video_generating') return;
    const made: string[] = [];
    try {
      if (row.status === 'frame_generating') {
        const frame = await this.makeFrame(row, made);
        await this.waitUntil(row.due_at ?? 0);
        if (this.stopping) return this.discard(made);
        // A task that moved on meanwhile keeps its state; the new file is dropped.
        if (!this.store.tasks.finishFrame(taskId, step, frame)) await this.discard(made);
      } else {
        const { video, thumb } = await this.makeVideo(row, made);
        await this.waitUntil(row.due_at ?? 0);
        if (this.stopping) return this.discard(made);
        if (!this.store.tasks.finishVideo(taskId, step, video, thumb)) await this.discard(made);
      }
    } catch (err) {
      await this.discard(made);
      if (this.stopping) return; // cut short by the stop; picked up again at the next start
      this.fail(taskId, step, row.status, err instanceof Error ? err.message : String(err));
    }
  }

  private fail(taskId: string, step: number, status: TaskStatus, reason: string): void {
    this.log(`task ${taskId} failed: ${reason}`);
    const message = status === 'frame_generating' ? '首帧生成失败, 已退还 AI 点' : '视频生成失败, 已退还 AI 点';
    this.store.tasks.fail(taskId, step, status, message);
  }

  private async discard(files: string[]): Promise<void> {
    await Promise.all(files.map((f) => rm(path.join(this.dirs.media, f), { force: true })));
  }

  private newFile(ext: string, made: string[]): string {
    const name = `${randomBytes(16).toString('hex')}.${ext}`;
    made.push(name);
    return name;
  }

  private async makeFrame(row: TaskRow, made: string[]): Promise<string> {
    const upload = this.store.uploads.get(row.upload_key);
    if (!upload) throw new Error('the product image is gone');
    const out = this.newFile('png', made);
    await makeFirstFrame({
      productImage: path.join(this.dirs.uploads, upload.file_name),
      hook: hookOf(row),
      tint: tintFor(row.id),
      font: captionFont(this.fontFile),
      out: path.join(this.dirs.media, out),
      signal: this.abort.signal,
    });
    return out;
  }

  private async makeVideo(row: TaskRow, made: string[]): Promise<{ video: string; thumb: string }> {
    if (!row.first_frame_file) throw new Error('the task has no first frame');
    const frame = path.join(this.dirs.media, row.first_frame_file);
    const brief = parseBrief(row.brief_json);
    const kling = isObject(brief) && isObject(brief.kling_params) ? brief.kling_params : undefined;
    const voice = VOICE_CATALOG.find((v) => v.voice_id === kling?.voice_id);
    const market = row.market === 'cn' ? 'cn' : 'overseas';
    const video = this.newFile('mp4', made);
    await makeVideo({
      frame,
      hook: hookOf(row),
      language: voice?.language ?? languageOf(market),
      gender: voice?.gender ?? 'female',
      // Without a `sound` member the video speaks; any value but "on" makes it silent.
      speak: kling?.sound === undefined || kling.sound === 'on',
      seconds: row.duration,
      out: path.join(this.dirs.media, video),
      signal: this.abort.signal,
    });
    const thumb = this.newFile('jpg', made);
    await makeThumbnail(frame, path.join(this.dirs.media, thumb), this.abort.signal);
    return { video, thumb };
  }
}

function parseBrief(json: string): VideoBrief | unknown {
  try {
    return JSON.parse(json) as unknown;
  } catch {
    return null;
  }
}

/** The brief's hook as the user left it, else one made from the selling point. */
function hookOf(row: TaskRow): string {
  const brief = parseBrief(row.brief_json);
  const hook = isObject(brief) ? brief.recommended_hook : undefined;
  if (typeof hook === 'string' && hook.trim() !== '') return [...hook.trim()].slice(0, 120).join('');
  return hookFor(row.value_prop, row.market === 'cn' ? 'cn' : 'overseas');
}
