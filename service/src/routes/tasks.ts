// Creating a task (the brief), reading it, editing its brief and moving it on.
import type { FastifyRequest } from 'fastify';
import type {
  GenerateBriefResponse,
  MarketOption,
  SaveBriefResponse,
  TaskResponse,
  TaskStatus,
  TaskStepResponse,
} from '../../../contract/index.ts';
import { codePointLength, MARKET_OPTIONS, VALUE_PROP_MAX_LENGTH, VALUE_PROP_MIN_LENGTH } from '../../../contract/index.ts';
import { writeBrief } from '../brief.ts';
import { newId } from '../codes.ts';
import { accountOf, bodyObject, HttpError, idParam } from '../http.ts';
import { taskRecord, TENTHS, toPoints, type TaskRow } from '../store/index.ts';
import type { RouteContext, Routes } from './context.ts';

export const FRAME_TENTHS = 5;
export const VIDEO_TENTHS = 1 * TENTHS;
const NO_TASK = '任务不存在';

/** The caller's task of the route's `:id`, or 404. */
export function ownTask({ store }: RouteContext, req: FastifyRequest): TaskRow {
  const row = store.tasks.own(idParam(req), accountOf(req).id);
  if (!row) throw new HttpError(404, NO_TASK);
  return row;
}

export const taskRoutes: Routes = (app, ctx) => {
  const { store, config, runner, mediaUrl } = ctx;

  app.post('/api/generate/brief', async (req): Promise<GenerateBriefResponse> => {
    const account = accountOf(req);
    const b = bodyObject(req);
    const key = b.product_image_url;
    if (typeof key !== 'string' || key === '') throw new HttpError(400, '请先上传产品图');
    const upload = store.uploads.own(key, account.id);
    if (!upload) throw new HttpError(400, '产品图不存在, 请重新上传');
    if (typeof b.value_prop !== 'string') throw new HttpError(400, '请填写卖点');
    const valueProp = b.value_prop.trim();
    const length = codePointLength(valueProp);
    if (length < VALUE_PROP_MIN_LENGTH || length > VALUE_PROP_MAX_LENGTH) {
      throw new HttpError(400, `卖点需要 ${VALUE_PROP_MIN_LENGTH} 到 ${VALUE_PROP_MAX_LENGTH} 个字`);
    }
    if (typeof b.market !== 'string' || !MARKET_OPTIONS.includes(b.market as MarketOption)) {
      throw new HttpError(400, '市场只能是 cn 或 overseas');
    }
    const market = b.market as MarketOption;
    if (b.duration !== 15) throw new HttpError(400, '视频时长只支持 15 秒');
    const id = newId('tsk_');
    const brief = writeBrief({ taskId: id, valueProp, market, duration: 15, image: upload });
    store.tasks.create({
      id,
      accountId: account.id,
      uploadKey: key,
      valueProp: b.value_prop,
      market,
      duration: 15,
      briefJson: JSON.stringify(brief),
    });
    return { task_id: id, brief, meta: { balance: toPoints(store.accounts.balanceTenths(account.id)) } };
  });

  app.get('/api/tasks/:id', async (req): Promise<TaskResponse> => taskRecord(ownTask(ctx, req), mediaUrl));

  app.patch('/api/generate/brief/:id', async (req): Promise<SaveBriefResponse> => {
    const b = bodyObject(req);
    if (!('brief' in b) || b.brief === null) throw new HttpError(400, '缺少 brief');
    const saved = store.tasks.saveBrief(idParam(req), accountOf(req).id, JSON.stringify(b.brief));
    if (saved.kind === 'missing') throw new HttpError(404, NO_TASK);
    if (saved.kind === 'refused') throw new HttpError(409, `任务当前状态为 ${saved.status}, 不能修改 Brief`);
    return { ok: true };
  });

  /** Charges and moves a task in one transaction, then hands it to the runner. */
  const step = (req: FastifyRequest, from: TaskStatus[], to: TaskStatus, charge: number, what: string): TaskStepResponse => {
    const id = idParam(req);
    const delay = to === 'frame_generating' ? config.frameDelayMs : to === 'video_generating' ? config.videoDelayMs : 0;
    const moved = store.tasks.move({ id, accountId: accountOf(req).id, from, to, chargeTenths: charge, dueAt: Date.now() + delay });
    switch (moved.kind) {
      case 'missing':
        throw new HttpError(404, NO_TASK);
      case 'refused':
        throw new HttpError(409, `任务当前状态为 ${moved.status}, 不能${what}`);
      case 'poor':
        throw new HttpError(402, `AI 点不足: ${what}需要 ${toPoints(charge)} 点, 当前余额 ${toPoints(moved.balanceTenths)} 点`);
    }
    if (to === 'frame_generating' || to === 'video_generating') runner.schedule(id, moved.step);
    return { task_id: id, status: to, meta: { balance: toPoints(moved.balanceTenths) } };
  };

  app.post('/api/generate/brief/:id/frame', async (req) => step(req, ['brief_done', 'frame_done'], 'frame_generating', FRAME_TENTHS, '生成首帧'));
  app.post('/api/generate/brief/:id/reset', async (req) => step(req, ['frame_done'], 'brief_done', 0, '回到 Brief 编辑'));
  app.post('/api/generate/brief/:id/video', async (req) => step(req, ['frame_done'], 'video_generating', VIDEO_TENTHS, '生成视频'));
};
