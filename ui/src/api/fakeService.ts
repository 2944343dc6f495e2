// For tests: a service client whose every call waits until the test settles
// it, so the views can be seen while a request runs. A test puts it in place
// with `vi.mock(".../api/serviceClient.ts", () => import(".../api/fakeService.ts"))`.
export interface PendingCall {
  method: "GET" | "POST" | "PATCH";
  path: string;
  body: unknown;
  resolve: (answer?: unknown) => void;
  reject: (failure: unknown) => void;
}

// In the order sent; tests empty it between cases.
export const pendingCalls: PendingCall[] = [];

const call =
  (method: PendingCall["method"]) =>
  (path: string, body?: unknown): Promise<unknown> =>
    new Promise((resolve, reject) => pendingCalls.push({ method, path, body, resolve, reject }));

export const fakeServiceClient = { get: call("GET"), post: call("POST"), patch: call("PATCH") };

// The module shape of serviceClient.ts.
export const serviceClient = fakeServiceClient;
export const connectSession = (): void => {};
