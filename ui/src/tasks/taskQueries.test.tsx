import { QueryClient, QueryClientProvider, QueryObserver } from "@tanstack/react-query";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TaskRecord } from "@contract";

// Reads answer when the test says so.
const pending: { resolve: (r: TaskRecord) => void }[] = [];
vi.mock("../session/session.ts", () => ({
  serviceClient: {
    get: () => new Promise<TaskRecord>((resolve) => pending.push({ resolve })),
    post: () => Promise.resolve({}),
    patch: () => Promise.resolve({}),
  },
  refreshProfile: () => {},
  useAuthStore: { getState: () => ({ updateUser: () => {} }) },
}));

const { applyTaskStatus, fetchTask, taskKey } = await import("./taskQueries.ts");
const { useDraftStore } = await import("./draftStore.ts");
const { TaskWorkspace } = await import("./TaskWorkspace.tsx");

const client = () => new QueryClient({ defaultOptions: { queries: { retry: false } } });
const flush = () => new Promise((r) => setTimeout(r, 0));
const brief = { recommended_hook: "钩子" };

afterEach(() => {
  cleanup();
  pending.length = 0;
  useDraftStore.getState().reset();
});

describe("applyTaskStatus", () => {
  it("shows the new status at once and drops an answer that was already on its way", async () => {
    const qc = client();
    qc.setQueryData(taskKey("t1"), { status: "frame_done", brief, firstFrameUrl: "f" });
    const observer = new QueryObserver(qc, { queryKey: taskKey("t1"), queryFn: () => fetchTask("t1"), staleTime: Infinity });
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

describe("TaskWorkspace routing", () => {
  it.each<[Partial<TaskRecord> | null, string]>([
    [null, "编辑 Video Brief"],
    [{ status: "frame_generating" }, "Seedream 生成首帧中"],
    [{ status: "video_generating" }, "Kling Omni 生成视频中"],
    [{ status: "frame_done", firstFrameUrl: "" }, "未知状态: frame_done"],
    [{ status: "done" }, "未知状态: done"],
    [{ status: "failed", errorMessage: "模型超时" }, "任务失败"],
    [{ status: "cancelled" }, "任务已取消"],
    [{ status: "weird" } as unknown as Partial<TaskRecord>, "未知状态: weird"],
    [{ status: "done", finalVideoUrl: "http://x/v.mp4", aiPointsUsed: 1.5 }, "✅ 视频生成完成"],
    [{ status: "frame_done", firstFrameUrl: "http://x/f.png", firstFrameAiPoints: 0.5 }, "审核首帧"],
  ])("a record %j shows %s", async (record, text) => {
    const qc = client();
    useDraftStore.getState().setBrief(brief);
    useDraftStore.getState().setTaskId("t3");
    if (record) qc.setQueryData(taskKey("t3"), { brief, ...record });
    render(
      <QueryClientProvider client={qc}>
        <TaskWorkspace />
      </QueryClientProvider>,
    );
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("shows 还没草稿 for an opened work until its record arrives", async () => {
    const qc = client();
    useDraftStore.getState().setTaskId("t4");
    render(
      <QueryClientProvider client={qc}>
        <TaskWorkspace />
      </QueryClientProvider>,
    );
    expect(await screen.findByText("还没草稿")).toBeTruthy();
    await flush();
    pending[0]!.resolve({ status: "cancelled", brief });
    expect(await screen.findByText("任务已取消")).toBeTruthy();
  });
});
