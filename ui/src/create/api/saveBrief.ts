import { useMutation } from "@tanstack/react-query";
import type { SaveBriefRequest, VideoBrief } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";
import { setBriefOf, type TaskId } from "../draftStore.ts";

/** The service's path of a task's brief, and of the steps below it. */
export const briefPath = (id: TaskId) => `/api/generate/brief/${encodeURIComponent(String(id))}`;

/** Saves a brief; only its success counts, the answer is not read. */
export function saveBrief(id: TaskId, brief: unknown): Promise<void> {
  const body: SaveBriefRequest = { brief };
  return serviceClient.patch(briefPath(id), body).then(() => undefined);
}

/** Saves the edited brief of a task; once saved it is the draft's brief, if that task still is the draft's. */
export function useSaveBrief() {
  return useMutation({
    mutationFn: ({ id, next }: { id: TaskId; next: unknown }) => saveBrief(id, next),
    onSuccess: (_answer, { id, next }) => setBriefOf(id, next as VideoBrief),
  });
}
