import type { FastifyInstance } from 'fastify';
import type { Clock } from '../clock.ts';
import type { ServiceConfig } from '../config.ts';
import type { FaultBoard } from '../faults.ts';
import type { TaskRunner } from '../runner.ts';
import type { MediaUrl, Store } from '../store/index.ts';

/** What the route modules are given. */
export interface RouteContext {
  config: ServiceConfig;
  store: Store;
  runner: TaskRunner;
  faults: FaultBoard;
  clock: Clock;
  dirs: { uploads: string; media: string };
  mediaUrl: MediaUrl;
}

export type Routes = (app: FastifyInstance, ctx: RouteContext) => void | Promise<void>;
