// Helpers for tests (/__test__/...): codes, balances, revoked tokens, ended
// tasks and fault switches. Registered only when the service is started for tests.
import { issueAccountCode, issueVoucher, sha256 } from '../codes.ts';
import { FaultInputError } from '../faults.ts';
import { bodyObject, HttpError, idParam } from '../http.ts';
import { TENTHS, toPoints } from '../store/index.ts';
import type { Routes } from './context.ts';

export const testHelperRoutes: Routes = (app, { store, faults }) => {
  app.post('/__test__/account-codes', async (_req, reply) => reply.code(201).send({ code: issueAccountCode(store.accounts) }));

  app.post('/__test__/vouchers', async (req, reply) => {
    const points = bodyObject(req).points ?? 10;
    if (typeof points !== 'number' || !(points > 0) || points > 1_000_000) throw new HttpError(400, 'points must be a positive number');
    return reply.code(201).send({ code: issueVoucher(store.vouchers, points), points });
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

  /** The hash of a known token, and its account. */
  const tokenOf = (token: unknown): { hash: string; accountId: string } => {
    if (typeof token !== 'string') throw new HttpError(400, 'token is needed');
    const hash = sha256(token);
    const accountId = store.accounts.ownerOfToken(hash);
    if (!accountId) throw new HttpError(404, 'unknown token');
    return { hash, accountId };
  };

  app.post('/__test__/tokens/revoke', async (req) => {
    store.accounts.revokeToken(tokenOf(bodyObject(req).token).hash);
    return { ok: true };
  });

  app.post('/__test__/balance', async (req) => {
    const b = bodyObject(req);
    const { accountId } = tokenOf(b.token);
    if (typeof b.aiPoints !== 'number' || !(b.aiPoints >= 0)) throw new HttpError(400, 'aiPoints must be a number >= 0');
    store.accounts.setBalanceTenths(accountId, Math.round(b.aiPoints * TENTHS));
    return { aiPoints: toPoints(store.accounts.balanceTenths(accountId)) };
  });

  app.post('/__test__/tasks/:id/status', async (req) => {
    const b = bodyObject(req);
    if (b.status !== 'failed' && b.status !== 'cancelled') throw new HttpError(400, 'status must be failed or cancelled');
    const message = typeof b.message === 'string' ? b.message : null;
    if (!store.tasks.end(idParam(req), b.status, message)) throw new HttpError(404, 'unknown task');
    return { ok: true };
  });
};
