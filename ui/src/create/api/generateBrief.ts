import { useMutation } from "@tanstack/react-query";
import { generateBriefResponseSchema, type GenerateBriefAnswer, type GenerateBriefRequest } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";
import { useAuthStore } from "../../session/index.ts";
import { useDraftStore } from "../draftStore.ts";

export function generateBrief(body: GenerateBriefRequest): Promise<GenerateBriefAnswer> {
  return serviceClient.post("/api/generate/brief", body).then(checked(generateBriefResponseSchema));
}

export function useGenerateBrief() {
  return useMutation({
    mutationFn: (body: GenerateBriefRequest) => generateBrief(body),
    // One step for the views: brief, task, then balance.
    onSuccess: (answer) => {
      const draft = useDraftStore.getState();
      draft.setBrief(answer.brief);
      draft.setTaskId(answer.task_id);
      useAuthStore.getState().updateUser({ aiPoints: answer.meta.balance });
    },
  });
}
