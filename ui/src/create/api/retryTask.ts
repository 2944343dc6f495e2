import { useMutation } from "@tanstack/react-query";
import type { VideoBrief } from "@contract";
import { useAuthStore } from "../../session/index.ts";
import { productById, startedFrom } from "../draftStore.ts";
import { briefRequestKey, generateBrief } from "./generateBrief.ts";
import { saveBrief } from "./saveBrief.ts";

/**
 * Starts a new task for a product whose task failed or was cancelled: a
 * brief asked for from the product's photo, selling point and market as
 * they are now, then the brief the ended task had put in its place. The
 * product follows the new task; the balance is the one the answer gives.
 */
export function useRetryTask(productId: string) {
  return useMutation({
    mutationKey: briefRequestKey(productId),
    mutationFn: async (brief: unknown) => {
      const p = productById(productId);
      if (!p) throw new Error("商品已删除");
      const answer = await generateBrief({
        product_image_url: p.productImageUrl,
        value_prop: p.valueProp,
        duration: p.duration,
        market: p.market,
      });
      let kept: VideoBrief = answer.brief;
      if (brief !== null && brief !== undefined) {
        try {
          await saveBrief(answer.task_id, brief);
          kept = brief as VideoBrief;
        } catch (failure) {
          // The new task stands with the brief the service wrote for it,
          // which the editor then shows.
          console.warn("[retry] the former brief was not saved to the new task:", failure);
        }
      }
      return { answer, kept };
    },
    onSuccess: ({ answer, kept }) => {
      startedFrom(productId, answer.task_id, kept);
      useAuthStore.getState().updateUser({ aiPoints: answer.meta.balance });
    },
  });
}
