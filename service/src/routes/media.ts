// Generated media: served under unguessable names without a token, and as
// signed download links for the system browser.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import type { FastifyReply } from 'fastify';
import fastifyStatic from '@fastify/static';
import type { DownloadResponse } from '../../../contract/index.ts';
import { HttpError } from '../http.ts';
import type { Routes } from './context.ts';
import { ownTask } from './tasks.ts';

const DOWNLOAD_LINK_TTL_MS = 15 * 60 * 1000;

export const mediaRoutes: Routes = async (app, ctx) => {
  const { config, store, dirs } = ctx;
  await app.register(fastifyStatic, {
    root: dirs.media,
    prefix: '/media/',
    index: false,
    list: false,
    dotfiles: 'deny',
    redirect: false,
    acceptRanges: true,
    maxAge: 3600 * 1000,
  });

  // Download links are signed with a key that lives as long as the process.
  const linkKey = randomBytes(32);
  const signLink = (id: string, expires: number): string => createHmac('sha256', linkKey).update(`${id}.${expires}`).digest('base64url');

  app.get('/api/tasks/:id/download', async (req): Promise<DownloadResponse> => {
    const row = ownTask(ctx, req);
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
    const video = store.tasks.finishedVideo(id);
    if (!video) throw new HttpError(404, '视频不存在');
    return reply.download(video, `tavrilon-${id}.mp4`, { root: dirs.media } as Parameters<FastifyReply['download']>[2]);
  });
};
