import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { createWriteStream, mkdirSync } from 'node:fs';
import { rename, rm } from 'node:fs/promises';
import path from 'node:path';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import Fastify, { type FastifyInstance, type FastifyReply, type FastifyRequest } from 'fastify';
import multipart from '@fastify/multipart';
import fastifyStatic from '@fastify/static';
import type {
  ActivateResponse,
  DownloadResponse,
  GenerateBriefResponse,
  MarketOption,
  RedeemResponse,
  SaveBriefResponse,
  TaskStatus,
  TaskStepResponse,
  UploadImageResponse,
  WorksResponse,
} from '../../contract/index.ts';
import { MARKET_OPTIONS } from '../../contract/index.ts';
import { writeBrief } from './brief.ts';
import { newAccountCode, newId, newToken, newVoucherCode, parseAccountCode, sha256, voucherKey } from './codes.ts';
import type { ServiceConfig } from './config.ts';
import { openDatabase, TENTHS, toPoints, type DB } from './db.ts';
import { FaultBoard, FaultInputError, omitMember } from './faults.ts';
import { sniffImage } from './media.ts';
import { TaskRunner } from './runner.ts';
import { taskRecord, userProfile, workItem, type AccountRow, type TaskRow } from './store.ts';

export const MAX_UPLOAD_BYTES = 10 * 1024 * 1024;
export const SIGNUP_TENTHS = 3 * TENTHS;
export const VOUCHER_TENTHS = 10 * TENTHS;
export const FRAME_TENTHS = 5;
export const VIDEO_TENTHS = 1 * TENTHS;
const DOWNLOAD_LINK_TTL_MS = 15 * 60 * 1000;

declare module 'fastify' {
  interface FastifyRequest {
    account: AccountRow | null;
    omitMember: string | null;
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

export interface Service {
  app: FastifyInstance;
  db: DB;
  runner: TaskRunner;
  faults: FaultBoard;
  mintAccountCode(): string;
  mintVoucher(points?: number): string;
  close(): Promise<void>;
}

function isLoopback(addr: string | undefined): boolean {
  if (!addr) return false;
  return addr === '::1' || addr.startsWith('127.') || addr.startsWith('::ffff:127.');
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function bodyObject(req: FastifyRequest): Record<string, unknown> {
  return isObject(req.body) ? req.body : {};
}

export async function buildService(config: ServiceConfig, log: (line: string) => void = (l) => console.error(l)): Promise<Service> {
  const uploadsDir = path.join(config.dataDir, 'uploads');
  const mediaDir = path.join(config.dataDir, 'media');
  mkdirSync(uploadsDir, { recursive: true });
  mkdirSync(mediaDir, { recursive: true });

  const db = openDatabase(config.dbPath);
  const faults = new FaultBoard();
  const runner = new TaskRunner(db, { uploads: uploadsDir, media: mediaDir }, config.fontFile, log);
  // Download links are signed with a key that lives as long as the process.
  const linkKey = randomBytes(32);
  const mediaUrl = (file: string) => `${config.publicUrl}/media/${file}`;
  const now = () => new Date().toISOString();

  const app = Fastify({ logger: false, bodyLimit: 1024 * 1024 });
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

  await app.register(multipart, {
    limits: { fileSize: MAX_UPLOAD_BYTES, files: 1, fields: 10, parts: 20, fieldSize: 64 * 1024 },
  });
  await app.register(fastifyStatic, {
    root: mediaDir,
    prefix: '/media/',
    index: false,
    list: false,
    dotfiles: 'deny',
    redirect: false,
    acceptRanges: true,
    maxAge: 3600 * 1000,
  });

  // ---------------------------------------------------------------- hooks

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
    const urlPath = req.url.split('?')[0] ?? '';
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
    }
  });

  app.addHook('onRequest', async (req) => {
    const urlPath = req.url.split('?')[0] ?? '';
    if (!urlPath.startsWith('/api/') || urlPath === '/api/auth/activate') return;
    const header = req.headers.authorization ?? '';
    const m = /^Bearer\s+(\S+)\s*$/i.exec(header);
    if (!m) throw new HttpError(401, '未登录或登录已失效, 请重新激活');
    const account = db
      .prepare(
        `SELECT a.* FROM tokens t JOIN accounts a ON a.id = t.account_id
         WHERE t.token_hash = ? AND t.revoked_at IS NULL`,
      )
      .get(sha256(m[1]!)) as AccountRow | undefined;
    if (!account) throw new HttpError(401, '登录已失效, 请重新激活');
    req.account = account;
  });

