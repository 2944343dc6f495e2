// What the other features may use of the creation of a video.
import { useDraftStore, type TaskId } from "./draftStore.ts";

export { CreateView } from "./CreateView.tsx";
export { marketShortLabel } from "./model.ts";
export type { TaskId };

/** Makes a task the current one; its record then fills the view. */
export function openTask(id: TaskId): void {
  const draft = useDraftStore.getState();
  draft.setBrief(null);
  draft.setTaskId(id);
}
