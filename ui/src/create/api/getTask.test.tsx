import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TaskRecord } from "@contract";

vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
// Reads answer when the test says so.
const { pendingCalls: pending } = await import("../../api/fakeService.ts");
const { applyTaskStatus, getTask, taskKey } = await import("./getTask.ts");

const client = () => new QueryClient({ defaultOptions: { queries: { retry: false } } });
const flush = () => new Promise((r) => setTimeout(r, 0));
const brief = { recommended_hook: "钩子" };

afterEach(() => {
  pending.length = 0;
});

describe("applyTaskStatus", () => {
  it("shows the new status at once and drops an answer that was already on its way", async () => {
    const qc = client();
    qc.setQueryData(taskKey("t1"), { status: "frame_done", brief, firstFrameUrl: "f" });
    const observer = new QueryObserver(qc, { queryKey: taskKey("t1"), queryFn: () => getTask("t1"), staleTime: Infinity });
    const seen: string[] = [];
    const stop = observer.subscribe((r) => r.data && seen.push(r.data.status));
    void qc.refetchQueries({ queryKey: taskKey("t1") }); // a poll in flight
    await flush();
    expect(pending).toHaveLength(1);

    applyTaskStatus(qc, "t1", "video_generating");
    expect(qc.getQueryData<TaskRecord>(taskKey("t1"))).toMatchObject({ status: "video_generating", firstFrameUrl: "f" });
    await flush();
    expect(pending).toHaveLength(2); // read again at once
    pending[0]!.resolve({ status: "frame_done", brief });
    pending[1]!.resolve({ status: "video_generating", brief });
    await flush();
    expect(qc.getQueryData<TaskRecord>(taskKey("t1"))!.status).toBe("video_generating");
    expect(seen.slice(seen.indexOf("video_generating"))).not.toContain("frame_done");
    stop();
  });

  it("writes nothing when no record is cached", () => {
    const qc = client();
    applyTaskStatus(qc, "t2", "brief_done");
    expect(qc.getQueryData(taskKey("t2"))).toBeUndefined();
  });
});
