import assert from 'node:assert/strict';
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { configFromEnv } from '../src/config.ts';
import { balance, call, newTask, newUser, productPhoto, startService, upload, waitForStatus, type Harness } from './helpers.ts';

const ALLOWED = ['tavrilon://localhost', 'http://tavrilon.localhost', 'http://localhost:5173', 'http://127.0.0.1:5173'];

describe('in-process', () => {
  let h: Harness;
  before(async () => {
    h = await startService();
  });
  after(async () => {
    await h.close();
  });

  test('CORS: preflights and answers for the app and dev origins only, never a wildcard', async () => {
    for (const origin of ALLOWED) {
      const pre = await fetch(`${h.base}/api/generate/brief`, {
        method: 'OPTIONS',
        headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type' },
      });
      assert.equal(pre.status, 204, origin);
      assert.equal(pre.headers.get('access-control-allow-origin'), origin);
      const allowHeaders = (pre.headers.get('access-control-allow-headers') ?? '').toLowerCase();
      assert.ok(allowHeaders.includes('authorization') && allowHeaders.includes('content-type'));
      assert.ok((pre.headers.get('access-control-allow-methods') ?? '').includes('PATCH'));
      // A 401 must stay readable by the page, or it would look like a network error.
      const denied = await fetch(`${h.base}/api/me`, { headers: { origin } });
      assert.equal(denied.status, 401);
      assert.equal(denied.headers.get('access-control-allow-origin'), origin);
    }
    for (const origin of ['http://evil.example', 'null', 'tavrilon://localhost.evil', 'http://tavrilon.localhost.evil']) {
      const pre = await fetch(`${h.base}/api/me`, {
        method: 'OPTIONS',
        headers: { origin, 'access-control-request-method': 'GET', 'access-control-request-headers': 'authorization' },
      });
      assert.equal(pre.status, 403, origin);
      assert.equal(pre.headers.get('access-control-allow-origin'), null);
      const get = await fetch(`${h.base}/api/me`, { headers: { origin } });
      assert.equal(get.headers.get('access-control-allow-origin'), null);
    }
  });

  test('unknown paths and bad JSON answer 4xx with a JSON message', async () => {
    const { token } = await newUser(h.base);
    const missing = await call(h.base, 'GET', '/nothing/here');
    assert.equal(missing.status, 404);
    assert.ok(missing.body.message);
    for (const [method, p] of [
      ['POST', '/api/me/redeem'],
      ['POST', '/api/generate/brief'],
      ['PATCH', '/api/generate/brief/x'],
    ]) {
      const res = await call(h.base, method!, p!, { token, body: '{"code":', headers: { 'content-type': 'application/json' } });
      assert.equal(res.status, 400, `${method} ${p}`);
      assert.ok(res.body.message);
    }
    const huge = await call(h.base, 'PATCH', '/api/generate/brief/x', { token, json: { brief: 'x'.repeat(2 * 1024 * 1024) } });
    assert.equal(huge.status, 413);
    assert.ok(huge.body.message);
    // Raw paths, since fetch would resolve the dot segments itself.
    const { key } = (await upload(h.base, token, productPhoto())).body;
    for (const raw of [`/media/../uploads/${key}.jpg`, `/media/..%2fuploads%2f${key}.jpg`, '/media/', '/media/.hidden']) {
      const status = await new Promise<number>((resolve, reject) => {
        http.get({ host: '127.0.0.1', port: new URL(h.base).port, path: raw }, (res) => {
          res.resume();
          resolve(res.statusCode ?? 0);
        }).on('error', reject);
      });
      assert.ok(status === 403 || status === 404, `${raw} answered ${status}`);
    }
    assert.equal(await balance(h.base, token), 3);
  });

  test('fault switches: status, empty message with error, HTML, delay, omitted member; then back to normal', async () => {
    const { token } = await newUser(h.base);
    const fault = (body: object) => call(h.base, 'POST', '/__test__/faults', { json: body });

    assert.equal((await fault({ path: '/api/me', kind: 'status', status: 503, message: '维护中', count: 2 })).status, 201);
    for (let i = 0; i < 2; i++) {
      const res = await fetch(`${h.base}/api/me`, { headers: { authorization: `Bearer ${token}`, origin: 'tavrilon://localhost' } });
      assert.equal(res.status, 503);
      assert.equal(res.headers.get('access-control-allow-origin'), 'tavrilon://localhost');
      assert.deepEqual(await res.json(), { message: '维护中' });
    }
    assert.equal((await call(h.base, 'GET', '/api/me', { token })).status, 200, 'used up after count answers');

    await fault({ path: '/api/me/redeem', kind: 'error_only', status: 500, error: 'upstream exploded' });
    assert.deepEqual((await call(h.base, 'POST', '/api/me/redeem', { token, json: { code: 'x' } })).body, {
      message: '',
      error: 'upstream exploded',
    });

    await fault({ path: '/api/tasks/*', method: 'GET', kind: 'html', status: 502 });
    assert.equal((await call(h.base, 'POST', '/api/generate/brief/x/frame', { token })).status, 404, 'other methods untouched');
    const html = await fetch(`${h.base}/api/tasks/anything`, { headers: { authorization: `Bearer ${token}` } });
    assert.equal(html.status, 502);
    assert.match(html.headers.get('content-type') ?? '', /^text\/html/);
    const page = await html.text();
    assert.ok(page.startsWith('<!DOCTYPE html>'));
    assert.throws(() => JSON.parse(page), SyntaxError);

    await fault({ path: '/api/me', kind: 'delay', delay_ms: 400 });
    const started = Date.now();
    const slow = await call(h.base, 'GET', '/api/me', { token });
    assert.equal(slow.status, 200);
    assert.ok(Date.now() - started >= 380, 'answer waited for the delay');

    await fault({ path: '/api/me', kind: 'omit', omit: 'aiPoints' });
    const noPoints = await call(h.base, 'GET', '/api/me', { token });
    assert.equal(noPoints.status, 200);
    assert.equal('aiPoints' in noPoints.body, false);
    assert.ok(noPoints.body.nickname);

    await fault({ path: '/api/generate/brief', kind: 'omit', omit: 'meta.balance' });
    const brief = await newTask(h.base, token);
    assert.deepEqual(brief.meta, {});
    assert.ok(brief.task_id);

    // Preflights are never faulted unless asked for.
    await fault({ path: '/api/me', kind: 'status', status: 500 });
    const pre = await fetch(`${h.base}/api/me`, {
      method: 'OPTIONS',
      headers: { origin: ALLOWED[0]!, 'access-control-request-method': 'GET' },
    });
    assert.equal(pre.status, 204);
    assert.equal((await call(h.base, 'GET', '/__test__/faults')).body.faults.length, 1);
    assert.equal((await call(h.base, 'DELETE', '/__test__/faults')).status, 200);
    assert.equal((await call(h.base, 'GET', '/api/me', { token })).status, 200);

    for (const bad of [{}, { path: '/api/me', kind: 'explode' }, { path: 'api/me', kind: 'status' }, { path: '/x', kind: 'delay' }, { path: '/x', kind: 'omit' }]) {
      const res = await fault(bad);
      assert.equal(res.status, 400, JSON.stringify(bad));
      assert.ok(res.body.message);
    }
  });

  test('test helpers refuse requests that come from a page', async () => {
    const res = await call(h.base, 'POST', '/__test__/account-codes', { headers: { origin: 'tavrilon://localhost' } });
    assert.equal(res.status, 404);
    const res2 = await call(h.base, 'POST', '/__test__/vouchers', { headers: { origin: 'http://evil.example' }, json: {} });
    assert.equal(res2.status, 404);
  });

  test('test helpers are there only when TAVRILON_TEST_API=1', async () => {
    const cases: Array<[Record<string, string>, boolean]> = [
      [{}, false],
      [{ TAVRILON_TEST_API: '' }, false],
      [{ TAVRILON_TEST_API: '0' }, false],
      [{ TAVRILON_TEST_API: 'yes' }, false],
      [{ TAVRILON_TEST_API: '1' }, true],
    ];
    for (const [env, on] of cases) {
      const svc = await startService({ testApi: configFromEnv(env).testApi });
      try {
        const minted = await call(svc.base, 'POST', '/__test__/account-codes');
        const fault = await call(svc.base, 'POST', '/__test__/faults', { json: { path: '/api/me', kind: 'status' } });
        assert.deepEqual([minted.status, fault.status], on ? [201, 201] : [404, 404], JSON.stringify(env));
        assert.equal((await call(svc.base, 'GET', '/api/me')).status, on ? 500 : 401, 'a fault switch took effect only when on');
      } finally {
        await svc.close();
      }
    }
  });
});

