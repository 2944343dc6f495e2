import axios, { type AxiosInstance, type AxiosRequestConfig, isAxiosError } from "axios";

export const SERVICE_BASE_URL: string =
  import.meta.env.VITE_SERVICE_BASE_URL || "http://127.0.0.1:8787";
export const REQUEST_TIMEOUT_MS = 180_000;

export interface ServiceClientHooks {
  /** Read just before each request, so a new sign-in is used at once. */
  getToken: () => string | null;
  /** Called on every 401 answer, before the caller sees the failure. */
  onUnauthorized: () => void;
}

export interface RequestOptions {
  headers?: Record<string, string>;
}

/**
 * The one HTTP client of the service. Every call resolves with the parsed
 * answer body or fails with the client's failure (see errorText).
 */
export interface ServiceClient {
  get<T>(path: string): Promise<T>;
  post<T>(path: string, body?: unknown, options?: RequestOptions): Promise<T>;
  patch<T>(path: string, body: unknown): Promise<T>;
}

export function createServiceClient(
  hooks: ServiceClientHooks,
  config: AxiosRequestConfig = {},
): ServiceClient {
  const http: AxiosInstance = axios.create({
    baseURL: SERVICE_BASE_URL,
    timeout: REQUEST_TIMEOUT_MS,
    headers: {
      "Content-Type": "application/json",
      Accept: "application/json, text/plain, */*",
    },
    ...config,
  });
  http.interceptors.request.use((request) => {
    const token = hooks.getToken();
    if (token) request.headers.set("Authorization", `Bearer ${token}`);
    else request.headers.delete("Authorization");
    return request;
  });
  http.interceptors.response.use(undefined, (failure: unknown) => {
    if (isAxiosError(failure) && failure.response?.status === 401) hooks.onUnauthorized();
    return Promise.reject(failure);
  });

  return {
    get: (path) => http.get(path).then((r) => r.data),
    post: (path, body, options) =>
      http.post(path, body, { headers: options?.headers }).then((r) => r.data),
    patch: (path, body) => http.patch(path, body).then((r) => r.data),
  };
}
