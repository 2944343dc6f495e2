import axios, { type AxiosInstance, type AxiosRequestConfig } from "axios";
import { bindToSession, type ServiceClient, type SessionLink, type Transport } from "./session.ts";

export type { RequestOptions, ServiceClient } from "./session.ts";

export const SERVICE_BASE_URL: string =
  import.meta.env.VITE_SERVICE_BASE_URL || "http://127.0.0.1:8787";
export const REQUEST_TIMEOUT_MS = 180_000;

/** Sends requests to the service over HTTP, each with the token it is given. */
export function createTransport(config: AxiosRequestConfig = {}): Transport {
  const http: AxiosInstance = axios.create({
    baseURL: SERVICE_BASE_URL,
    timeout: REQUEST_TIMEOUT_MS,
    headers: {
      "Content-Type": "application/json",
      Accept: "application/json, text/plain, */*",
    },
    ...config,
  });
  const request = ({ token, headers, signal, onUploadProgress }: Parameters<Transport["get"]>[1]): AxiosRequestConfig => ({
    headers: token ? { ...headers, Authorization: `Bearer ${token}` } : headers,
    signal,
    onUploadProgress: onUploadProgress && ((e) => onUploadProgress(e.loaded, e.total)),
  });
  return {
    get: (path, options) => http.get(path, request(options)).then((r) => r.data),
    post: (path, body, options) => http.post(path, body, request(options)).then((r) => r.data),
    patch: (path, body, options) => http.patch(path, body, request(options)).then((r) => r.data),
  };
}

/**
 * The HTTP client of the service for a session: the token is the session's
 * at the moment each request is sent, and a 401 to it ends the session.
 */
export function createServiceClient(session: SessionLink, config: AxiosRequestConfig = {}): ServiceClient {
  return bindToSession(createTransport(config), session);
}
