import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  activateResponseSchema,
  checkAnswer,
  downloadResponseSchema,
  generateBriefResponseSchema,
  meResponseSchema,
  redeemResponseSchema,
  taskResponseSchema,
  uploadImageResponseSchema,
  worksResponseSchema,
  type AnswerSchema,
} from '../../contract/index.ts';
import { call, newUser, productPhoto, startService, upload, waitForStatus, type Harness } from './helpers.ts';

let h: Harness;
before(async () => {
  h = await startService();
});
after(async () => {
  await h.close();
});

const passes = (schema: AnswerSchema<unknown>, body: unknown, what: string) => {
  const result = checkAnswer(schema, body);
  assert.ok(result.ok, `${what}: ${result.ok ? '' : result.problem}\n${JSON.stringify(body)}`);
};

test('every answer the interface reads passes its check in the contract, through a whole task', async () => {
  const minted = await call(h.base, 'POST', '/__test__/account-codes');
  const activated = await call(h.base, 'POST', '/api/auth/activate', { json: { code: minted.body.code } });
  passes(activateResponseSchema, activated.body, 'activate');
  const token: string = activated.body.token;
  passes(meResponseSchema, (await call(h.base, 'GET', '/api/me', { token })).body, 'me');

  const voucher = await call(h.base, 'POST', '/__test__/vouchers', { json: {} });
  passes(redeemResponseSchema, (await call(h.base, 'POST', '/api/me/redeem', { token, json: { code: voucher.body.code } })).body, 'redeem');

  const uploaded = await upload(h.base, token, productPhoto());
  passes(uploadImageResponseSchema, uploaded.body, 'upload');
  const brief = await call(h.base, 'POST', '/api/generate/brief', {
    token,
    json: { product_image_url: uploaded.body.key, value_prop: '一句足够长的卖点', duration: 15, market: 'cn' },
  });
  passes(generateBriefResponseSchema, brief.body, 'brief');
  const id: string = brief.body.task_id;
  passes(taskResponseSchema, (await call(h.base, 'GET', `/api/tasks/${id}`, { token })).body, 'task brief_done');

  await call(h.base, 'POST', `/api/generate/brief/${id}/frame`, { token });
  passes(taskResponseSchema, await waitForStatus(h.base, token, id, 'frame_done'), 'task frame_done');
  await call(h.base, 'POST', `/api/generate/brief/${id}/video`, { token });
  passes(taskResponseSchema, await waitForStatus(h.base, token, id, 'done'), 'task done');
  passes(downloadResponseSchema, (await call(h.base, 'GET', `/api/tasks/${id}/download`, { token })).body, 'download');
  const works = await call(h.base, 'GET', '/api/me/tasks', { token });
  passes(worksResponseSchema, works.body, 'works');
  assert.equal(works.body.tasks.length, 1);
});

test('the checks refuse what the interface could not read', async () => {
  const { user } = await newUser(h.base);
  const refused: Array<[AnswerSchema<unknown>, unknown]> = [
    [activateResponseSchema, { user }],
    [activateResponseSchema, { token: '', user }],
    [meResponseSchema, { ...user, aiPoints: '3' }],
    [redeemResponseSchema, { points_added: 10 }],
    [generateBriefResponseSchema, { task_id: 't', brief: 'text', meta: { balance: 1 } }],
    [taskResponseSchema, { brief: {} }],
    [worksResponseSchema, { tasks: [{ id: 'w', market: 'cn', duration: 15 }] }],
  ];
  for (const [schema, body] of refused) assert.equal(checkAnswer(schema, body).ok, false, JSON.stringify(body));
});
