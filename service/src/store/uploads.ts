import type { DB } from './schema.ts';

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
    private readonly stamp: () => string,
  ) {}

  add(u: UploadRow): void {
    this.db
      .prepare(`INSERT INTO uploads (key, account_id, file_name, mime, size, created_at) VALUES (?, ?, ?, ?, ?, ?)`)
      .run(u.key, u.account_id, u.file_name, u.mime, u.size, this.stamp());
  }

  /** An upload of this account, or undefined for anyone else's or none. */
  own(key: string, accountId: string): UploadRow | undefined {
    return this.db.prepare(`SELECT * FROM uploads WHERE key = ? AND account_id = ?`).get(key, accountId) as UploadRow | undefined;
  }

  get(key: string): UploadRow | undefined {
    return this.db.prepare(`SELECT * FROM uploads WHERE key = ?`).get(key) as UploadRow | undefined;
  }
}
