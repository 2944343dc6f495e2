// For tests: a service client whose every call waits until the test settles
// it, so the views can be seen while a request runs. A test puts it in place
// with `vi.mock(".../api/serviceClient.ts", () => import(".../api/fakeService.ts"))`.
// Only the network is fake: requests are tied to the session as in the app.
import { bindToSession, runSession, type RequestOptions, type Transport } from "./session.ts";

export interface PendingCall {
  method: "GET" | "POST" | "PATCH";
  path: string;
  body: unknown;
  /** The bearer token it was sent with. */
  token: string | null;
  /** Set when the caller abandoned it. */
  aborted: boolean;
  /** Tells the caller how much of the body has gone out. */
  progress: (sent: number, total: number | undefined) => void;
  resolve: (answer?: unknown) => void;
  reject: (failure: unknown) => void;
}

// In the order sent; tests empty it between cases.
export const pendingCalls: PendingCall[] = [];

/** A failure as the HTTP client reports a refusal of the service. */
export const refusal = (status: number, data: unknown = {}) => ({
  isAxiosError: true,
  message: `Request failed with status code ${status}`,
  response: { status, data },
});

const call =
  (method: PendingCall["method"]) =>
  (path: string, body: unknown, options: RequestOptions & { token: string | null }): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const { token, signal, onUploadProgress } = options;
      const progress = (sent: number, total: number | undefined) => onUploadProgress?.(sent, total);
      const pending: PendingCall = { method, path, body, token, aborted: false, progress, resolve, reject };
      pendingCalls.push(pending);
      signal?.addEventListener("abort", () => {
        pending.aborted = true;
        reject({ isAxiosError: true, code: "ERR_CANCELED", message: "canceled" });
      });
    });

const fakeTransport: Transport = {
  get: (path, options) => call("GET")(path, undefined, options),
  post: call("POST"),
  patch: call("PATCH"),
};

// The module shape of serviceClient.ts.
export const serviceClient = bindToSession(fakeTransport, runSession);
export { connectSession } from "./session.ts";
