// Puts the service together: store, runner, hooks and the route modules.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import Fastify, { type FastifyInstance } from 'fastify';
import { systemClock, type Clock } from './clock.ts';
import { issueAccountCode, issueVoucher } from './codes.ts';
import type { ServiceConfig } from './config.ts';
import { FaultBoard } from './faults.ts';
import { installHooks } from './http.ts';
import { accountRoutes } from './routes/account.ts';
import type { RouteContext } from './routes/context.ts';
import { mediaRoutes } from './routes/media.ts';
import { taskRoutes } from './routes/tasks.ts';
import { testHelperRoutes } from './routes/test-helpers.ts';
import { uploadRoutes } from './routes/uploads.ts';
import { voucherRoutes } from './routes/vouchers.ts';
import { workRoutes } from './routes/works.ts';
import { TaskRunner } from './runner.ts';
import { openStore, type Store } from './store/index.ts';
import { startSweeper } from './sweep.ts';

export interface Service {
  app: FastifyInstance;
  store: Store;
  runner: TaskRunner;
  faults: FaultBoard;
  mintAccountCode(): string;
  mintVoucher(points?: number): string;
  /** Removes old uploads that no task uses now, as the periodic sweep does. */
  sweep(): Promise<number>;
  close(): Promise<void>;
}

export interface ServiceOptions {
  log?: (line: string) => void;
  clock?: Clock;
}

export async function buildService(config: ServiceConfig, options: ServiceOptions = {}): Promise<Service> {
  const log = options.log ?? ((line: string) => console.error(line));
  const clock = options.clock ?? systemClock;
  const dirs = { uploads: path.join(config.dataDir, 'uploads'), media: path.join(config.dataDir, 'media') };
  mkdirSync(dirs.uploads, { recursive: true });
  mkdirSync(dirs.media, { recursive: true });

  const store = openStore(config.dbPath, clock);
  const faults = new FaultBoard();
  const runner = new TaskRunner(store, dirs, config.fontFile, log);
  const ctx: RouteContext = {
    config,
    store,
    runner,
    faults,
    clock,
    dirs,
    mediaUrl: (file) => `${config.publicUrl}/media/${file}`,
  };

  let closing = false;
  const app = Fastify({ logger: false, bodyLimit: 1024 * 1024 });
  installHooks(app, { config, store, faults, log, closing: () => closing });
  await accountRoutes(app, ctx);
  await voucherRoutes(app, ctx);
  await uploadRoutes(app, ctx);
  await taskRoutes(app, ctx);
  await workRoutes(app, ctx);
  await mediaRoutes(app, ctx);
  if (config.testApi) await testHelperRoutes(app, ctx);

  runner.resumeAll(config.frameDelayMs, config.videoDelayMs);
  const sweeper = startSweeper(store, dirs.uploads, config.uploadKeepMs, config.sweepEveryMs, log);

  let closed = false;
  return {
    app,
    store,
    runner,
    faults,
    mintAccountCode: () => issueAccountCode(store.accounts),
    mintVoucher: (points = 10) => issueVoucher(store.vouchers, points),
    sweep: () => sweeper.sweep(),
    async close() {
      if (closed) return;
      closed = true;
      closing = true;
      sweeper.stop();
      // Stop taking connections, cut injected delays short so in-flight requests finish,
      // stop the generators (their tasks resume at the next start), then close the database.
      const appClosed = app.close();
      faults.wakeAll();
      await runner.stop();
      // A client that keeps an idle socket open must not hold the stop up for long.
      const grace = setTimeout(() => app.server.closeAllConnections(), 5000);
      await appClosed;
      clearTimeout(grace);
      store.close();
    },
  };
}
