import { useMutation } from "@tanstack/react-query";
import type { RedeemRequest, RedeemResponse } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";
import { useAuthStore } from "../../session/index.ts";

export function redeemVoucher(code: string): Promise<RedeemResponse> {
  const body: RedeemRequest = { code };
  return serviceClient.post<RedeemResponse>("/api/me/redeem", body);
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