  let closing = false;
  app.addHook('onSend', async (req, reply, payload) => {
    // Answers finished during a stop close their connection, so no keep-alive socket holds the stop up.
    if (closing) reply.header('Connection', 'close');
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
    if (err.code === 'FST_REQ_FILE_TOO_LARGE') return reply.code(413).send({ message: '图片超过 10MB, 请压缩后再传' });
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
    log(`error on ${req.method} ${req.url.split('?')[0]}: ${err.stack ?? err.message}`);
    return reply.code(500).send({ message: '服务内部错误' });
  });

  app.setNotFoundHandler((_req, reply) => reply.code(404).send({ message: '接口不存在' }));

  // Preflights are answered by the hook above; this route only gives them a home.
  app.options('/*', async (_req, reply) => reply.code(204).send());

  // ---------------------------------------------------------------- helpers

  const user = (req: FastifyRequest): AccountRow => {
    if (!req.account) throw new HttpError(401, '未登录或登录已失效, 请重新激活');
    return req.account;
  };
  const balanceOf = (accountId: string): number =>
    toPoints((db.prepare(`SELECT points_tenths FROM accounts WHERE id = ?`).get(accountId) as { points_tenths: number }).points_tenths);
  const ownTask = (req: FastifyRequest, id: string): TaskRow => {
    const row = db.prepare(`SELECT * FROM tasks WHERE id = ? AND account_id = ?`).get(id, user(req).id) as TaskRow | undefined;
    if (!row) throw new HttpError(404, '任务不存在');
    return row;
  };
  const taskId = (req: FastifyRequest): string => String((req.params as { id?: string }).id ?? '');

  const mintAccountCode = (): string => {
    for (;;) {
      const code = newAccountCode();
      const r = db.prepare(`INSERT OR IGNORE INTO account_codes (code_hash, issued_at) VALUES (?, ?)`).run(sha256(code), now());
      if (r.changes === 1) return code;
    }
  };
  const mintVoucher = (points = 10): string => {
    for (;;) {
      const code = newVoucherCode();
      const r = db
        .prepare(`INSERT OR IGNORE INTO vouchers (code_hash, points_tenths, issued_at) VALUES (?, ?, ?)`)
        .run(voucherKey(code), Math.round(points * TENTHS), now());
      if (r.changes === 1) return code;
    }
  };

  // ---------------------------------------------------------------- accounts

  app.post('/api/auth/activate', async (req): Promise<ActivateResponse> => {
    const code = parseAccountCode(bodyObject(req).code);
    if (!code) throw new HttpError(400, '激活码格式不正确, 应为 TAVRILON-XXXX-XXXX-XXXX');
    const token = newToken();
    const account = db.transaction((): AccountRow => {
      const issued = db.prepare(`SELECT account_id FROM account_codes WHERE code_hash = ?`).get(sha256(code)) as
        | { account_id: string | null }
        | undefined;
      if (!issued) throw new HttpError(400, '激活码无效, 请核对后重试');
      let accountId = issued.account_id;
      if (!accountId) {
        accountId = newId('usr_');
        db.prepare(`INSERT INTO accounts (id, nickname, points_tenths, created_at) VALUES (?, ?, ?, ?)`).run(
          accountId,
          `创作者${code.slice(-4)}`,
          SIGNUP_TENTHS,
          now(),
        );
        db.prepare(`UPDATE account_codes SET account_id = ? WHERE code_hash = ?`).run(accountId, sha256(code));
      }
      db.prepare(`INSERT INTO tokens (token_hash, account_id, created_at) VALUES (?, ?, ?)`).run(sha256(token), accountId, now());
      return db.prepare(`SELECT * FROM accounts WHERE id = ?`).get(accountId) as AccountRow;
    })();
    return { token, user: userProfile(account) };
  });

  app.get('/api/me', async (req) => userProfile(user(req)));

