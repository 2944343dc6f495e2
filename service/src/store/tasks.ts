// Tasks: creation, the moves a user asks for (with their charges), and the
// results and failures the runner writes back.
import type { MarketOption, TaskStatus } from '../../../contract/index.ts';
import type { AccountStore } from './accounts.ts';
import type { TaskRow } from './records.ts';
import type { DB, StoreTime } from './schema.ts';

export interface NewTask {
  id: string;
  accountId: string;
  uploadKey: string;
  valueProp: string;
  market: MarketOption;
  duration: number;
  briefJson: string;
}

export type BriefSave = { kind: 'saved' } | { kind: 'missing' } | { kind: 'refused'; status: TaskStatus };

export interface MoveRequest {
  id: string;
  accountId: string;
  from: readonly TaskStatus[];
  to: TaskStatus;
  chargeTenths: number;
  /** When the runner may commit the result, in ms since the epoch. */
  dueAt: number;
}

export type Move =
  | { kind: 'moved'; step: number; balanceTenths: number }
  | { kind: 'missing' }
  | { kind: 'refused'; status: TaskStatus }
  | { kind: 'poor'; balanceTenths: number };

export class TaskStore {
  constructor(
    private readonly db: DB,
    private readonly time: StoreTime,
    private readonly accounts: AccountStore,
  ) {}

  create(t: NewTask): void {
    const at = this.time.iso();
    this.db
      .prepare(
        `INSERT INTO tasks (id, account_id, status, upload_key, value_prop, market, duration, brief_json, created_at, updated_at)
         VALUES (?, ?, 'brief_done', ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(t.id, t.accountId, t.uploadKey, t.valueProp, t.market, t.duration, t.briefJson, at, at);
  }

  get(id: string): TaskRow | undefined {
    return this.db.prepare(`SELECT * FROM tasks WHERE id = ?`).get(id) as TaskRow | undefined;
  }

  /** A task of this account, or undefined for anyone else's or none. */
  own(id: string, accountId: string): TaskRow | undefined {
    return this.db.prepare(`SELECT * FROM tasks WHERE id = ? AND account_id = ?`).get(id, accountId) as TaskRow | undefined;
  }

  /** Finished tasks of the account, newest first. */
  works(accountId: string): TaskRow[] {
    return this.db
      .prepare(`SELECT * FROM tasks WHERE account_id = ? AND status = 'done' ORDER BY completed_at DESC, id DESC`)
      .all(accountId) as TaskRow[];
  }

  /** The video of a finished task, whoever owns it. */
  finishedVideo(id: string): string | null {
    const row = this.db.prepare(`SELECT video_file FROM tasks WHERE id = ? AND status = 'done'`).get(id) as
      | { video_file: string | null }
      | undefined;
    return row?.video_file ?? null;
  }

  /** The brief may change only while the user holds the task. */
  saveBrief(id: string, accountId: string, briefJson: string): BriefSave {
    return this.db.transaction((): BriefSave => {
      const row = this.own(id, accountId);
      if (!row) return { kind: 'missing' };
      if (row.status !== 'brief_done' && row.status !== 'frame_done') return { kind: 'refused', status: row.status };
      this.db.prepare(`UPDATE tasks SET brief_json = ?, updated_at = ? WHERE id = ?`).run(briefJson, this.time.iso(), id);
      return { kind: 'saved' };
    })();
  }

  /** Charges the account and moves the task in one transaction. */
  move(m: MoveRequest): Move {
    return this.db.transaction((): Move => {
      const row = this.own(m.id, m.accountId);
      if (!row) return { kind: 'missing' };
      if (!m.from.includes(row.status)) return { kind: 'refused', status: row.status };
      const balance = this.accounts.balanceTenths(m.accountId);
      if (m.chargeTenths > 0) {
        if (balance < m.chargeTenths) return { kind: 'poor', balanceTenths: balance };
        this.accounts.addTenths(m.accountId, -m.chargeTenths);
      }
      const frameCharge = m.to === 'frame_generating' ? m.chargeTenths : row.frame_charge_tenths;
      this.db
        .prepare(
          `UPDATE tasks SET status = ?, step = step + 1, due_at = ?, pending_charge_tenths = ?, used_tenths = used_tenths + ?,
           frame_charge_tenths = ?, first_frame_file = CASE WHEN ? = 'brief_done' THEN NULL ELSE first_frame_file END,
           error_message = NULL, updated_at = ? WHERE id = ?`,
        )
        .run(m.to, m.dueAt, m.chargeTenths, m.chargeTenths, frameCharge, m.to, this.time.iso(), m.id);
      return { kind: 'moved', step: row.step + 1, balanceTenths: balance - m.chargeTenths };
    })();
  }

  /** Ends a task from outside its normal course; false when there is no such task. */
  end(id: string, status: 'failed' | 'cancelled', message: string | null): boolean {
    return (
      this.db
        .prepare(`UPDATE tasks SET status = ?, step = step + 1, error_message = ?, updated_at = ? WHERE id = ?`)
        .run(status, message, this.time.iso(), id).changes === 1
    );
  }

  // ------------------------------------------------------------ the runner's side

  /**
   * The tasks left generating by the last run. None is kept waiting past
   * the due times given.
   */
  generating(frameDueAt: number, videoDueAt: number): Array<{ id: string; step: number }> {
    return this.db.transaction(() => {
      this.db
        .prepare(
          `UPDATE tasks SET due_at = MIN(COALESCE(due_at, 0), CASE status WHEN 'frame_generating' THEN ? ELSE ? END)
           WHERE status IN ('frame_generating', 'video_generating')`,
        )
        .run(frameDueAt, videoDueAt);
      return this.db
        .prepare(`SELECT id, step FROM tasks WHERE status IN ('frame_generating', 'video_generating')`)
        .all() as Array<{ id: string; step: number }>;
    })();
  }

  /** False when the task has moved on since `step`; the frame is then not used. */
  finishFrame(id: string, step: number, frameFile: string): boolean {
    return (
      this.db
        .prepare(
          `UPDATE tasks SET status = 'frame_done', first_frame_file = ?, pending_charge_tenths = 0,
           error_message = NULL, updated_at = ? WHERE id = ? AND step = ? AND status = 'frame_generating'`,
        )
        .run(frameFile, this.time.iso(), id, step).changes === 1
    );
  }

  /** False when the task has moved on since `step`; the files are then not used. */
  finishVideo(id: string, step: number, videoFile: string, thumbnailFile: string): boolean {
    const at = this.time.iso();
    return (
      this.db
        .prepare(
          `UPDATE tasks SET status = 'done', video_file = ?, thumbnail_file = ?, pending_charge_tenths = 0,
           error_message = NULL, completed_at = ?, updated_at = ? WHERE id = ? AND step = ? AND status = 'video_generating'`,
        )
        .run(videoFile, thumbnailFile, at, at, id, step).changes === 1
    );
  }

  /** Fails a generation that is still at `step` and gives its charge back. */
  fail(id: string, step: number, status: TaskStatus, message: string): void {
    this.db.transaction(() => {
      const row = this.get(id);
      if (!row || row.step !== step || row.status !== status) return;
      const refund = row.pending_charge_tenths;
      this.accounts.addTenths(row.account_id, refund);
      this.db
        .prepare(
          `UPDATE tasks SET status = 'failed', used_tenths = used_tenths - ?, pending_charge_tenths = 0,
           error_message = ?, updated_at = ? WHERE id = ?`,
        )
        .run(refund, message, this.time.iso(), id);
    })();
  }
}
