import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { call, newUser, productPhoto, startService, upload, type Harness } from './helpers.ts';

let h: Harness;
let token: string;
before(async () => {
  h = await startService();
  token = (await newUser(h.base)).token;
});
after(async () => {
  await h.close();
});

const MiB10 = 10 * 1024 * 1024;
const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const riff = (tag: string) => Buffer.concat([Buffer.from('RIFF'), Buffer.from([1, 0, 0, 0]), Buffer.from(tag), Buffer.alloc(8)]);

test('images are told by their content, whatever name and type the client gives', async () => {
  const cases: Array<[string, Buffer, number]> = [
    ['png', png, 200],
    ['jpeg', productPhoto(), 200],
    ['webp', riff('WEBP'), 200],
    ['gif87', Buffer.from('GIF87a\x01\x00\x01\x00'), 200],
    ['gif89', Buffer.from('GIF89a\x01\x00\x01\x00'), 200],
    ['text named .png', Buffer.from('just some text, not an image'), 400],
    ['wav in RIFF', riff('WAVE'), 400],
    ['svg', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'), 400],
    ['empty', Buffer.alloc(0), 400],
  ];
  for (const [name, data, status] of cases) {
    const res = await upload(h.base, token, data, 'picture.png', 'file', 'image/png');
    assert.equal(res.status, status, name);
    if (status === 200) assert.match(res.body.key, /^img_[0-9a-f]+$/, name);
    else assert.ok(res.body.message, name);
  }
});

test('exactly 10 MiB is taken, one byte more answers 413', async () => {
  const exact = Buffer.alloc(MiB10);
  png.copy(exact);
  const ok = await upload(h.base, token, exact, 'big.png', 'file', 'image/png');
  assert.equal(ok.status, 200);

  const over = Buffer.alloc(MiB10 + 1);
  png.copy(over);
  const tooBig = await upload(h.base, token, over, 'big.png', 'file', 'image/png');
  assert.equal(tooBig.status, 413);
  assert.ok(tooBig.body.message);
});

test('the stored file has a generated name inside the uploads folder', async () => {
  const res = await upload(h.base, token, png, '../../../../tmp/evil.png', 'file', 'image/png');
  assert.equal(res.status, 200);
  const files = readdirSync(path.join(h.dataDir, 'uploads'));
  assert.ok(files.includes(`${res.body.key}.png`));
  assert.ok(!files.some((f) => f.includes('evil') || f.startsWith('.')), 'no client name, no leftover partial file');
  assert.deepEqual(readFileSync(path.join(h.dataDir, 'uploads', `${res.body.key}.png`)), png);
});

test('wrong form shapes answer 4xx with a message', async () => {
  const wrongField = await upload(h.base, token, png, 'a.png', 'image', 'image/png');
  assert.equal(wrongField.status, 400);
  assert.ok(wrongField.body.message);

  const json = await call(h.base, 'POST', '/api/upload/image', { token, json: { file: 'x' } });
  assert.equal(json.status, 415);
  assert.ok(json.body.message);

  const onlyFields = new FormData();
  onlyFields.append('note', 'no file here');
  const noFile = await call(h.base, 'POST', '/api/upload/image', { token, body: onlyFields });
  assert.equal(noFile.status, 400);
  assert.ok(noFile.body.message);
});
