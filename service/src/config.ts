import path from 'node:path';
import { fileURLToPath } from 'node:url';

export interface ServiceConfig {
  host: string;
  port: number;
  /** Folder for uploads, generated media and the database file. */
  dataDir: string;
  /** SQLite file, or ":memory:". */
  dbPath: string;
  /** Origin written into media and download links; never taken from a request. */
  publicUrl: string;
  /** Least time a task stays in frame_generating / video_generating. */
  frameDelayMs: number;
  videoDelayMs: number;
  /** Origins allowed to call the API from a page. */
  corsOrigins: string[];
  /** A token that goes unused this long stops working. */
  tokenIdleMs: number;
  /** Uploads that no task uses are removed once this old. */
  uploadKeepMs: number;
  /** How often old uploads are looked for. */
  sweepEveryMs: number;
  /** Loopback-only helpers for tests (/__test__/...); only with TAVRILON_TEST_API=1. */
  testApi: boolean;
  /** Font used for the caption of the first frame; empty = look one up. */
  fontFile: string;
}

export const DEFAULT_CORS_ORIGINS = [
  'tavrilon://localhost',
  'http://tavrilon.localhost', // the Windows program's
  'http://localhost:5173',
  'http://127.0.0.1:5173',
];

const serviceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function seconds(value: string | undefined, fallback: number, name: string): number {
  if (value === undefined || value.trim() === '') return fallback * 1000;
  const n = Number(value);
  if (!Number.isFinite(n) || n < 0) throw new Error(`${name} must be a number of seconds, got "${value}"`);
  return Math.round(n * 1000);
}

const HOUR_MS = 3600 * 1000;

/** A setting that must be above zero, in `unitMs` units. */
function positive(value: string | undefined, fallback: number, unitMs: number, name: string): number {
  if (value === undefined || value.trim() === '') return fallback * unitMs;
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) throw new Error(`${name} must be a number above 0, got "${value}"`);
  return Math.round(n * unitMs);
}

export function configFromEnv(env: NodeJS.ProcessEnv = process.env): ServiceConfig {
  const port = env.PORT ? Number(env.PORT) : 8787;
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`PORT must be a port number, got "${env.PORT}"`);
  const host = env.TAVRILON_SERVICE_HOST || '127.0.0.1';
  const dataDir = path.resolve(env.TAVRILON_SERVICE_DATA || path.join(serviceRoot, 'data'));
  const extra = (env.TAVRILON_CORS_ORIGINS ?? '')
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '' && s !== '*');
  const uploadKeepMs = positive(env.TAVRILON_UPLOAD_KEEP_HOURS, 24, HOUR_MS, 'TAVRILON_UPLOAD_KEEP_HOURS');
  const hostForUrl = host.includes(':') ? `[${host}]` : host === '0.0.0.0' ? '127.0.0.1' : host;
  return {
    host,
    port,
    dataDir,
    dbPath: env.TAVRILON_SERVICE_DB || path.join(dataDir, 'service.sqlite'),
    publicUrl: (env.TAVRILON_PUBLIC_URL || `http://${hostForUrl}:${port}`).replace(/\/+$/, ''),
    frameDelayMs: seconds(env.TAVRILON_FRAME_DELAY, 3, 'TAVRILON_FRAME_DELAY'),
    videoDelayMs: seconds(env.TAVRILON_VIDEO_DELAY, 20, 'TAVRILON_VIDEO_DELAY'),
    corsOrigins: [...DEFAULT_CORS_ORIGINS, ...extra],
    tokenIdleMs: positive(env.TAVRILON_TOKEN_IDLE_DAYS, 30, 24 * HOUR_MS, 'TAVRILON_TOKEN_IDLE_DAYS'),
    uploadKeepMs,
    sweepEveryMs: Math.min(HOUR_MS, uploadKeepMs),
    // Off unless asked for by name: a service a user starts never offers them.
    testApi: env.TAVRILON_TEST_API?.trim() === '1',
    fontFile: env.TAVRILON_FONT || '',
  };
}
