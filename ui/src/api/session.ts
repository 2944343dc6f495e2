import { isAxiosError } from "axios";
import { InterfaceError } from "./errorText.ts";

/** The session as the client sees it when it sends a request. */
export interface SessionSnapshot {
  token: string | null;
  /** Changes at every sign-in and sign-out, so a session is told from the next one of the same account. */
  generation: number;
}

export interface SessionLink {
  current(): SessionSnapshot;
  /** Ends the session: the service refused its token. */
  end(): void;
}

// The session is a feature above this layer, so it connects itself at start
// rather than being imported here. Until then requests go without a token.
let session: SessionLink = { current: () => ({ token: null, generation: 0 }), end: () => {} };

export function connectSession(link: SessionLink): void {
  session = link;
}

/** The run's session, whichever is connected. */
export const runSession: SessionLink = {
  current: () => session.current(),
  end: () => session.end(),
};

/**
 * The answer to a request of a session that has ended since (a sign-out, or
 * another sign-in): it belongs to nobody now, so no caller may use it.
 */
export class StaleAnswer extends InterfaceError {
  override name = "StaleAnswer";
  constructor() {
    super("登录状态已变化, 请重试");
  }
}

export interface RequestOptions {
  headers?: Record<string, string>;
  /** Aborting it abandons the request. */
  signal?: AbortSignal;
  /** Told as the body goes out: bytes sent, and the total when known. */
  onUploadProgress?: (sent: number, total: number | undefined) => void;
}

/** What sends a request: the bearer token comes with it, chosen by the caller. */
export interface Transport {
  get(path: string, options: RequestOptions & { token: string | null }): Promise<unknown>;
  post(path: string, body: unknown, options: RequestOptions & { token: string | null }): Promise<unknown>;
  patch(path: string, body: unknown, options: RequestOptions & { token: string | null }): Promise<unknown>;
}

/**
 * The one HTTP client of the service. Every call resolves with the parsed
 * answer body (to be checked by its caller) or fails with the client's
 * failure (see errorText).
 */
export interface ServiceClient {
  get<T = unknown>(path: string, options?: RequestOptions): Promise<T>;
  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T>;
  patch<T = unknown>(path: string, body: unknown, options?: RequestOptions): Promise<T>;
}

/**
 * Ties every request to the session it was sent in: it carries that
 * session's token, and its answer counts only while that session lasts.
 * A 401 ends the session only when it answers the session's own token; an
 * answer that arrives after the session ended fails with StaleAnswer.
 */
export function bindToSession(transport: Transport, link: SessionLink): ServiceClient {
  function send<T>(run: (token: string | null) => Promise<unknown>): Promise<T> {
    const sent = link.current();
    const stillCurrent = () => link.current().generation === sent.generation;
    return run(sent.token).then(
      (answer) => {
        if (!stillCurrent()) throw new StaleAnswer();
        return answer as T;
      },
      (failure: unknown) => {
        if (!stillCurrent()) throw new StaleAnswer();
        if (isAxiosError(failure) && failure.response?.status === 401) link.end();
        throw failure;
      },
    );
  }
  return {
    get: (path, options) => send((token) => transport.get(path, { ...options, token })),
    post: (path, body, options) => send((token) => transport.post(path, body, { ...options, token })),
    patch: (path, body, options) => send((token) => transport.patch(path, body, { ...options, token })),
  };
}
