import { createWriteStream } from 'node:fs';
import { rename, rm } from 'node:fs/promises';
import path from 'node:path';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import multipart from '@fastify/multipart';
import { MAX_IMAGE_BYTES, type UploadImageResponse } from '../../../contract/index.ts';
import { newId } from '../codes.ts';
import { accountOf, HttpError, IMAGE_TOO_BIG } from '../http.ts';
import { sniffImage } from '../media.ts';
import type { Routes } from './context.ts';

export const uploadRoutes: Routes = async (app, { store, dirs }) => {
  await app.register(multipart, {
    limits: { fileSize: MAX_IMAGE_BYTES, files: 1, fields: 10, parts: 20, fieldSize: 64 * 1024 },
  });

  app.post('/api/upload/image', async (req, reply): Promise<UploadImageResponse> => {
    const account = accountOf(req);
    if (!req.isMultipart()) throw new HttpError(415, '请以 multipart 表单上传图片, 字段名为 file');
    const part = await req.file();
    if (!part) throw new HttpError(400, '缺少图片文件 (字段名 file)');
    if (part.fieldname !== 'file') {
      part.file.resume();
      throw new HttpError(400, '图片文件的字段名应为 file');
    }
    const key = newId('img_');
    const tmp = path.join(dirs.uploads, `.${key}.part`);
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
      if (part.file.truncated) throw new HttpError(413, IMAGE_TOO_BIG);
      const kind = sniffImage(head);
      if (!kind) throw new HttpError(400, '只支持 PNG、JPEG、WebP 或 GIF 图片');
      const fileName = `${key}.${kind.ext}`;
      await rename(tmp, path.join(dirs.uploads, fileName));
      store.uploads.add({ key, account_id: account.id, file_name: fileName, mime: kind.mime, size });
      reply.code(200);
      return { key };
    } finally {
      await rm(tmp, { force: true });
    }
  });
};
