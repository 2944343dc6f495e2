import { createServiceClient } from "./client.ts";
import { runSession } from "./session.ts";

export { connectSession } from "./session.ts";

/**
 * The run's one service client. It reads the session's token for each
 * request, so a new sign-in is used at once, and signs out on a 401.
 */
export const serviceClient = createServiceClient(runSession);
