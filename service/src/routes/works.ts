import type { WorksResponse } from '../../../contract/index.ts';
import { accountOf } from '../http.ts';
import { workItem } from '../store/index.ts';
import type { Routes } from './context.ts';

export const workRoutes: Routes = (app, { store, mediaUrl }) => {
  app.get('/api/me/tasks', async (req): Promise<WorksResponse> => ({
    tasks: store.tasks.works(accountOf(req).id).map((r) => workItem(r, mediaUrl)),
  }));
};
