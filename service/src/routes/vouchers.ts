import type { RedeemResponse } from '../../../contract/index.ts';
import { voucherKey } from '../codes.ts';
import { accountOf, bodyObject, HttpError } from '../http.ts';
import { toPoints } from '../store/index.ts';
import type { Routes } from './context.ts';

export const voucherRoutes: Routes = (app, { store }) => {
  app.post('/api/me/redeem', async (req): Promise<RedeemResponse> => {
    const account = accountOf(req);
    const text = bodyObject(req).code;
    if (typeof text !== 'string' || text.trim() === '') throw new HttpError(400, '请输入兑换码');
    const r = store.vouchers.redeem(voucherKey(text), account.id);
    if (r === 'unknown') throw new HttpError(400, '兑换码无效');
    if (r === 'used') throw new HttpError(400, '兑换码已被使用');
    return { points_added: toPoints(r.addedTenths), balance: toPoints(r.balanceTenths) };
  });
};
