import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { balance, call, newUser, startService, type Harness } from './helpers.ts';

let h: Harness;
before(async () => {
  h = await startService();
});
after(async () => {
  await h.close();
});

describe('activation', () => {
  test('first use creates the account with 3 credits; later use signs into the same account', async () => {
    const { body: minted } = await call(h.base, 'POST', '/__test__/account-codes');
    assert.match(minted.code, /^TAVRILON-[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}$/);

    const first = await call(h.base, 'POST', '/api/auth/activate', { json: { code: minted.code } });
    assert.equal(first.status, 200);
    assert.equal(typeof first.body.token, 'string');
    assert.equal(first.body.user.aiPoints, 3);
    assert.equal(typeof first.body.user.nickname, 'string');
    assert.ok(first.body.user.id, 'extra members such as id are sent');
    assert.ok(!Number.isNaN(Date.parse(first.body.user.createdAt)));

    // Spend something so that a second activation shows it is the same account.
    await call(h.base, 'POST', '/__test__/balance', { json: { token: first.body.token, aiPoints: 1.5 } });
    const again = await call(h.base, 'POST', '/api/auth/activate', { json: { code: minted.code } });
    assert.equal(again.status, 200);
    assert.notEqual(again.body.token, first.body.token);
    assert.equal(again.body.user.id, first.body.user.id);
    assert.equal(again.body.user.aiPoints, 1.5);
    // Both sessions stay valid.
    assert.equal(await balance(h.base, first.body.token), 1.5);
  });

  test('malformed and unissued codes answer 400 with a message', async () => {
    const cases: unknown[] = [
      undefined,
      '',
      42,
      'TAVRILON-',
      'TAVRILON-ABCD-EFGH-JKL', // short
      'TAVRILON-ABCD-EFGH-JKLMN', // long
      'TAVRILON-ABCD-EFGH-JKL0', // 0 is no code symbol
      'TAVRILON-ABCD-EFGH-JKLO', // nor O
      'TAVRILON-ABCD-EFGH-JKL1',
      'TAVRILON-ABCDEFGHJKLM',
      'XAVRILON-ABCD-EFGH-JKLM',
      "TAVRILON-ABCD-EFGH-JK'; DROP TABLE accounts;--",
      'TAVRILON-ABCD-EFGH-JKLM', // well formed, never issued
    ];
    for (const code of cases) {
      const res = await call(h.base, 'POST', '/api/auth/activate', { json: code === undefined ? {} : { code } });
      assert.equal(res.status, 400, `code ${String(code)}`);
      assert.equal(typeof res.body.message, 'string');
      assert.ok(res.body.message.length > 0);
    }
    const notJson = await call(h.base, 'POST', '/api/auth/activate', { body: '{nope', headers: { 'content-type': 'application/json' } });
    assert.equal(notJson.status, 400);
    assert.ok(notJson.body.message);
  });
});

describe('bearer tokens', () => {
  test('missing, unknown, malformed or revoked tokens answer 401 with a JSON message on every endpoint', async () => {
    const { token } = await newUser(h.base);
    const revoke = await call(h.base, 'POST', '/__test__/tokens/revoke', { json: { token } });
    assert.equal(revoke.status, 200);

    const endpoints: Array<[string, string]> = [
      ['GET', '/api/me'],
      ['POST', '/api/me/redeem'],
      ['POST', '/api/upload/image'],
      ['POST', '/api/generate/brief'],
      ['GET', '/api/tasks/x'],
      ['PATCH', '/api/generate/brief/x'],
      ['POST', '/api/generate/brief/x/frame'],
      ['POST', '/api/generate/brief/x/reset'],
      ['POST', '/api/generate/brief/x/video'],
      ['GET', '/api/tasks/x/download'],
      ['GET', '/api/me/tasks'],
    ];
    const headers: Array<Record<string, string>> = [
      {},
      { authorization: 'Bearer not-a-token' },
      { authorization: 'Basic dXNlcjpwYXNz' },
      { authorization: `Bearer ${token}` },
    ];
    for (const [method, path] of endpoints) {
      for (const hdr of headers) {
        const res = await call(h.base, method, path, { headers: hdr, json: method === 'GET' ? undefined : {} });
        assert.equal(res.status, 401, `${method} ${path} with ${JSON.stringify(hdr)}`);
        assert.ok(res.body.message, `${method} ${path} has a message`);
      }
    }
  });
});

describe('vouchers', () => {
  test('a voucher adds 10 credits once; reuse and unknown codes answer 400 in Chinese without touching the balance', async () => {
    const a = await newUser(h.base);
    const b = await newUser(h.base);
    const { body: v } = await call(h.base, 'POST', '/__test__/vouchers');

    // Sent trimmed, but in whatever case the user typed it.
    const ok = await call(h.base, 'POST', '/api/me/redeem', { token: a.token, json: { code: v.code.toLowerCase() } });
    assert.equal(ok.status, 200);
    assert.deepEqual(ok.body, { points_added: 10, balance: 13 });
    assert.equal(await balance(h.base, a.token), 13);

    for (const [who, code] of [
      [a, v.code],
      [b, v.code],
      [a, 'TVLN-AAAA-BBBB-CCCC'],
      [a, '   '],
    ] as const) {
      const res = await call(h.base, 'POST', '/api/me/redeem', { token: who.token, json: { code } });
      assert.equal(res.status, 400, `code "${code}"`);
      assert.match(res.body.message, /[\u4e00-\u9fff]/);
    }
    assert.equal(await balance(h.base, a.token), 13);
    assert.equal(await balance(h.base, b.token), 3);
  });

  test('fractional balances come back as numbers', async () => {
    const a = await newUser(h.base);
    await call(h.base, 'POST', '/__test__/balance', { json: { token: a.token, aiPoints: 3.5 } });
    const { body: v } = await call(h.base, 'POST', '/__test__/vouchers');
    const res = await call(h.base, 'POST', '/api/me/redeem', { token: a.token, json: { code: `  ${v.code}  ` } });
    assert.deepEqual(res.body, { points_added: 10, balance: 13.5 });
  });
});
