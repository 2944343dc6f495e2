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
  const db = openDatabase(file);
  const stamp = () => new Date(clock.now()).toISOString();
  return {
    accounts: new AccountStore(db, stamp),
    vouchers: new VoucherStore(db, stamp),
    uploads: new UploadStore(db, stamp),
    tasks: new TaskStore(db, stamp),
    close: () => db.close(),
  };
}
