import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import type { TaskStatus, TaskStepResponse } from "@contract";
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

export function requestTaskStep(id: TaskId, step: TaskStep): Promise<TaskStepResponse> {
  return serviceClient.post<TaskStepResponse>(`${briefPath(id)}/${step}`);
}

/** After the service took a step: its status shows, and a charge the balance. */
export function applyTaskStep(client: QueryClient, id: TaskId, step: TaskStep): void {
  applyTaskStatus(client, id, STEPS[step].status);
  if (STEPS[step].charged) refreshProfile();
}

export function useTaskStep(id: TaskId) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (step: TaskStep) => requestTaskStep(id, step),
    // Runs even when the view that asked is gone by then.
    onSuccess: (_answer, step) => applyTaskStep(queryClient, id, step),
  });
}