  app.post('/api/me/redeem', async (req): Promise<RedeemResponse> => {
    const account = user(req);
    const text = bodyObject(req).code;
    if (typeof text !== 'string' || text.trim() === '') throw new HttpError(400, '请输入兑换码');
    return db.transaction((): RedeemResponse => {
      const v = db.prepare(`SELECT points_tenths, redeemed_by FROM vouchers WHERE code_hash = ?`).get(voucherKey(text)) as
        | { points_tenths: number; redeemed_by: string | null }
        | undefined;
      if (!v) throw new HttpError(400, '兑换码无效');
      if (v.redeemed_by) throw new HttpError(400, '兑换码已被使用');
      db.prepare(`UPDATE vouchers SET redeemed_by = ?, redeemed_at = ? WHERE code_hash = ?`).run(account.id, now(), voucherKey(text));
      db.prepare(`UPDATE accounts SET points_tenths = points_tenths + ? WHERE id = ?`).run(v.points_tenths, account.id);
      return { points_added: toPoints(v.points_tenths), balance: balanceOf(account.id) };
    })();
  });

  // ---------------------------------------------------------------- uploads

  app.post('/api/upload/image', async (req, reply): Promise<UploadImageResponse> => {
    const account = user(req);
    if (!req.isMultipart()) throw new HttpError(415, '请以 multipart 表单上传图片, 字段名为 file');
    const part = await req.file();
    if (!part) throw new HttpError(400, '缺少图片文件 (字段名 file)');
    if (part.fieldname !== 'file') {
      part.file.resume();
      throw new HttpError(400, '图片文件的字段名应为 file');
    }
    const key = newId('img_');
    const tmp = path.join(uploadsDir, `.${key}.part`);
    let head = Buffer.alloc(0);
    let size = 0;
    const watch = new Transform({
      transform(chunk: Buffer, _enc, cb) {
        if (head.length < 16) head = Buffer.concat([head, chunk.subarray(0, 16 - head.length)]);
        size += chunk.length;
        cb(null, chunk);
      },
    });
    try {
      await pipeline(part.file, watch, createWriteStream(tmp, { mode: 0o600 }));
      if (part.file.truncated) throw new HttpError(413, '图片超过 10MB, 请压缩后再传');
      const kind = sniffImage(head);
      if (!kind) throw new HttpError(400, '只支持 PNG、JPEG、WebP 或 GIF 图片');
      const fileName = `${key}.${kind.ext}`;
      await rename(tmp, path.join(uploadsDir, fileName));
      db.prepare(`INSERT INTO uploads (key, account_id, file_name, mime, size, created_at) VALUES (?, ?, ?, ?, ?, ?)`).run(
        key,
        account.id,
        fileName,
        kind.mime,
        size,
        now(),
      );
      reply.code(200);
      return { key };
    } finally {
      await rm(tmp, { force: true });
    }
  });

  // ---------------------------------------------------------------- tasks

  app.post('/api/generate/brief', async (req): Promise<GenerateBriefResponse> => {
    const account = user(req);
    const b = bodyObject(req);
    const key = b.product_image_url;
    if (typeof key !== 'string' || key === '') throw new HttpError(400, '请先上传产品图');
    const upload = db.prepare(`SELECT mime, size FROM uploads WHERE key = ? AND account_id = ?`).get(key, account.id) as
      | { mime: string; size: number }
      | undefined;
    if (!upload) throw new HttpError(400, '产品图不存在, 请重新上传');
    if (typeof b.value_prop !== 'string') throw new HttpError(400, '请填写卖点');
    const valueProp = b.value_prop.trim();
    const length = [...valueProp].length;
    if (length < 5 || length > 200) throw new HttpError(400, '卖点需要 5 到 200 个字');
    if (typeof b.market !== 'string' || !MARKET_OPTIONS.includes(b.market as MarketOption)) {
      throw new HttpError(400, '市场只能是 cn 或 overseas');
    }
    const market = b.market as MarketOption;
    if (b.duration !== 15) throw new HttpError(400, '视频时长只支持 15 秒');
    const id = newId('tsk_');
    const brief = writeBrief({ taskId: id, valueProp, market, duration: 15, image: upload });
    const at = now();
    db.prepare(
      `INSERT INTO tasks (id, account_id, status, upload_key, value_prop, market, duration, brief_json, created_at, updated_at)
       VALUES (?, ?, 'brief_done', ?, ?, ?, 15, ?, ?, ?)`,
    ).run(id, account.id, key, b.value_prop, market, JSON.stringify(brief), at, at);
    return { task_id: id, brief, meta: { balance: balanceOf(account.id) } };
  });

