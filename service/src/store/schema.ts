import Database from 'better-sqlite3';

export type DB = Database.Database;

/** The store's time: ms since the epoch, and the same as stored in text columns. */
export interface StoreTime {
  now(): number;
  iso(): string;
}

const SCHEMA = `
CREATE TABLE IF NOT EXISTS account_codes (
  code_hash   TEXT PRIMARY KEY,
  issued_at   TEXT NOT NULL,
  account_id  TEXT
);
CREATE TABLE IF NOT EXISTS accounts (
  id            TEXT PRIMARY KEY,
  nickname      TEXT NOT NULL,
  points_tenths INTEGER NOT NULL CHECK (points_tenths >= 0),
  created_at    TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash  TEXT PRIMARY KEY,
  account_id  TEXT NOT NULL REFERENCES accounts(id),
  created_at  TEXT NOT NULL,
  revoked_at  TEXT,
  -- ms since the epoch; updated at most once a minute
  last_used_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS vouchers (
  code_hash     TEXT PRIMARY KEY,
  points_tenths INTEGER NOT NULL,
  issued_at     TEXT NOT NULL,
  redeemed_by   TEXT,
  redeemed_at   TEXT
);
CREATE TABLE IF NOT EXISTS uploads (
  key         TEXT PRIMARY KEY,
  account_id  TEXT NOT NULL REFERENCES accounts(id),
  file_name   TEXT NOT NULL,
  mime        TEXT NOT NULL,
  size        INTEGER NOT NULL,
  created_at  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tasks (
  id                   TEXT PRIMARY KEY,
  account_id           TEXT NOT NULL REFERENCES accounts(id),
  status               TEXT NOT NULL,
  upload_key           TEXT NOT NULL,
  value_prop           TEXT NOT NULL,
  market               TEXT NOT NULL,
  duration             INTEGER NOT NULL,
  brief_json           TEXT NOT NULL,
  first_frame_file     TEXT,
  frame_charge_tenths  INTEGER NOT NULL DEFAULT 0,
  video_file           TEXT,
  thumbnail_file       TEXT,
  used_tenths          INTEGER NOT NULL DEFAULT 0,
  pending_charge_tenths INTEGER NOT NULL DEFAULT 0,
  error_message        TEXT,
  step                 INTEGER NOT NULL DEFAULT 0,
  due_at               INTEGER,
  created_at           TEXT NOT NULL,
  updated_at           TEXT NOT NULL,
  completed_at         TEXT
);
CREATE INDEX IF NOT EXISTS tasks_by_account ON tasks(account_id, status, completed_at);
CREATE INDEX IF NOT EXISTS tasks_by_upload ON tasks(upload_key);
`;

/** Brings a database of an earlier version up to the schema above. */
function migrate(db: DB, now: number): void {
  const tokenColumns = db.prepare(`PRAGMA table_info(tokens)`).all() as Array<{ name: string }>;
  if (!tokenColumns.some((c) => c.name === 'last_used_at')) {
    // Tokens from before idle expiry count as used now, so nobody is signed out by the upgrade.
    db.transaction(() => {
      db.exec(`ALTER TABLE tokens ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0`);
      db.prepare(`UPDATE tokens SET last_used_at = ?`).run(now);
    })();
  }
}

export function openDatabase(file: string, now: number): DB {
  const db = new Database(file);
  if (file !== ':memory:') {
    db.pragma('journal_mode = WAL');
    // Every committed transaction reaches the disk before the answer goes out.
    db.pragma('synchronous = FULL');
  }
  db.pragma('foreign_keys = ON');
  db.exec(SCHEMA);
  migrate(db, now);
  return db;
}
