import type { AccountStore } from './accounts.ts';
import type { DB, StoreTime } from './schema.ts';

export type Redemption = { addedTenths: number; balanceTenths: number } | 'unknown' | 'used';

export class VoucherStore {
  constructor(
    private readonly db: DB,
    private readonly time: StoreTime,
    private readonly accounts: AccountStore,
  ) {}

  /** False when the code was issued before. */
  issue(codeHash: string, tenths: number): boolean {
    return (
      this.db
        .prepare(`INSERT OR IGNORE INTO vouchers (code_hash, points_tenths, issued_at) VALUES (?, ?, ?)`)
        .run(codeHash, tenths, this.time.iso()).changes === 1
    );
  }

  /** Marks the voucher used and credits the account, in one transaction. */
  redeem(codeHash: string, accountId: string): Redemption {
    return this.db.transaction((): Redemption => {
      const v = this.db.prepare(`SELECT points_tenths, redeemed_by FROM vouchers WHERE code_hash = ?`).get(codeHash) as
        | { points_tenths: number; redeemed_by: string | null }
        | undefined;
      if (!v) return 'unknown';
      if (v.redeemed_by) return 'used';
      this.db.prepare(`UPDATE vouchers SET redeemed_by = ?, redeemed_at = ? WHERE code_hash = ?`).run(accountId, this.time.iso(), codeHash);
      this.accounts.addTenths(accountId, v.points_tenths);
      return { addedTenths: v.points_tenths, balanceTenths: this.accounts.balanceTenths(accountId) };
    })();
  }
}
