import type { MeResponse } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";
import { useAuthStore } from "../session.ts";

export function getProfile(): Promise<MeResponse> {
  return serviceClient.get<MeResponse>("/api/me");
}

/** Re-reads the user record and merges it in; failures are ignored. */
export function refreshProfile(): void {
  getProfile().then(
    (user) => useAuthStore.getState().updateUser(user),
    () => {},
  );
}