  app.get('/api/tasks/:id', async (req) => taskRecord(ownTask(req, taskId(req)), mediaUrl));

  app.patch('/api/generate/brief/:id', async (req): Promise<SaveBriefResponse> => {
    const b = bodyObject(req);
    if (!('brief' in b) || b.brief === null) throw new HttpError(400, '缺少 brief');
    const id = taskId(req);
    db.transaction(() => {
      const row = ownTask(req, id);
      if (row.status !== 'brief_done' && row.status !== 'frame_done') {
        throw new HttpError(409, `任务当前状态为 ${row.status}, 不能修改 Brief`);
      }
      db.prepare(`UPDATE tasks SET brief_json = ?, updated_at = ? WHERE id = ?`).run(JSON.stringify(b.brief), now(), id);
    })();
    return { ok: true };
  });

  /** Charges and moves a task in one transaction, then hands it to the runner. */
  const step = (req: FastifyRequest, from: TaskStatus[], to: TaskStatus, charge: number, what: string): TaskStepResponse => {
    const account = user(req);
    const id = taskId(req);
    const moved = db.transaction(() => {
      const row = ownTask(req, id);
      if (!from.includes(row.status)) throw new HttpError(409, `任务当前状态为 ${row.status}, 不能${what}`);
      if (charge > 0) {
        const points = (db.prepare(`SELECT points_tenths FROM accounts WHERE id = ?`).get(account.id) as { points_tenths: number })
          .points_tenths;
        if (points < charge) {
          throw new HttpError(402, `AI 点不足: ${what}需要 ${toPoints(charge)} 点, 当前余额 ${toPoints(points)} 点`);
        }
        db.prepare(`UPDATE accounts SET points_tenths = points_tenths - ? WHERE id = ?`).run(charge, account.id);
      }
      const delay = to === 'frame_generating' ? config.frameDelayMs : to === 'video_generating' ? config.videoDelayMs : 0;
      const frameCharge = to === 'frame_generating' ? charge : row.frame_charge_tenths;
      db.prepare(
        `UPDATE tasks SET status = ?, step = step + 1, due_at = ?, pending_charge_tenths = ?, used_tenths = used_tenths + ?,
         frame_charge_tenths = ?, first_frame_file = CASE WHEN ? = 'brief_done' THEN NULL ELSE first_frame_file END,
         error_message = NULL, updated_at = ? WHERE id = ?`,
      ).run(to, Date.now() + delay, charge, charge, frameCharge, to, now(), id);
      return db.prepare(`SELECT step FROM tasks WHERE id = ?`).get(id) as { step: number };
    })();
    if (to === 'frame_generating' || to === 'video_generating') runner.schedule(id, moved.step);
    return { task_id: id, status: to, meta: { balance: balanceOf(account.id) } };
  };

  app.post('/api/generate/brief/:id/frame', async (req) =>
    step(req, ['brief_done', 'frame_done'], 'frame_generating', FRAME_TENTHS, '生成首帧'),
  );
  app.post('/api/generate/brief/:id/reset', async (req) => step(req, ['frame_done'], 'brief_done', 0, '回到 Brief 编辑'));
  app.post('/api/generate/brief/:id/video', async (req) =>
    step(req, ['frame_done'], 'video_generating', VIDEO_TENTHS, '生成视频'),
  );

  const signLink = (id: string, expires: number): string =>
    createHmac('sha256', linkKey).update(`${id}.${expires}`).digest('base64url');

  app.get('/api/tasks/:id/download', async (req): Promise<DownloadResponse> => {
    const row = ownTask(req, taskId(req));
    if (row.status !== 'done' || !row.video_file) throw new HttpError(409, '视频尚未生成完成');
    const expires = Date.now() + DOWNLOAD_LINK_TTL_MS;
    return { download_url: `${config.publicUrl}/download/${row.id}/${expires}/${signLink(row.id, expires)}` };
  });

