import { createHash, randomBytes, randomInt } from 'node:crypto';
import { ACCOUNT_CODE_PREFIX, CODE_SYMBOLS } from '../../contract/index.ts';
import type { AccountStore } from './store/accounts.ts';
import { TENTHS } from './store/records.ts';
import type { VoucherStore } from './store/vouchers.ts';

export const VOUCHER_PREFIX = 'TVLN-';

const ACCOUNT_CODE_RE = new RegExp(`^${ACCOUNT_CODE_PREFIX}([${CODE_SYMBOLS}]{4})-([${CODE_SYMBOLS}]{4})-([${CODE_SYMBOLS}]{4})$`);

export function sha256(text: string): string {
  return createHash('sha256').update(text, 'utf8').digest('hex');
}

function groups(count: number): string {
  const out: string[] = [];
  for (let g = 0; g < count; g++) {
    let s = '';
    for (let i = 0; i < 4; i++) s += CODE_SYMBOLS[randomInt(CODE_SYMBOLS.length)];
    out.push(s);
  }
  return out.join('-');
}

export function newAccountCode(): string {
  return ACCOUNT_CODE_PREFIX + groups(3);
}

export function newVoucherCode(): string {
  return VOUCHER_PREFIX + groups(3);
}

/** The canonical code, or null when the text is not a well-formed account code. */
export function parseAccountCode(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const code = text.trim().toUpperCase();
  return ACCOUNT_CODE_RE.test(code) ? code : null;
}

/** Voucher codes are matched without regard to case or surrounding space. */
export function voucherKey(text: string): string {
  return sha256(text.trim().toUpperCase());
}

export function newToken(): string {
  return randomBytes(32).toString('base64url');
}

export function newId(prefix: string): string {
  return prefix + randomBytes(12).toString('hex');
}

/** A fresh account code, recorded as issued. */
export function issueAccountCode(accounts: AccountStore): string {
  for (;;) {
    const code = newAccountCode();
    if (accounts.issueCode(sha256(code))) return code;
  }
}

/** A fresh voucher worth `points` credits, recorded as issued. */
export function issueVoucher(vouchers: VoucherStore, points: number): string {
  for (;;) {
    const code = newVoucherCode();
    if (vouchers.issue(voucherKey(code), Math.round(points * TENTHS))) return code;
  }
}
