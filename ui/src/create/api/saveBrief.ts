import { useMutation } from "@tanstack/react-query";
import type { SaveBriefRequest, SaveBriefResponse, VideoBrief } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";
import { useDraftStore, type TaskId } from "../draftStore.ts";

/** The service's path of a task's brief, and of the steps below it. */
export const briefPath = (id: TaskId) => `/api/generate/brief/${encodeURIComponent(String(id))}`;

export function saveBrief(id: TaskId, brief: unknown): Promise<SaveBriefResponse> {
  const body: SaveBriefRequest = { brief };
  return serviceClient.patch<SaveBriefResponse>(briefPath(id), body);
}

/** Saves the edited brief; once saved it is the draft's brief. */
export function useSaveBrief(id: TaskId | null) {
  return useMutation({
    mutationFn: (next: unknown) => saveBrief(id!, next),
    onSuccess: (_answer, next) => {
      useDraftStore.getState().setBrief(next as VideoBrief);
    },
  });
}
