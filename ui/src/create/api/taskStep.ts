import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import type { TaskStatus } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";
import { refreshProfile } from "../../session/index.ts";
import type { TaskId } from "../draftStore.ts";
import { applyTaskStatus } from "./getTask.ts";
import { briefPath } from "./saveBrief.ts";

export type TaskStep = "frame" | "reset" | "video";

// What each step asks for, the status it leads to and whether it costs.
const STEPS: Record<TaskStep, { status: TaskStatus; charged: boolean }> = {
  frame: { status: "frame_generating", charged: true },
  reset: { status: "brief_done", charged: false },
  video: { status: "video_generating", charged: true },
};

/** Asks for a step; only its success counts, the answer is not read. */
export function requestTaskStep(id: TaskId, step: TaskStep): Promise<void> {
  return serviceClient.post(`${briefPath(id)}/${step}`).then(() => undefined);
}

/** After the service took a step: its status shows, and a charge the balance. */
export function applyTaskStep(client: QueryClient, id: TaskId, step: TaskStep): void {
  applyTaskStatus(client, id, STEPS[step].status);
  if (STEPS[step].charged) refreshProfile();
}

export function useTaskStep() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: ({ id, step }: { id: TaskId; step: TaskStep }) => requestTaskStep(id, step),
    // Runs even when the view that asked is gone by then, for the task asked about.
    onSuccess: (_answer, { id, step }) => applyTaskStep(queryClient, id, step),
  });
}
