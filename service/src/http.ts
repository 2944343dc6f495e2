// What every route shares: refusals, body access, and the hooks that run
// before and after each route (CORS, test-helper gate, fault switches,
// bearer tokens, error answers).
import type { FastifyInstance, FastifyRequest } from 'fastify';
import { sha256 } from './codes.ts';
import type { ServiceConfig } from './config.ts';
import { Readable } from 'node:stream';
import { omitMember, throttled, type FaultBoard } from './faults.ts';
import { isObject } from './json.ts';
import type { AccountRow, Store } from './store/index.ts';

declare module 'fastify' {
  interface FastifyRequest {
    account: AccountRow | null;
    omitMember: string | null;
    /** Bytes per second a streamed answer is held to, 0 for no limit. */
    slowRate: number;
  }
}

/** A refusal with the status and the text the user sees. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

const SIGNED_OUT = '未登录或登录已失效, 请重新激活';
export const IMAGE_TOO_BIG = '图片超过 10MB, 请压缩后再传';

/** The JSON body as an object; anything else reads as an empty one. */
export function bodyObject(req: FastifyRequest): Record<string, unknown> {
  return isObject(req.body) ? req.body : {};
}

/** The signed-in account of an /api/ request. */
export function accountOf(req: FastifyRequest): AccountRow {
  if (!req.account) throw new HttpError(401, SIGNED_OUT);
  return req.account;
}

/** The `:id` of the route. */
export function idParam(req: FastifyRequest): string {
  return String((req.params as { id?: string }).id ?? '');
}

function isLoopback(addr: string | undefined): boolean {
  if (!addr) return false;
  return addr === '::1' || addr.startsWith('127.') || addr.startsWith('::ffff:127.');
}

const pathOf = (url: string): string => url.split('?')[0] ?? '';

export interface HookDeps {
  config: ServiceConfig;
  store: Store;
  faults: FaultBoard;
  log: (line: string) => void;
  /** True once the service is stopping. */
  closing: () => boolean;
}

export function installHooks(app: FastifyInstance, { config, store, faults, log, closing }: HookDeps): void {
  // Bodiless requests (frame, reset, video) may still say they are JSON; an empty body is no error.
  app.removeContentTypeParser('application/json');
  app.addContentTypeParser('application/json', { parseAs: 'string' }, (_req, body, done) => {
    const text = String(body);
    if (text.trim() === '') return done(null, undefined);
    try {
      done(null, JSON.parse(text));
    } catch {
      done(new HttpError(400, '请求体不是有效的 JSON'), undefined);
    }
  });
  app.decorateRequest('account', null);
  app.decorateRequest('omitMember', null);
  app.decorateRequest('slowRate', 0);

  app.addHook('onRequest', async (req, reply) => {
    const origin = req.headers.origin;
    const allowed = typeof origin === 'string' && config.corsOrigins.includes(origin);
    if (allowed) {
      reply.header('Access-Control-Allow-Origin', origin);
      reply.header('Vary', 'Origin');
    }
    if (req.method === 'OPTIONS' && req.headers['access-control-request-method']) {
      if (!allowed) return reply.code(403).send({ message: '不允许的来源' });
      reply.header('Access-Control-Allow-Methods', 'GET, POST, PATCH, OPTIONS');
      reply.header('Access-Control-Allow-Headers', 'Authorization, Content-Type');
      reply.header('Access-Control-Max-Age', '600');
      return reply.code(204).send();
    }
  });

  app.addHook('onRequest', async (req, reply) => {
    const urlPath = pathOf(req.url);
    if (urlPath.startsWith('/__test__/')) {
      // Test helpers: only from this machine, and never from a page (browsers always send Origin).
      if (!config.testApi || !isLoopback(req.socket.remoteAddress) || req.headers.origin !== undefined) {
        return reply.code(404).send({ message: '接口不存在' });
      }
      return;
    }
    const fault = faults.take(req.method, urlPath);
    if (!fault) return;
    switch (fault.kind) {
      case 'status':
        return reply.code(fault.status).send({ message: fault.message });
      case 'error_only':
        return reply.code(fault.status).send({ message: '', error: fault.error });
      case 'html':
        return reply
          .code(fault.status)
          .type('text/html; charset=utf-8')
          .send(`<!DOCTYPE html><html><head><title>${fault.status}</title></head><body><h1>${fault.status} Bad Gateway</h1><hr>proxy</body></html>`);
      case 'delay':
        await faults.sleep(fault.delayMs);
        return;
      case 'omit':
        req.omitMember = fault.omit;
        return;
      case 'slow':
        req.slowRate = fault.rate;
        return;
    }
  });

  app.addHook('onRequest', async (req) => {
    const urlPath = pathOf(req.url);
    if (!urlPath.startsWith('/api/') || urlPath === '/api/auth/activate') return;
    const m = /^Bearer\s+(\S+)\s*$/i.exec(req.headers.authorization ?? '');
    if (!m) throw new HttpError(401, SIGNED_OUT);
    const account = store.accounts.byToken(sha256(m[1]!), config.tokenIdleMs);
    if (!account) throw new HttpError(401, '登录已失效, 请重新激活');
    req.account = account;
  });

  app.addHook('onSend', async (req, reply, payload) => {
    // Answers finished during a stop close their connection, so no keep-alive socket holds the stop up.
    if (closing()) reply.header('Connection', 'close');
    if (req.slowRate > 0 && payload instanceof Readable) return throttled(payload, req.slowRate);
    if (!req.omitMember || typeof payload !== 'string') return payload;
    try {
      return JSON.stringify(omitMember(JSON.parse(payload), req.omitMember));
    } catch {
      return payload;
    }
  });

  app.setErrorHandler((err: Error & { statusCode?: number; code?: string }, req, reply) => {
    if (err instanceof HttpError) return reply.code(err.status).send({ message: err.message });
    const status = err.statusCode ?? 500;
    if (err.code === 'FST_REQ_FILE_TOO_LARGE') return reply.code(413).send({ message: IMAGE_TOO_BIG });
    if (status === 413) return reply.code(413).send({ message: '请求体过大' });
    if (status >= 400 && status < 500) {
      const message =
        err.code === 'FST_ERR_CTP_INVALID_JSON_BODY' || err instanceof SyntaxError
          ? '请求体不是有效的 JSON'
          : err.code === 'FST_ERR_CTP_INVALID_MEDIA_TYPE'
            ? '不支持的请求内容类型'
            : err.message || '请求无效';
      return reply.code(status).send({ message });
    }
    log(`error on ${req.method} ${pathOf(req.url)}: ${err.stack ?? err.message}`);
    return reply.code(500).send({ message: '服务内部错误' });
  });

  app.setNotFoundHandler((_req, reply) => reply.code(404).send({ message: '接口不存在' }));

  // Preflights are answered by the hook above; this route only gives them a home.
  app.options('/*', async (_req, reply) => reply.code(204).send());
}
