import { createServiceClient } from "../api/client.ts";
import type { MeResponse } from "@contract";
import { createAuthStore } from "./authStore.ts";
import { hostTokenVault } from "./hostTokenVault.ts";

// The run's one session and one service client. The client reads the token
// from the store for each request and signs out on a 401.
export const useAuthStore = createAuthStore(hostTokenVault);

export const serviceClient = createServiceClient({
  getToken: () => useAuthStore.getState().token,
  onUnauthorized: () => useAuthStore.getState().logout(),
});

/** Re-reads the user record and merges it in; failures are ignored. */
export function refreshProfile(): void {
  serviceClient.get<MeResponse>("/api/me").then(
    (user) => useAuthStore.getState().updateUser(user),
    () => {},
  );
}
