import { useDraftStore, type TaskId } from "./draftStore.ts";

/** Makes a task the current one, opened rather than started from the draft; its record then fills the view. */
export function openTask(id: TaskId): void {
  useDraftStore.setState({ brief: null, taskId: id, taskOpened: true, taskGone: false, openedTaskGone: false });
}
