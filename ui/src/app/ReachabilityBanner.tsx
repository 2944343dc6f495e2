import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect } from "react";
import { useReachability } from "../api/reachability.ts";
import { refreshProfile } from "../session/index.ts";

/** While the service is out of reach, this often it is asked again. */
export const PROBE_INTERVAL_MS = 10_000;

/**
 * A slim line under the header while the service cannot be reached. It asks
 * again by itself (and at once when the web view reports the network back),
 * offers 重试, and goes away with the first answer; reads that failed
 * meanwhile are made again then.
 */
export function ReachabilityBanner() {
  const unreachable = useReachability((s) => s.unreachable);
  const queryClient = useQueryClient();

  const retry = useCallback(() => {
    void queryClient.refetchQueries({ type: "active", predicate: (q) => q.state.status === "error" });
    // Read whatever else is shown: it tells whether the service is back.
    refreshProfile();
  }, [queryClient]);

  useEffect(() => {
    if (!unreachable) return;
    const timer = setInterval(retry, PROBE_INTERVAL_MS);
    window.addEventListener("online", retry);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", retry);
      // Back in reach: what failed meanwhile is read again.
      void queryClient.refetchQueries({ type: "active", predicate: (q) => q.state.status === "error" });
    };
  }, [unreachable, retry, queryClient]);

  if (!unreachable) return null;
  return (
    <div
      role="status"
      className="flex h-8 shrink-0 items-center justify-center gap-3 border-b border-red-200 bg-red-50 text-xs text-red-700"
    >
      <span>⚠️ 无法连接到服务, 请检查网络</span>
      <button
        type="button"
        onClick={retry}
        className="rounded-md px-2 py-0.5 font-medium underline-offset-2 transition-colors duration-150 hover:bg-red-200/60"
      >
        重试
      </button>
    </div>
  );
}
