import { useMutation } from "@tanstack/react-query";
import { redeemResponseSchema, type RedeemAnswer, type RedeemRequest } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";
import { useAuthStore } from "../../session/index.ts";

export function redeemVoucher(code: string): Promise<RedeemAnswer> {
  const body: RedeemRequest = { code };
  return serviceClient.post("/api/me/redeem", body).then(checked(redeemResponseSchema));
}

export function useRedeemVoucher() {
  return useMutation({
    mutationFn: (code: string) => redeemVoucher(code),
    // Runs even after the dialog has closed: the header still gets the balance.
    onSuccess: (answer) => {
      useAuthStore.getState().updateUser({ aiPoints: answer.balance });
    },
  });
}
