import { connectSession } from "../api/serviceClient.ts";
import { createAuthStore } from "./authStore.ts";
import { hostTokenVault } from "./hostTokenVault.ts";

// The run's one session. The service client reads the token from it for
// each request and signs out on a 401 to the session's own token.
export const useAuthStore = createAuthStore(hostTokenVault);

connectSession({
  current: () => {
    const { token, generation } = useAuthStore.getState();
    return { token, generation };
  },
  end: () => useAuthStore.getState().logout("refused"),
});
