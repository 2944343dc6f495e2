import { patchProduct, productOfTask, sameTask, useDraftStore, type TaskId } from "./draftStore.ts";

/**
 * Shows a task (a work, an unfinished task, a notice). The product that
 * follows it, or started it, is shown with it; a task of none of them is
 * opened in the product in view, rather than started from it, and its
 * record then fills the view.
 */
export function openTask(id: TaskId): void {
  const owner = productOfTask(id);
  if (owner) {
    useDraftStore.getState().showProduct(owner.id);
    if (sameTask(owner.taskId, id)) return;
  }
  const target = owner?.id ?? useDraftStore.getState().productId;
  patchProduct(target, { brief: null, taskId: id, taskOpened: true, taskGone: false, openedTaskGone: false, seen: null });
}
