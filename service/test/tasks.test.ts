import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { VOICE_CATALOG, type TaskRecord } from '../../contract/index.ts';
import { balance, call, ffprobe, newTask, newUser, productPhoto, startService, upload, waitForStatus, type Harness } from './helpers.ts';

let h: Harness;
before(async () => {
  // A short frame delay keeps frame_generating observable right after the request.
  h = await startService({ frameDelayMs: 300, videoDelayMs: 300 });
});
after(async () => {
  await h.close();
});

const frame = (id: string, token: string) => call(h.base, 'POST', `/api/generate/brief/${id}/frame`, { token });
const video = (id: string, token: string) => call(h.base, 'POST', `/api/generate/brief/${id}/video`, { token });
const reset = (id: string, token: string) => call(h.base, 'POST', `/api/generate/brief/${id}/reset`, { token });

describe('brief', () => {
  test('writes a full brief from the catalog, language by market, hook from the selling point; free of charge', async () => {
    const { token } = await newUser(h.base);
    for (const market of ['cn', 'overseas'] as const) {
      const res = await newTask(h.base, token, market, '  超轻便携的折叠保温杯  ');
      assert.match(res.task_id, /\S/);
      assert.equal(res.meta.balance, 3);
      const b = res.brief;
      for (const member of ['category', 'identification']) assert.equal(typeof b.product_analysis[member], 'string');
      assert.ok(['number', 'string'].includes(typeof b.virtual_creator.age));
      for (const member of ['gender', 'ethnicity', 'voice_tone']) assert.equal(typeof b.virtual_creator[member], 'string');
      for (const member of ['model', 'mode', 'sound', 'voice_id']) assert.equal(typeof b.kling_params[member], 'string');
      assert.equal(b.kling_params.duration, 15);
      const voice = VOICE_CATALOG.find((v) => v.voice_id === b.kling_params.voice_id);
      assert.ok(voice, 'voice from the catalog');
      assert.equal(voice.language, market === 'cn' ? 'zh' : 'en');
      assert.equal(b.virtual_creator.gender, voice.gender);
      assert.ok(b.recommended_hook.includes('超轻便携的折叠保温杯'));

      const rec = await call<TaskRecord>(h.base, 'GET', `/api/tasks/${res.task_id}`, { token });
      assert.equal(rec.body.status, 'brief_done');
      assert.deepEqual(rec.body.brief, b);
    }
    assert.equal(await balance(h.base, token), 3);
  });

  test('bad inputs answer 400 with a message and create nothing', async () => {
    const me = await newUser(h.base);
    const other = await newUser(h.base);
    const mine = (await upload(h.base, me.token, productPhoto())).body.key;
    const theirs = (await upload(h.base, other.token, productPhoto())).body.key;
    const good = { product_image_url: mine, value_prop: '五个字卖点', duration: 15, market: 'cn' };
    const cases: Array<[string, Record<string, unknown>]> = [
      ['unknown key', { ...good, product_image_url: 'img_nope' }],
      ["someone else's upload", { ...good, product_image_url: theirs }],
      ['missing key', { ...good, product_image_url: undefined }],
      ['value_prop 4 chars after trimming', { ...good, value_prop: '   四个字符   ' }],
      ['value_prop 201 chars', { ...good, value_prop: '好'.repeat(201) }],
      ['value_prop 201 emoji', { ...good, value_prop: '😀'.repeat(201) }],
      ['value_prop 4 emoji after trimming (8 UTF-16 units)', { ...good, value_prop: ' 🍵🍵🍵🍵 ' }],
      ['value_prop not text', { ...good, value_prop: 12345 }],
      ['market', { ...good, market: 'eu' }],
      ['duration 30', { ...good, duration: 30 }],
      ['duration as text', { ...good, duration: '15' }],
    ];
    for (const [name, body] of cases) {
      const res = await call(h.base, 'POST', '/api/generate/brief', { token: me.token, json: body });
      assert.equal(res.status, 400, name);
      assert.ok(res.body.message, name);
    }
    // The limits themselves are fine: 5 after trimming and 200, in characters as a user counts them
    // (200 emoji are 400 UTF-16 units).
    for (const value_prop of ['  五个字卖点  ', '好'.repeat(200), '🍵🍵🍵🍵🍵', '😀'.repeat(200), `${'好'.repeat(199)}👍`]) {
      const res = await call(h.base, 'POST', '/api/generate/brief', { token: me.token, json: { ...good, value_prop } });
      assert.equal(res.status, 200, value_prop);
    }
    assert.equal(await balance(h.base, me.token), 3);
  });
});

