import { useDraftStore, type TaskId } from "./draftStore.ts";

/** Makes a task the current one; its record then fills the view. */
export function openTask(id: TaskId): void {
  const draft = useDraftStore.getState();
  draft.setBrief(null);
  draft.setTaskId(id);
}
