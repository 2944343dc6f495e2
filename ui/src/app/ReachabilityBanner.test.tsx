import { QueryClientProvider, useQuery, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred, type Deferred } from "../api/deferred.ts";

// Every request of the test: the works list and the profile read.
const sent: { path: string; settle: Deferred }[] = [];
const { useReachability, watchReachability } = await import("../api/reachability.ts");
const service = watchReachability({
  get: (path: string) => {
    const settle = deferred();
    sent.push({ path, settle });
    return settle.promise;
  },
  post: () => Promise.resolve(null),
  patch: () => Promise.resolve(null),
});
vi.mock("../session/index.ts", () => ({ refreshProfile: () => void service.get("/api/me").catch(() => {}) }));
const { createQueryClient } = await import("../api/queryClient.ts");
const { PROBE_INTERVAL_MS, ReachabilityBanner } = await import("./ReachabilityBanner.tsx");

function Works() {
  const works = useQuery({ queryKey: ["me-tasks"], queryFn: () => service.get("/api/me/tasks"), retry: false });
  return <p>{works.isError ? "works failed" : works.data ? "works shown" : "works loading"}</p>;
}

let client: QueryClient;
const paths = () => sent.map((s) => s.path);
const last = (path: string) => sent.filter((s) => s.path === path).at(-1)!.settle;
const offline = { isAxiosError: true, code: "ERR_NETWORK", message: "Network Error" };
const settled = () => act(() => vi.advanceTimersByTimeAsync(0));
const banner = () => screen.queryByText("⚠️ 无法连接到服务, 请检查网络");

beforeEach(() => {
  vi.useFakeTimers();
  client = createQueryClient();
  useReachability.setState({ unreachable: false });
  render(
    <QueryClientProvider client={client}>
      <ReachabilityBanner />
      <Works />
    </QueryClientProvider>,
  );
});
afterEach(() => {
  cleanup();
  client.clear();
  sent.length = 0;
  vi.useRealTimers();
});

describe("ReachabilityBanner", () => {
  it("shows while the service is out of reach; 重试 asks again, and the first answer takes it away and reads again", async () => {
    last("/api/me/tasks").reject(offline);
    await settled();
    expect(banner()).not.toBeNull();
    expect(screen.queryByText("works failed")).not.toBeNull();
    expect(screen.getByRole("status").textContent).toBe("⚠️ 无法连接到服务, 请检查网络重试");

    fireEvent.click(screen.getByText("重试"));
    expect(paths()).toEqual(["/api/me/tasks", "/api/me/tasks", "/api/me"]);
    last("/api/me/tasks").reject(offline);
    await settled();
    expect(banner()).not.toBeNull();

    // The profile answers: the service is back, the failed read goes out again.
    last("/api/me").resolve({ aiPoints: 1 });
    await settled();
    expect(banner()).toBeNull();
    expect(paths()).toEqual(["/api/me/tasks", "/api/me/tasks", "/api/me", "/api/me/tasks"]);
    last("/api/me/tasks").resolve({ tasks: [] });
    await settled();
    expect(screen.getByText("works shown")).toBeTruthy();
  });

  it("asks again by itself while out of reach, and at once when the network is reported back", async () => {
    last("/api/me/tasks").reject(offline);
    await settled();
    await act(() => vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS - 1));
    expect(paths()).toEqual(["/api/me/tasks"]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(paths()).toEqual(["/api/me/tasks", "/api/me/tasks", "/api/me"]);
    act(() => void window.dispatchEvent(new Event("online")));
    expect(paths()).toHaveLength(4); // the works read is still out: one read per key at a time
    expect(paths().at(-1)).toBe("/api/me");

    last("/api/me/tasks").resolve({ tasks: [] });
    await settled();
    expect(banner()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS * 3));
    expect(paths()).toHaveLength(4); // in reach: no more probes
  });
});
