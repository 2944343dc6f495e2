import { useMutation } from "@tanstack/react-query";
import { generateBriefResponseSchema, type GenerateBriefAnswer, type GenerateBriefRequest } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";
import { useAuthStore } from "../../session/index.ts";
import { startedFrom } from "../draftStore.ts";

export function generateBrief(body: GenerateBriefRequest): Promise<GenerateBriefAnswer> {
  return serviceClient.post("/api/generate/brief", body).then(checked(generateBriefResponseSchema));
}

/** The key of a product's brief requests, which tells whether one runs wherever it was asked. */
export const briefRequestKey = (productId: string) => ["brief", productId] as const;

export function useGenerateBrief(productId: string) {
  return useMutation({
    mutationKey: briefRequestKey(productId),
    mutationFn: (body: GenerateBriefRequest) => generateBrief(body),
    // One step for the views: brief, task, then balance. The answer goes to
    // the product that asked, even when another one is in view by then.
    onSuccess: (answer) => {
      startedFrom(productId, answer.task_id, answer.brief);
      useAuthStore.getState().updateUser({ aiPoints: answer.meta.balance });
    },
  });
}
