import { createTransport } from "./client.ts";
import { watchReachability } from "./reachability.ts";
import { bindToSession, runSession } from "./session.ts";

export { connectSession } from "./session.ts";

/**
 * The run's one service client. It reads the session's token for each
 * request, so a new sign-in is used at once, and signs out on a 401; every
 * request tells whether the service could be reached.
 */
export const serviceClient = bindToSession(watchReachability(createTransport()), runSession);