// ---------------------------------------------------------------- the real process

const serviceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

interface Running {
  child: ChildProcessWithoutNullStreams;
  base: string;
  accountCode: string;
  voucher: string;
  output: () => string;
}

function withoutTestApi(env: NodeJS.ProcessEnv): NodeJS.ProcessEnv {
  const { TAVRILON_TEST_API: _, ...rest } = env;
  return rest;
}

function launch(dataDir: string, env: Record<string, string> = {}): Promise<Running> {
  const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts'], {
    cwd: serviceDir,
    env: { ...withoutTestApi(process.env), PORT: '0', TAVRILON_SERVICE_DATA: dataDir, TAVRILON_FRAME_DELAY: '0', TAVRILON_VIDEO_DELAY: '0', ...env },
  });
  let out = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`service did not start:\n${out}`)), 30_000);
    child.stderr.on('data', (d: Buffer) => (out += d.toString()));
    child.stdout.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          child,
          base: m[1]!,
          accountCode: /demo account code:\s+(TAVRILON-\S+)/.exec(out)?.[1] ?? '',
          voucher: /voucher code:\s+(TVLN-\S+)/.exec(out)?.[1] ?? '',
          output: () => out,
        });
      }
    });
    child.on('exit', (code) => reject(new Error(`service exited with ${code}:\n${out}`)));
  });
}

