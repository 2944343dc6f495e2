// The service's data. Every SQL statement of the service lives under store/.
import type { Clock } from '../clock.ts';
import { AccountStore } from './accounts.ts';
import { openDatabase } from './schema.ts';
import { TaskStore } from './tasks.ts';
import { UploadStore } from './uploads.ts';
import { VoucherStore } from './vouchers.ts';

export * from './records.ts';
export type { NewAccount } from './accounts.ts';
export type { Move, MoveRequest, BriefSave } from './tasks.ts';
export type { UploadRow } from './uploads.ts';

export interface Store {
  accounts: AccountStore;
  vouchers: VoucherStore;
  uploads: UploadStore;
  tasks: TaskStore;
  close(): void;
}

/** Opens (and creates or brings up to date) the database; ":memory:" for a throw-away one. */
export function openStore(file: string, clock: Clock): Store {
  const time = { now: () => clock.now(), iso: () => new Date(clock.now()).toISOString() };
  const db = openDatabase(file, time.now());
  const accounts = new AccountStore(db, time);
  return {
    accounts,
    vouchers: new VoucherStore(db, time, accounts),
    uploads: new UploadStore(db, time),
    tasks: new TaskStore(db, time, accounts),
    close: () => db.close(),
  };
}
