import { createServiceClient, type ServiceClientHooks } from "./client.ts";

// The session is a feature above this layer, so it connects itself at start
// rather than being imported here. Until then requests go without a token.
let session: ServiceClientHooks = { getToken: () => null, onUnauthorized: () => {} };

export function connectSession(hooks: ServiceClientHooks): void {
  session = hooks;
}

/**
 * The run's one service client. It reads the session's token for each
 * request, so a new sign-in is used at once, and signs out on a 401.
 */
export const serviceClient = createServiceClient({
  getToken: () => session.getToken(),
  onUnauthorized: () => session.onUnauthorized(),
});