function stop(r: Running, signal: NodeJS.Signals): Promise<number | null> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no clean stop within 15 s:\n${r.output()}`)), 15_000);
    r.child.once('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
    r.child.kill(signal);
  });
}

describe('as a process', () => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tavrilon-svc-proc-'));
  after(() => rmSync(dataDir, { recursive: true, force: true }));

  test('prints its codes and address, stops cleanly on signals and keeps its state across a restart', async () => {
    // A long frame delay keeps the task generating across the stop.
    const first = await launch(dataDir, { TAVRILON_FRAME_DELAY: '60', TAVRILON_TEST_API: '1' });
    assert.ok(first.accountCode && first.voucher, first.output());
    const act = await call(first.base, 'POST', '/api/auth/activate', { json: { code: first.accountCode } });
    assert.equal(act.status, 200);
    const token: string = act.body.token;
    assert.equal((await call(first.base, 'POST', '/api/me/redeem', { token, json: { code: first.voucher } })).body.balance, 13);
    const { task_id } = await newTask(first.base, token);
    assert.equal((await call(first.base, 'POST', `/api/generate/brief/${task_id}/frame`, { token })).status, 200);

    // A request held by an injected delay must not hold up the stop.
    await call(first.base, 'POST', '/__test__/faults', { json: { path: '/api/me', kind: 'delay', delay_ms: 600_000 } });
    const held = fetch(`${first.base}/api/me`, { headers: { authorization: `Bearer ${token}` } }).catch(() => null);
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await stop(first, 'SIGTERM'), 0);
    await held;
    assert.match(first.output(), /stopped/);

    // Started as a user starts it: no test helpers, still a demo code and a voucher to begin with.
    const second = await launch(dataDir);
    try {
      assert.ok(second.accountCode && second.voucher, second.output());
      assert.equal((await call(second.base, 'POST', '/__test__/account-codes')).status, 404);
      assert.notEqual(second.accountCode, first.accountCode);
      assert.equal(await balance(second.base, token), 12.5, 'token and balance survived');
      // The interrupted frame is picked up again, now without the long delay.
      const rec = await waitForStatus(second.base, token, task_id, 'frame_done', 30_000);
      assert.ok(rec.firstFrameUrl?.startsWith(second.base));
      const again = await call(second.base, 'POST', '/api/auth/activate', { json: { code: first.accountCode } });
      assert.equal(again.body.user.aiPoints, 12.5);
      // A voucher stays used.
      assert.equal((await call(second.base, 'POST', '/api/me/redeem', { token, json: { code: first.voucher } })).status, 400);
    } finally {
      assert.equal(await stop(second, 'SIGINT'), 0);
    }
  });
});
