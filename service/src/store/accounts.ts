// Account codes, accounts, their balances and sign-in tokens. Codes and
// tokens arrive here already hashed.
import type { AccountRow } from './records.ts';
import type { DB, StoreTime } from './schema.ts';

export interface NewAccount {
  id: string;
  nickname: string;
  pointsTenths: number;
}

export class AccountStore {
  constructor(
    private readonly db: DB,
    private readonly time: StoreTime,
  ) {}

  /** False when the code was issued before. */
  issueCode(codeHash: string): boolean {
    return this.db.prepare(`INSERT OR IGNORE INTO account_codes (code_hash, issued_at) VALUES (?, ?)`).run(codeHash, this.time.iso()).changes === 1;
  }

  /**
   * Signs in with an issued code: the first use creates the account from `fresh`.
   * Stores the new token and answers the account, or null for a code never issued.
   */
  activate(codeHash: string, tokenHash: string, fresh: NewAccount): AccountRow | null {
    return this.db.transaction((): AccountRow | null => {
      const issued = this.db.prepare(`SELECT account_id FROM account_codes WHERE code_hash = ?`).get(codeHash) as
        | { account_id: string | null }
        | undefined;
      if (!issued) return null;
      let accountId = issued.account_id;
      if (!accountId) {
        accountId = fresh.id;
        this.db
          .prepare(`INSERT INTO accounts (id, nickname, points_tenths, created_at) VALUES (?, ?, ?, ?)`)
          .run(accountId, fresh.nickname, fresh.pointsTenths, this.time.iso());
        this.db.prepare(`UPDATE account_codes SET account_id = ? WHERE code_hash = ?`).run(accountId, codeHash);
      }
      this.db
        .prepare(`INSERT INTO tokens (token_hash, account_id, created_at, last_used_at) VALUES (?, ?, ?, ?)`)
        .run(tokenHash, accountId, this.time.iso(), this.time.now());
      return this.get(accountId);
    })();
  }

  /**
   * The account of a token that is neither revoked nor unused for `idleMs`,
   * and counts this as a use of it.
   */
  byToken(tokenHash: string, idleMs: number): AccountRow | undefined {
    const now = this.time.now();
    const account = this.db
      .prepare(
        `SELECT a.* FROM tokens t JOIN accounts a ON a.id = t.account_id
         WHERE t.token_hash = ? AND t.revoked_at IS NULL AND t.last_used_at > ?`,
      )
      .get(tokenHash, now - idleMs) as AccountRow | undefined;
    // Once a minute is close enough for an expiry counted in days, and spares a disk write per request.
    if (account) {
      this.db.prepare(`UPDATE tokens SET last_used_at = ? WHERE token_hash = ? AND last_used_at < ?`).run(now, tokenHash, now - 60_000);
    }
    return account;
  }

  get(accountId: string): AccountRow {
    return this.db.prepare(`SELECT * FROM accounts WHERE id = ?`).get(accountId) as AccountRow;
  }

  balanceTenths(accountId: string): number {
    return (this.db.prepare(`SELECT points_tenths FROM accounts WHERE id = ?`).get(accountId) as { points_tenths: number }).points_tenths;
  }

  /** Adds to the balance; a charge adds a negative amount. */
  addTenths(accountId: string, tenths: number): void {
    this.db.prepare(`UPDATE accounts SET points_tenths = points_tenths + ? WHERE id = ?`).run(tenths, accountId);
  }

  setBalanceTenths(accountId: string, tenths: number): void {
    this.db.prepare(`UPDATE accounts SET points_tenths = ? WHERE id = ?`).run(tenths, accountId);
  }

  /** The owner of a token, revoked or not. */
  ownerOfToken(tokenHash: string): string | undefined {
    return (this.db.prepare(`SELECT account_id FROM tokens WHERE token_hash = ?`).get(tokenHash) as { account_id: string } | undefined)
      ?.account_id;
  }

  revokeToken(tokenHash: string): void {
    this.db.prepare(`UPDATE tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL`).run(this.time.iso(), tokenHash);
  }
}
