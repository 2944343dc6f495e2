import { Readable } from 'node:stream';
// Switches that make the next N matching requests misbehave, for client tests.

export type FaultKind = 'status' | 'error_only' | 'html' | 'delay' | 'omit' | 'slow';

export interface Fault {
  id: number;
  /** Exact path, or a prefix when it ends with "*". The query is ignored. */
  path: string;
  /** Upper-case method, or null for any method but OPTIONS. */
  method: string | null;
  remaining: number;
  kind: FaultKind;
  status: number;
  message: string;
  error: string;
  delayMs: number;
  /** Dotted member path removed from the JSON answer. */
  omit: string;
  /** Bytes per second a streamed answer (a download, a media file) is sent at. */
  rate: number;
}

export class FaultInputError extends Error {}

const KINDS: FaultKind[] = ['status', 'error_only', 'html', 'delay', 'omit', 'slow'];

function str(v: unknown, name: string, fallback: string): string {
  if (v === undefined || v === null) return fallback;
  if (typeof v !== 'string') throw new FaultInputError(`${name} must be text`);
  return v;
}

function int(v: unknown, name: string, fallback: number, min: number, max: number): number {
  if (v === undefined || v === null) return fallback;
  if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) {
    throw new FaultInputError(`${name} must be a whole number from ${min} to ${max}`);
  }
  return v;
}

export class FaultBoard {
  private faults: Fault[] = [];
  private nextId = 1;
  private sleepers = new Set<() => void>();

  add(body: unknown): Fault {
    if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new FaultInputError('body must be a JSON object');
    const b = body as Record<string, unknown>;
    const kind = b.kind as FaultKind;
    if (!KINDS.includes(kind)) throw new FaultInputError(`kind must be one of ${KINDS.join(', ')}`);
    const path = str(b.path, 'path', '');
    if (!path.startsWith('/')) throw new FaultInputError('path must start with "/"');
    const method = b.method === undefined ? null : str(b.method, 'method', '').toUpperCase();
    const fault: Fault = {
      id: this.nextId++,
      path,
      method,
      remaining: int(b.count, 'count', 1, 1, 1_000_000),
      kind,
      status: int(b.status, 'status', kind === 'delay' || kind === 'omit' || kind === 'slow' ? 200 : 500, 100, 599),
      message: str(b.message, 'message', kind === 'status' ? '模拟的服务故障' : ''),
      error: str(b.error, 'error', kind === 'error_only' ? 'Simulated upstream error' : ''),
      delayMs: int(b.delay_ms, 'delay_ms', 0, 0, 3_600_000),
      omit: str(b.omit, 'omit', ''),
      rate: int(b.bytes_per_second, 'bytes_per_second', 0, 0, 1_000_000_000),
    };
    if (kind === 'delay' && fault.delayMs === 0) throw new FaultInputError('delay_ms is needed for a delay');
    if (kind === 'omit' && fault.omit === '') throw new FaultInputError('omit names the member to drop');
    if (kind === 'slow' && fault.rate === 0) throw new FaultInputError('bytes_per_second is needed for a slow answer');
    if (kind === 'error_only' && fault.error === '') throw new FaultInputError('error must not be empty');
    this.faults.push(fault);
    return fault;
  }

  list(): Fault[] {
    return this.faults.map((f) => ({ ...f }));
  }

  clear(): void {
    this.faults = [];
  }

  /** Takes one use of the first switch that matches, if any. */
  take(method: string, path: string): Fault | null {
    for (const f of this.faults) {
      if (f.remaining <= 0) continue;
      if (f.method === null ? method === 'OPTIONS' : f.method !== method) continue;
      const hit = f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : path === f.path;
      if (!hit) continue;
      f.remaining -= 1;
      this.faults = this.faults.filter((x) => x.remaining > 0);
      return { ...f };
    }
    return null;
  }

  /** A delay that a shutdown cuts short, so a stop never waits on it. */
  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.sleepers.delete(done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.sleepers.add(done);
    });
  }

  wakeAll(): void {
    for (const done of [...this.sleepers]) done();
  }
}

/**
 * A streamed answer sent at about `bytesPerSecond`: a tenth of it every
 * 100 ms. A client that hangs up ends it, and with it the source.
 */
export function throttled(source: Readable, bytesPerSecond: number): Readable {
  const piece = Math.max(1, Math.floor(bytesPerSecond / 10));
  return Readable.from(
    (async function* () {
      for await (const chunk of source as AsyncIterable<Buffer>) {
        for (let at = 0; at < chunk.length; at += piece) {
          yield chunk.subarray(at, at + piece);
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    })(),
    { objectMode: false },
  );
}

/** Removes a dotted member path from a parsed JSON answer. */
export function omitMember(value: unknown, dotted: string): unknown {
  const parts = dotted.split('.');
  let node: unknown = value;
  for (let i = 0; i < parts.length - 1; i++) {
    if (typeof node !== 'object' || node === null) return value;
    node = (node as Record<string, unknown>)[parts[i]!];
  }
  if (typeof node === 'object' && node !== null) delete (node as Record<string, unknown>)[parts[parts.length - 1]!];
  return value;
}
