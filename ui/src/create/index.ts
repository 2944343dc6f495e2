// What the other features may use of the creation of a video.
import type { TaskId } from "./draftStore.ts";

export { CreateView } from "./CreateView.tsx";
export { marketShortLabel } from "./model.ts";
export { openTask } from "./openTask.ts";
export { getVideoLink } from "./api/getVideoLink.ts";
export { resetDraft } from "./accountProducts.ts";
export { useProductOfTask, type ProductOfTask } from "./productLookup.ts";
export { TaskMemory, useUnfinishedList } from "./components/TaskMemory.tsx";
export { statusLine } from "./unfinishedTasks.ts";
export type { UnfinishedTask } from "./unfinishedTasks.ts";
export type { TaskId };
