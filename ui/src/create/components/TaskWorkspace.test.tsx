import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TaskRecord } from "@contract";

vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
// Reads answer when the test says so.
const { pendingCalls: pending } = await import("../../api/fakeService.ts");
const { taskKey } = await import("../api/getTask.ts");
const { useDraftStore } = await import("../draftStore.ts");
const { TaskWorkspace } = await import("./TaskWorkspace.tsx");

const client = () => new QueryClient({ defaultOptions: { queries: { retry: false } } });
const flush = () => new Promise((r) => setTimeout(r, 0));
const brief = { recommended_hook: "钩子" };

afterEach(() => {
  cleanup();
  pending.length = 0;
  useDraftStore.getState().reset();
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
