import type { DB, StoreTime } from './schema.ts';

export interface UploadRow {
  key: string;
  account_id: string;
  file_name: string;
  mime: string;
  size: number;
}

export class UploadStore {
  constructor(
    private readonly db: DB,
    private readonly time: StoreTime,
  ) {}

  add(u: UploadRow): void {
    this.db
      .prepare(`INSERT INTO uploads (key, account_id, file_name, mime, size, created_at) VALUES (?, ?, ?, ?, ?, ?)`)
      .run(u.key, u.account_id, u.file_name, u.mime, u.size, this.time.iso());
  }

  /** An upload of this account, or undefined for anyone else's or none. */
  own(key: string, accountId: string): UploadRow | undefined {
    return this.db.prepare(`SELECT * FROM uploads WHERE key = ? AND account_id = ?`).get(key, accountId) as UploadRow | undefined;
  }

  get(key: string): UploadRow | undefined {
    return this.db.prepare(`SELECT * FROM uploads WHERE key = ?`).get(key) as UploadRow | undefined;
  }

  /** Forgets the uploads older than `ageMs` that no task uses, and answers their file names. */
  removeUnused(ageMs: number): string[] {
    const before = new Date(this.time.now() - ageMs).toISOString();
    return this.db.transaction(() => {
      const rows = this.db
        .prepare(
          `SELECT key, file_name FROM uploads u
           WHERE created_at < ? AND NOT EXISTS (SELECT 1 FROM tasks t WHERE t.upload_key = u.key)`,
        )
        .all(before) as Array<{ key: string; file_name: string }>;
      const forget = this.db.prepare(`DELETE FROM uploads WHERE key = ?`);
      for (const r of rows) forget.run(r.key);
      return rows.map((r) => r.file_name);
    })();
  }
}