describe('task lifecycle', () => {
  test('frame, reset, frame again, video: statuses, charges, balances and real media', async () => {
    const { token } = await newUser(h.base);
    const { task_id: id } = await newTask(h.base, token, 'cn');

    // Nothing but a frame can start from brief_done.
    for (const res of [await video(id, token), await reset(id, token)]) {
      assert.equal(res.status, 409);
      assert.ok(res.body.message);
    }
    const saved = { recommended_hook: '自定义开场白：一杯热水暖一天', kling_params: { voice_id: 'uk_man2', sound: 'on' } };
    assert.equal((await call(h.base, 'PATCH', `/api/generate/brief/${id}`, { token, json: { brief: saved } })).status, 200);

    // Sent with a JSON content type but no body, as some clients do.
    const f1 = await call(h.base, 'POST', `/api/generate/brief/${id}/frame`, { token, headers: { 'content-type': 'application/json' } });
    assert.equal(f1.status, 200);
    assert.equal(f1.body.meta.balance, 2.5);
    assert.equal((await call(h.base, 'GET', `/api/tasks/${id}`, { token })).body.status, 'frame_generating');
    assert.equal((await frame(id, token)).status, 409, 'no second frame while one is being made');
    assert.equal(
      (await call(h.base, 'PATCH', `/api/generate/brief/${id}`, { token, json: { brief: saved } })).status,
      409,
      'no edits while generating',
    );
    assert.equal(await balance(h.base, token), 2.5);

    const done1 = await waitForStatus(h.base, token, id, 'frame_done');
    assert.equal(done1.firstFrameAiPoints, 0.5);
    assert.equal(done1.aiPointsUsed, 0.5);
    assert.deepEqual(done1.brief, saved);
    const img = await fetch(done1.firstFrameUrl!);
    assert.equal(img.status, 200);
    assert.equal(img.headers.get('content-type'), 'image/png');
    const framePath = path.join(os.tmpdir(), `tavrilon-frame-${process.pid}.png`);
    writeFileSync(framePath, Buffer.from(await img.arrayBuffer()));
    assert.deepEqual(ffprobe(framePath).map((s) => [s.codec_name, s.width, s.height]), [['png', 720, 1280]]);

    const back = await reset(id, token);
    assert.equal(back.status, 200);
    const rec = (await call<TaskRecord>(h.base, 'GET', `/api/tasks/${id}`, { token })).body;
    assert.equal(rec.status, 'brief_done');
    assert.equal(rec.firstFrameUrl, undefined);
    assert.equal(await balance(h.base, token), 2.5, 'reset is free');

    assert.equal((await frame(id, token)).body.meta.balance, 2);
    await waitForStatus(h.base, token, id, 'frame_done');

    const v = await video(id, token);
    assert.equal(v.status, 200);
    assert.equal(v.body.status, 'video_generating');
    assert.equal(v.body.meta.balance, 1);
    assert.equal((await call(h.base, 'GET', `/api/tasks/${id}`, { token })).body.status, 'video_generating');
    assert.equal((await call(h.base, 'GET', `/api/tasks/${id}/download`, { token })).status, 409, 'nothing to download yet');

    const done = await waitForStatus(h.base, token, id, 'done');
    assert.equal(done.aiPointsUsed, 2);
    assert.ok(!Number.isNaN(Date.parse(done.completedAt!)));
    assert.ok(done.thumbnailUrl);
    assert.equal(await balance(h.base, token), 1);
    assert.equal((await frame(id, token)).status, 409, 'a finished task does not move');

    // The player loads the file with range requests.
    const ranged = await fetch(done.finalVideoUrl!, { headers: { range: 'bytes=0-99', origin: 'tavrilon://localhost' } });
    assert.equal(ranged.status, 206);
    assert.equal(ranged.headers.get('content-type'), 'video/mp4');
    assert.match(ranged.headers.get('content-range') ?? '', /^bytes 0-99\/\d+$/);
    assert.equal((await ranged.arrayBuffer()).byteLength, 100);

    const dl = await call(h.base, 'GET', `/api/tasks/${id}/download`, { token });
    assert.equal(dl.status, 200);
    const file = await fetch(dl.body.download_url);
    assert.equal(file.status, 200);
    assert.match(file.headers.get('content-disposition') ?? '', /attachment/);
    const videoPath = path.join(os.tmpdir(), `tavrilon-video-${process.pid}.mp4`);
    writeFileSync(videoPath, Buffer.from(await file.arrayBuffer()));
    const streams = ffprobe(videoPath);
    assert.deepEqual(streams.map((s) => [s.codec_type, s.codec_name]).sort(), [
      ['audio', 'aac'],
      ['video', 'h264'],
    ]);
    // Held to a rate for tests of a slow download: the same bytes and length, in many pieces.
    const whole = readFileSync(videoPath);
    const rate = Math.ceil(whole.length / 2);
    assert.equal((await call(h.base, 'POST', '/__test__/faults', { json: { path: '/download/*', kind: 'slow', bytes_per_second: rate } })).status, 201);
    const slow = await fetch(dl.body.download_url);
    assert.equal(slow.headers.get('content-length'), String(whole.length));
    const pieces: Buffer[] = [];
    for await (const piece of slow.body as unknown as AsyncIterable<Uint8Array>) pieces.push(Buffer.from(piece));
    assert.ok(pieces.length >= 10, `sent in ${pieces.length} pieces`);
    assert.ok(Buffer.concat(pieces).equals(whole));
    const thumb = await fetch(done.thumbnailUrl!);
    assert.equal(thumb.headers.get('content-type'), 'image/jpeg');

    // A tampered download link is refused.
    const bad = await fetch(dl.body.download_url.replace(/.$/, (c: string) => (c === 'A' ? 'B' : 'A')));
    assert.equal(bad.status, 403);

    const works = await call(h.base, 'GET', '/api/me/tasks', { token });
    assert.equal(works.body.tasks.length, 1);
    assert.equal(works.body.tasks[0].id, id);
    assert.equal(works.body.tasks[0].valueProp, '24 小时保温保冷的便携保温杯');
    assert.equal(works.body.tasks[0].market, 'cn');
    assert.equal(works.body.tasks[0].duration, 15);
    assert.equal(works.body.tasks[0].thumbnailUrl, done.thumbnailUrl);
  });

  test('too few credits answer 402 and change nothing', async () => {
    const { token } = await newUser(h.base);
    const { task_id: id } = await newTask(h.base, token);
    await call(h.base, 'POST', '/__test__/balance', { json: { token, aiPoints: 0.4 } });
    const poor = await frame(id, token);
    assert.equal(poor.status, 402);
    assert.match(poor.body.message, /AI 点不足/);
    assert.equal((await call(h.base, 'GET', `/api/tasks/${id}`, { token })).body.status, 'brief_done');
    assert.equal(await balance(h.base, token), 0.4);

    await call(h.base, 'POST', '/__test__/balance', { json: { token, aiPoints: 1.4 } });
    assert.equal((await frame(id, token)).status, 200);
    await waitForStatus(h.base, token, id, 'frame_done');
    const noVideo = await video(id, token);
    assert.equal(noVideo.status, 402);
    assert.match(noVideo.body.message, /AI 点不足/);
    assert.equal(await balance(h.base, token), 0.9);
    assert.equal((await call(h.base, 'GET', `/api/tasks/${id}`, { token })).body.status, 'frame_done');
  });

  test("other users' tasks and unknown ids are 404", async () => {
    const owner = await newUser(h.base);
    const stranger = await newUser(h.base);
    const { task_id: id } = await newTask(h.base, owner.token);
    for (const taskId of [id, 'tsk_unknown']) {
      for (const [method, p, json] of [
        ['GET', `/api/tasks/${taskId}`, undefined],
        ['PATCH', `/api/generate/brief/${taskId}`, { brief: {} }],
        ['POST', `/api/generate/brief/${taskId}/frame`, undefined],
        ['POST', `/api/generate/brief/${taskId}/reset`, undefined],
        ['POST', `/api/generate/brief/${taskId}/video`, undefined],
        ['GET', `/api/tasks/${taskId}/download`, undefined],
      ] as const) {
        const res = await call(h.base, method, p, { token: stranger.token, json });
        assert.equal(res.status, 404, `${method} ${p}`);
        assert.ok(res.body.message);
      }
    }
    assert.equal(await balance(h.base, stranger.token), 3);
    assert.equal((await call(h.base, 'GET', `/api/tasks/${id}`, { token: owner.token })).body.status, 'brief_done');
  });

  test('a saved brief may be any JSON value but must be there', async () => {
    const { token } = await newUser(h.base);
    const { task_id: id } = await newTask(h.base, token);
    for (const brief of [[1, 2, 3], 'text', true, { a: { b: [null] } }]) {
      const res = await call(h.base, 'PATCH', `/api/generate/brief/${id}`, { token, json: { brief } });
      assert.equal(res.status, 200);
      assert.deepEqual((await call(h.base, 'GET', `/api/tasks/${id}`, { token })).body.brief, brief);
    }
    for (const body of [{}, { brief: null }, [1]]) {
      const res = await call(h.base, 'PATCH', `/api/generate/brief/${id}`, { token, json: body });
      assert.equal(res.status, 400);
    }
    // A frame still comes out of a brief that is not an object: the hook falls back to the selling point.
    assert.equal((await frame(id, token)).status, 200);
    await waitForStatus(h.base, token, id, 'frame_done');
  });

  test('an unreadable photo fails the task and gives the charge back', async () => {
    const { token } = await newUser(h.base);
    const broken = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(64, 7)]);
    const key = (await upload(h.base, token, broken, 'x.png', 'file', 'image/png')).body.key;
    const t = await call(h.base, 'POST', '/api/generate/brief', {
      token,
      json: { product_image_url: key, value_prop: '坏掉的图片也要处理', duration: 15, market: 'cn' },
    });
    const id = t.body.task_id;
    assert.equal((await frame(id, token)).body.meta.balance, 2.5);
    await h.svc.runner.idle();
    const rec = (await call<TaskRecord>(h.base, 'GET', `/api/tasks/${id}`, { token })).body;
    assert.equal(rec.status, 'failed');
    assert.ok(rec.errorMessage);
    assert.equal(rec.aiPointsUsed, 0);
    assert.equal(await balance(h.base, token), 3);
  });
});

describe('works list', () => {
  test('lists only finished works, newest first, and only your own', async () => {
    const { token } = await newUser(h.base);
    const other = await newUser(h.base);
    await call(h.base, 'POST', '/__test__/balance', { json: { token, aiPoints: 10 } });
    const finish = async (valueProp: string) => {
      const { task_id } = await newTask(h.base, token, 'overseas', valueProp);
      await frame(task_id, token);
      await waitForStatus(h.base, token, task_id, 'frame_done');
      await call(h.base, 'PATCH', `/api/generate/brief/${task_id}`, { token, json: { brief: { kling_params: { sound: 'off' } } } });
      await video(task_id, token);
      await waitForStatus(h.base, token, task_id, 'done');
      return task_id;
    };
    const first = await finish('first finished work');
    const second = await finish('second finished work');
    await newTask(h.base, token, 'cn', '还没完成的任务');
    const list = (await call(h.base, 'GET', '/api/me/tasks', { token })).body.tasks;
    assert.deepEqual(
      list.map((w: { id: string }) => w.id),
      [second, first],
    );
    assert.equal(list[0].market, 'overseas');
    assert.deepEqual((await call(h.base, 'GET', '/api/me/tasks', { token: other.token })).body, { tasks: [] });
  });
});
