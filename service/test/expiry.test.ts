import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import Database from 'better-sqlite3';
import { configFromEnv } from '../src/config.ts';
import { call, DAY, fakeClock, HOUR, newTask, newUser, productPhoto, startService, upload, waitForStatus } from './helpers.ts';

const me = (base: string, token: string) => call(base, 'GET', '/api/me', { token }).then((r) => r.status);

test('a token ends after 30 days without use; each use starts the 30 days again', async () => {
  const clock = fakeClock();
  const h = await startService({}, { clock });
  try {
    const used = await newUser(h.base);
    const idle = await newUser(h.base);
    clock.advance(29 * DAY);
    assert.equal(await me(h.base, used.token), 200);
    clock.advance(29 * DAY);
    assert.equal(await me(h.base, used.token), 200, 'used 29 days ago');
    assert.equal(await me(h.base, idle.token), 401, 'unused for 58 days');
    clock.advance(30 * DAY - 1);
    assert.equal(await me(h.base, used.token), 200, 'one millisecond short of 30 days');
    clock.advance(30 * DAY);
    assert.equal(await me(h.base, used.token), 401);
    // Signing in again gives a working token for the same account.
    const again = await call(h.base, 'POST', '/api/auth/activate', { json: { code: used.code } });
    assert.equal(again.body.user.id, used.user.id);
    assert.equal(await me(h.base, again.body.token), 200);
  } finally {
    await h.close();
  }
});

test('the idle time is a setting', async () => {
  const clock = fakeClock();
  const h = await startService({ tokenIdleMs: 2 * HOUR }, { clock });
  try {
    const { token } = await newUser(h.base);
    clock.advance(2 * HOUR - 1000);
    assert.equal(await me(h.base, token), 200);
    clock.advance(2 * HOUR);
    assert.equal(await me(h.base, token), 401);
  } finally {
    await h.close();
  }
  const cases: Array<[Record<string, string>, number, number]> = [
    [{}, 30 * DAY, DAY],
    [{ TAVRILON_TOKEN_IDLE_DAYS: '7', TAVRILON_UPLOAD_KEEP_HOURS: '1.5' }, 7 * DAY, 1.5 * HOUR],
  ];
  for (const [env, idle, keep] of cases) {
    const c = configFromEnv(env);
    assert.equal(c.tokenIdleMs, idle, JSON.stringify(env));
    assert.equal(c.uploadKeepMs, keep, JSON.stringify(env));
  }
  for (const bad of [{ TAVRILON_TOKEN_IDLE_DAYS: '0' }, { TAVRILON_TOKEN_IDLE_DAYS: 'soon' }, { TAVRILON_UPLOAD_KEEP_HOURS: '-1' }]) {
    assert.throws(() => configFromEnv(bad), JSON.stringify(bad));
  }
});

test('uploads that no task uses are removed after a day; used ones stay', async () => {
  const clock = fakeClock();
  const h = await startService({}, { clock });
  try {
    const { token } = await newUser(h.base);
    const file = (key: string) => path.join(h.dataDir, 'uploads', `${key}.jpg`);
    const loose = (await upload(h.base, token, productPhoto())).body.key as string;
    const used = (await upload(h.base, token, productPhoto())).body.key as string;
    const brief = await call(h.base, 'POST', '/api/generate/brief', {
      token,
      json: { product_image_url: used, value_prop: '用过的产品图会留着', duration: 15, market: 'cn' },
    });
    assert.equal(brief.status, 200);

    clock.advance(DAY - 1000);
    const recent = (await upload(h.base, token, productPhoto())).body.key as string;
    assert.equal(await h.svc.sweep(), 0, 'nothing is a day old yet');
    assert.ok(existsSync(file(loose)));

    clock.advance(2000);
    assert.equal(await h.svc.sweep(), 1);
    assert.ok(!existsSync(file(loose)), 'the file is gone');
    const late = await call(h.base, 'POST', '/api/generate/brief', {
      token,
      json: { product_image_url: loose, value_prop: '过期的产品图不能再用', duration: 15, market: 'cn' },
    });
    assert.equal(late.status, 400);
    assert.ok(late.body.message);
    assert.ok(existsSync(file(used)) && existsSync(file(recent)));

    // The task still makes its frame from the kept photo.
    assert.equal((await call(h.base, 'POST', `/api/generate/brief/${brief.body.task_id}/frame`, { token })).status, 200);
    await waitForStatus(h.base, token, brief.body.task_id, 'frame_done');
  } finally {
    await h.close();
  }
});

test('the sweep runs by itself', async () => {
  const clock = fakeClock();
  const h = await startService({ sweepEveryMs: 20 }, { clock });
  try {
    const { token } = await newUser(h.base);
    const key = (await upload(h.base, token, productPhoto())).body.key as string;
    await newTask(h.base, token);
    clock.advance(DAY + 1);
    const file = path.join(h.dataDir, 'uploads', `${key}.jpg`);
    for (let i = 0; i < 200 && existsSync(file); i++) await new Promise((r) => setTimeout(r, 10));
    assert.ok(!existsSync(file));
  } finally {
    await h.close();
  }
});

test('tokens of a database written before tokens expired still work', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tavrilon-svc-old-'));
  const dbPath = path.join(dir, 'old.sqlite');
  const old = new Database(dbPath);
  old.exec(`
    CREATE TABLE accounts (id TEXT PRIMARY KEY, nickname TEXT NOT NULL, points_tenths INTEGER NOT NULL CHECK (points_tenths >= 0), created_at TEXT NOT NULL);
    CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id), created_at TEXT NOT NULL, revoked_at TEXT);
    INSERT INTO accounts VALUES ('usr_old', '老用户', 45, '2025-01-01T00:00:00.000Z');
    INSERT INTO tokens VALUES ('${createHash('sha256').update('old-token').digest('hex')}', 'usr_old', '2025-01-01T00:00:00.000Z', NULL);
  `);
  old.close();
  const h = await startService({ dataDir: dir, dbPath });
  try {
    const res = await call(h.base, 'GET', '/api/me', { token: 'old-token' });
    assert.equal(res.status, 200);
    assert.equal(res.body.aiPoints, 4.5);
  } finally {
    await h.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
