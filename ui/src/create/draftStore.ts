import { create } from "zustand";
import type { MarketOption, VideoBrief } from "@contract";
import { forgetThumbnails } from "./components/previewThumbnail.ts";

export type TaskId = string | number;

interface DraftFields {
  productImageUrl: string;
  productImagePreview: string;
  productImageName: string;
  valueProp: string;
  duration: number;
  market: MarketOption;
  brief: VideoBrief | null;
  taskId: TaskId | null;
  /** The task was opened (a work, an unfinished task, a notice), not started from this draft. */
  taskOpened: boolean;
  /** The service no longer knows the task the draft started; said until the draft moves on. */
  taskGone: boolean;
  /** The same for an opened task; said until another task is followed. */
  openedTaskGone: boolean;
}

export interface DraftState extends DraftFields {
  setProductImage: (url: string, preview: string, name: string) => void;
  setValueProp: (text: string) => void;
  setDuration: (seconds: number) => void;
  setMarket: (market: MarketOption) => void;
  setBrief: (brief: VideoBrief | null) => void;
  setTaskId: (id: TaskId | null) => void;
  patchBrief: (members: Partial<VideoBrief>) => void;
  patchProductAnalysis: (members: Record<string, unknown>) => void;
  patchKlingParams: (members: Record<string, unknown>) => void;
  patchVirtualCreator: (members: Record<string, unknown>) => void;
  reset: () => void;
}

const initial: DraftFields = {
  productImageUrl: "",
  productImagePreview: "",
  productImageName: "",
  valueProp: "",
  duration: 15,
  market: "cn",
  brief: null,
  taskId: null,
  taskOpened: false,
  taskGone: false,
  openedTaskGone: false,
};

type Nested = "product_analysis" | "kling_params" | "virtual_creator";

/**
 * The draft being created, for this run only. A brief is never changed in
 * place: every change makes a new value, so views can tell it changed.
 */
export function createDraftStore() {
  return create<DraftState>()((set) => {
    const patchNested = (member: Nested) => (members: Record<string, unknown>) =>
      set((s) => {
        if (!s.brief) return s;
        const inner = s.brief[member];
        const base = inner !== null && typeof inner === "object" ? inner : {};
        return { brief: { ...s.brief, [member]: { ...base, ...members } } };
      });
    return {
      ...initial,
      setProductImage: (productImageUrl, productImagePreview, productImageName) =>
        set({ productImageUrl, productImagePreview, productImageName, taskGone: false }),
      setValueProp: (valueProp) => set({ valueProp }),
      setDuration: (duration) => set({ duration }),
      setMarket: (market) => set({ market }),
      setBrief: (brief) => set({ brief }),
      setTaskId: (taskId) =>
        set(taskId === null ? { taskId } : { taskId, taskOpened: false, taskGone: false, openedTaskGone: false }),
      patchBrief: (members) => set((s) => (s.brief ? { brief: { ...s.brief, ...members } } : s)),
      patchProductAnalysis: patchNested("product_analysis"),
      patchKlingParams: patchNested("kling_params"),
      patchVirtualCreator: patchNested("virtual_creator"),
      reset: () => set(initial),
    };
  });
}

export const useDraftStore = createDraftStore();

/** Back to an empty draft: another account signed in. Its photos go too. */
export function resetDraft(): void {
  useDraftStore.getState().reset();
  forgetThumbnails();
}

const isCurrent = (id: TaskId) => {
  const current = useDraftStore.getState().taskId;
  return current !== null && String(current) === String(id);
};

/** Sets the brief of a task, only while that task is still the draft's. */
export function setBriefOf(id: TaskId, brief: VideoBrief): void {
  if (isCurrent(id)) useDraftStore.getState().setBrief(brief);
}

/**
 * The service does not know the draft's task (deleted, or another
 * account's): the draft goes back to the upload step, keeping what was
 * typed. A task that was opened had nothing of the draft's, which stays.
 */
export function dropMissingTask(id: TaskId): void {
  if (!isCurrent(id)) return;
  if (useDraftStore.getState().taskOpened) {
    useDraftStore.setState({ brief: null, taskId: null, taskOpened: false, openedTaskGone: true });
    return;
  }
  useDraftStore.setState({
    brief: null,
    taskId: null,
    productImageUrl: "",
    productImagePreview: "",
    productImageName: "",
    taskGone: true,
  });
}
