// Account codes, accounts, their balances and sign-in tokens. Codes and
// tokens arrive here already hashed.
import type { AccountRow } from './records.ts';
import type { DB } from './schema.ts';

export interface NewAccount {
  id: string;
  nickname: string;
  pointsTenths: number;
}

export class AccountStore {
  constructor(
    private readonly db: DB,
    private readonly stamp: () => string,
  ) {}

  /** False when the code was issued before. */
  issueCode(codeHash: string): boolean {
    return this.db.prepare(`INSERT OR IGNORE INTO account_codes (code_hash, issued_at) VALUES (?, ?)`).run(codeHash, this.stamp()).changes === 1;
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
          .run(accountId, fresh.nickname, fresh.pointsTenths, this.stamp());
        this.db.prepare(`UPDATE account_codes SET account_id = ? WHERE code_hash = ?`).run(accountId, codeHash);
      }
      this.db.prepare(`INSERT INTO tokens (token_hash, account_id, created_at) VALUES (?, ?, ?)`).run(tokenHash, accountId, this.stamp());
      return this.get(accountId);
    })();
  }

  /** The account a live token belongs to. */
  byToken(tokenHash: string): AccountRow | undefined {
    return this.db
      .prepare(
        `SELECT a.* FROM tokens t JOIN accounts a ON a.id = t.account_id
         WHERE t.token_hash = ? AND t.revoked_at IS NULL`,
      )
      .get(tokenHash) as AccountRow | undefined;
  }

  get(accountId: string): AccountRow {
    return this.db.prepare(`SELECT * FROM accounts WHERE id = ?`).get(accountId) as AccountRow;
  }

  balanceTenths(accountId: string): number {
    return (this.db.prepare(`SELECT points_tenths FROM accounts WHERE id = ?`).get(accountId) as { points_tenths: number }).points_tenths;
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
    this.db.prepare(`UPDATE tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL`).run(this.stamp(), tokenHash);
  }
}
