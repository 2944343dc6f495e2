import type { ActivateResponse, MeResponse } from '../../../contract/index.ts';
import { newId, newToken, parseAccountCode, sha256 } from '../codes.ts';
import { accountOf, bodyObject, HttpError } from '../http.ts';
import { TENTHS, userProfile } from '../store/index.ts';
import type { Routes } from './context.ts';

export const SIGNUP_TENTHS = 3 * TENTHS;

export const accountRoutes: Routes = (app, { store }) => {
  app.post('/api/auth/activate', async (req): Promise<ActivateResponse> => {
    const code = parseAccountCode(bodyObject(req).code);
    if (!code) throw new HttpError(400, '激活码格式不正确, 应为 TAVRILON-XXXX-XXXX-XXXX');
    const token = newToken();
    const account = store.accounts.activate(sha256(code), sha256(token), {
      id: newId('usr_'),
      nickname: `创作者${code.slice(-4)}`,
      pointsTenths: SIGNUP_TENTHS,
    });
    if (!account) throw new HttpError(400, '激活码无效, 请核对后重试');
    return { token, user: userProfile(account) };
  });

  app.get('/api/me', async (req): Promise<MeResponse> => userProfile(accountOf(req)));
};
