import { QueryClient } from "@tanstack/react-query";

/**
 * The read cache of the whole run. Reads get one more try a second after a
 * failure and stay fresh for 30 s; requests that change data are never
 * repeated. Both wait while the web view reports the network lost (the
 * network is taken as present at start).
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: 1,
        retryDelay: 1000,
        staleTime: 30_000,
        gcTime: 5 * 60_000,
        refetchOnWindowFocus: false,
        refetchOnMount: true,
        refetchOnReconnect: true,
        networkMode: "online",
      },
      mutations: { retry: false, networkMode: "online" },
    },
  });
}
