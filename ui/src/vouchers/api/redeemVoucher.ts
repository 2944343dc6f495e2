import { useMutation } from "@tanstack/react-query";
import { checkAnswer, redeemResponseSchema, type RedeemRequest } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";
import { refreshProfile, useAuthStore } from "../../session/index.ts";

/** What a redemption brought; a member the answer lacked is none. */
export interface Redeemed {
  points_added: number | null;
  balance: number | null;
}

const amount = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

/**
 * Any success means the voucher is used up: an answer without what the
 * interface reads is no failure to show (trying again would only be refused).
 */
export function redeemVoucher(code: string): Promise<Redeemed> {
  const body: RedeemRequest = { code };
  return serviceClient.post("/api/me/redeem", body).then((answer) => {
    const check = checkAnswer(redeemResponseSchema, answer);
    if (check.ok) return check.value;
    console.warn("The service's answer does not have the expected form:", check.problem);
    const { points_added, balance } = (answer ?? {}) as Record<string, unknown>;
    return { points_added: amount(points_added), balance: amount(balance) };
  });
}

export function useRedeemVoucher() {
  return useMutation({
    mutationFn: (code: string) => redeemVoucher(code),
    // Runs even after the dialog has closed: the header still gets the balance,
    // read afresh where the answer did not carry it.
    onSuccess: ({ balance }) => {
      if (balance === null) refreshProfile();
      else useAuthStore.getState().updateUser({ aiPoints: balance });
    },
  });
}
