import { connectSession } from "../api/serviceClient.ts";
import { createAuthStore } from "./authStore.ts";
import { hostTokenVault } from "./hostTokenVault.ts";

// The run's one session. The service client reads the token from it for
// each request and signs out on a 401.
export const useAuthStore = createAuthStore(hostTokenVault);

connectSession({
  getToken: () => useAuthStore.getState().token,
  onUnauthorized: () => useAuthStore.getState().logout(),
});