  // Opened by the system browser, which carries no token: the signed link is the permission.
  app.get('/download/:id/:expires/:sig', async (req, reply: FastifyReply) => {
    const { id, expires, sig } = req.params as { id: string; expires: string; sig: string };
    const exp = Number(expires);
    const want = Buffer.from(signLink(id, exp));
    const got = Buffer.from(sig);
    if (!Number.isSafeInteger(exp) || exp < Date.now() || want.length !== got.length || !timingSafeEqual(want, got)) {
      throw new HttpError(403, '下载链接无效或已过期');
    }
    const row = db.prepare(`SELECT video_file FROM tasks WHERE id = ? AND status = 'done'`).get(id) as
      | { video_file: string | null }
      | undefined;
    if (!row?.video_file) throw new HttpError(404, '视频不存在');
    return reply.download(row.video_file, `tavrilon-${id}.mp4`, { root: mediaDir } as Parameters<FastifyReply["download"]>[2]);
  });

  app.get('/api/me/tasks', async (req): Promise<WorksResponse> => {
    const rows = db
      .prepare(`SELECT * FROM tasks WHERE account_id = ? AND status = 'done' ORDER BY completed_at DESC, id DESC`)
      .all(user(req).id) as TaskRow[];
    return { tasks: rows.map((r) => workItem(r, mediaUrl)) };
  });

  // ---------------------------------------------------------------- test helpers

  if (config.testApi) {
    app.post('/__test__/account-codes', async (_req, reply) => reply.code(201).send({ code: mintAccountCode() }));

    app.post('/__test__/vouchers', async (req, reply) => {
      const points = bodyObject(req).points ?? 10;
      if (typeof points !== 'number' || !(points > 0) || points > 1_000_000) throw new HttpError(400, 'points must be a positive number');
      return reply.code(201).send({ code: mintVoucher(points), points });
    });

    app.get('/__test__/faults', async () => ({ faults: faults.list() }));
    app.post('/__test__/faults', async (req, reply) => {
      try {
        return reply.code(201).send(faults.add(req.body));
      } catch (err) {
        if (err instanceof FaultInputError) throw new HttpError(400, err.message);
        throw err;
      }
    });
    app.delete('/__test__/faults', async () => {
      faults.clear();
      return { ok: true };
    });

    const accountOfToken = (token: unknown): string => {
      if (typeof token !== 'string') throw new HttpError(400, 'token is needed');
      const row = db.prepare(`SELECT account_id FROM tokens WHERE token_hash = ?`).get(sha256(token)) as { account_id: string } | undefined;
      if (!row) throw new HttpError(404, 'unknown token');
      return row.account_id;
    };

    app.post('/__test__/tokens/revoke', async (req) => {
      const token = bodyObject(req).token;
      accountOfToken(token);
      db.prepare(`UPDATE tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL`).run(now(), sha256(token as string));
      return { ok: true };
    });

    app.post('/__test__/balance', async (req) => {
      const b = bodyObject(req);
      const accountId = accountOfToken(b.token);
      if (typeof b.aiPoints !== 'number' || !(b.aiPoints >= 0)) throw new HttpError(400, 'aiPoints must be a number >= 0');
      db.prepare(`UPDATE accounts SET points_tenths = ? WHERE id = ?`).run(Math.round(b.aiPoints * TENTHS), accountId);
      return { aiPoints: balanceOf(accountId) };
    });

    app.post('/__test__/tasks/:id/status', async (req) => {
      const b = bodyObject(req);
      if (b.status !== 'failed' && b.status !== 'cancelled') throw new HttpError(400, 'status must be failed or cancelled');
      const message = typeof b.message === 'string' ? b.message : null;
      const r = db
        .prepare(`UPDATE tasks SET status = ?, step = step + 1, error_message = ?, updated_at = ? WHERE id = ?`)
        .run(b.status, message, now(), taskId(req));
      if (r.changes === 0) throw new HttpError(404, 'unknown task');
      return { ok: true };
    });
  }

  runner.resumeAll(config.frameDelayMs, config.videoDelayMs);

  let closed = false;
  return {
    app,
    db,
    runner,
    faults,
    mintAccountCode,
    mintVoucher,
    async close() {
      if (closed) return;
      closed = true;
      closing = true;
      // Stop taking connections, cut injected delays short so in-flight requests finish,
      // stop the generators (their tasks resume at the next start), then close the database.
      const appClosed = app.close();
      faults.wakeAll();
      await runner.stop();
      // A client that keeps an idle socket open must not hold the stop up for long.
      const grace = setTimeout(() => app.server.closeAllConnections(), 5000);
      await appClosed;
      clearTimeout(grace);
      db.close();
    },
  };
}
