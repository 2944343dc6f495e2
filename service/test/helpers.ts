import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildService, type Service, type ServiceOptions } from '../src/app.ts';
import type { Clock } from '../src/clock.ts';
import { configFromEnv, type ServiceConfig } from '../src/config.ts';
import type { ActivateResponse, TaskRecord, TaskStatus } from '../../contract/index.ts';

export interface Harness {
  base: string;
  svc: Service;
  dataDir: string;
  close(): Promise<void>;
}

/** A service on a free loopback port with an in-memory database and a temporary data folder. */
export async function startService(overrides: Partial<ServiceConfig> = {}, options: ServiceOptions = {}): Promise<Harness> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tavrilon-svc-test-'));
  const config: ServiceConfig = {
    ...configFromEnv({ TAVRILON_TEST_API: '1' }),
    port: 0,
    dataDir,
    dbPath: ':memory:',
    frameDelayMs: 0,
    videoDelayMs: 0,
    ...overrides,
  };
  const svc = await buildService(config, { log: process.env.SERVICE_TEST_LOG ? (l) => console.error(l) : () => undefined, ...options });
  const address = await svc.app.listen({ host: '127.0.0.1', port: 0 });
  // Links in answers must point at this instance.
  config.publicUrl = address;
  return {
    base: address,
    svc,
    dataDir,
    async close() {
      await svc.close();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** A clock that moves only when told to. */
export function fakeClock(): Clock & { advance(ms: number): void } {
  let t = Date.parse('2026-03-01T08:00:00Z');
  return {
    now: () => t,
    advance(ms: number) {
      t += ms;
    },
  };
}

export const HOUR = 3600 * 1000;
export const DAY = 24 * HOUR;

export interface Answer<T = any> {
  status: number;
  body: T;
  headers: Headers;
}

export async function call<T = any>(
  base: string,
  method: string,
  urlPath: string,
  opts: { token?: string; json?: unknown; body?: RequestInit["body"]; headers?: Record<string, string> } = {},
): Promise<Answer<T>> {
  const headers: Record<string, string> = { ...opts.headers };
  if (opts.token) headers.authorization = `Bearer ${opts.token}`;
  let body = opts.body;
  if (opts.json !== undefined) {
    headers['content-type'] = 'application/json';
    body = JSON.stringify(opts.json);
  }
  const res = await fetch(base + urlPath, { method, headers, body });
  const text = await res.text();
  let parsed: unknown = text;
  try {
    parsed = JSON.parse(text);
  } catch {
    // not JSON: keep the text
  }
  return { status: res.status, body: parsed as T, headers: res.headers };
}

/** Mints an account code through the test helper and signs in with it. */
export async function newUser(base: string): Promise<{ token: string; code: string; user: ActivateResponse['user'] }> {
  const minted = await call<{ code: string }>(base, 'POST', '/__test__/account-codes');
  const act = await call<ActivateResponse>(base, 'POST', '/api/auth/activate', { json: { code: minted.body.code } });
  if (act.status !== 200) throw new Error(`activate answered ${act.status}`);
  return { token: act.body.token, code: minted.body.code, user: act.body.user };
}

export async function balance(base: string, token: string): Promise<number> {
  const me = await call(base, 'GET', '/api/me', { token });
  return me.body.aiPoints as number;
}

let photo: Buffer | null = null;

/** A real JPEG product photo, made once per test process. */
export function productPhoto(): Buffer {
  if (!photo) {
    photo = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=s=640x480', '-frames:v', '1', '-f', 'mjpeg', '-']);
  }
  return photo;
}

export async function upload(base: string, token: string, data: Buffer, name = 'photo.jpg', field = 'file', type = 'image/jpeg') {
  const form = new FormData();
  form.append(field, new Blob([data], { type }), name);
  return call(base, 'POST', '/api/upload/image', { token, body: form });
}

export async function newTask(base: string, token: string, market: 'cn' | 'overseas' = 'cn', valueProp = '24 小时保温保冷的便携保温杯') {
  const up = await upload(base, token, productPhoto());
  const res = await call(base, 'POST', '/api/generate/brief', {
    token,
    json: { product_image_url: up.body.key, value_prop: valueProp, duration: 15, market },
  });
  if (res.status !== 200) throw new Error(`brief answered ${res.status}: ${JSON.stringify(res.body)}`);
  return res.body as { task_id: string; brief: any; meta: { balance: number } };
}

export async function waitForStatus(base: string, token: string, id: string, status: TaskStatus, timeoutMs = 60_000): Promise<TaskRecord> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const res = await call<TaskRecord>(base, 'GET', `/api/tasks/${id}`, { token });
    if (res.body.status === status) return res.body;
    if (res.body.status === 'failed') throw new Error(`task failed: ${res.body.errorMessage}`);
    if (Date.now() > end) throw new Error(`task stayed ${res.body.status}, waited for ${status}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function ffprobe(file: string): Array<Record<string, string>> {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height', '-of', 'json', file], {
    encoding: 'utf8',
  });
  return (JSON.parse(out) as { streams: Array<Record<string, string>> }).streams;
}
