import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TaskAnswer, VideoBrief } from "@contract";

const refreshProfile = vi.fn();
vi.mock("../api/serviceClient.ts", () => import("../api/fakeService.ts"));
vi.mock("../session/index.ts", async () => {
  const { create } = await import("zustand");
  return {
    refreshProfile: () => refreshProfile(),
    useAuthStore: create(() => ({ user: { id: "u1", aiPoints: 3 }, isLoggedIn: true, updateUser: () => {} })),
  };
});
// Requests answer when the test says so.
const { pendingCalls: requests, refusal } = await import("../api/fakeService.ts");
const { taskKey } = await import("./api/getTask.ts");
const { useDraftStore } = await import("./draftStore.ts");
const { openTask } = await import("./index.ts");
const { CreateView } = await import("./CreateView.tsx");

let client: QueryClient;
// An answer reaches the views a few turns of the event loop later.
const flush = () => act(() => new Promise((r) => setTimeout(r, 10)));
const record = (id: string): TaskAnswer | undefined => client.getQueryData(taskKey(id));
const reads = (id: string) => requests.filter((r) => r.method === "GET" && r.path === `/api/tasks/${id}`);
const shown = (text: string | RegExp) => screen.queryByText(text) !== null;
const editorText = () => (screen.getByLabelText("完整 Brief (JSON, 直接编辑)") as HTMLTextAreaElement).value;
// As typing does: the field changes and says so with an input event.
const edit = (text: string) => fireEvent.input(screen.getByLabelText("完整 Brief (JSON, 直接编辑)"), { target: { value: text } });
const hook = (text: string): VideoBrief => ({ recommended_hook: text });

function show() {
  render(
    <QueryClientProvider client={client}>
      <CreateView />
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  useDraftStore.getState().reset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  client.clear();
  requests.length = 0;
});

describe("a task the service does not know", () => {
  it("stops being read, says so, and the draft goes back to the upload step keeping what was typed", async () => {
    vi.useFakeTimers();
    const draft = useDraftStore.getState();
    draft.setProductImage("uploads/a.png", "data:image/png;base64,AA==", "a.png");
    draft.setValueProp("一句卖点文字");
    draft.setBrief(hook("旧的"));
    draft.setTaskId("gone");
    client.setQueryData(taskKey("gone"), { status: "frame_generating", brief: hook("旧的") });
    show();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(reads("gone")).toHaveLength(1);

    reads("gone")[0]!.reject(refusal(404, { message: "任务不存在" }));
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(reads("gone")).toHaveLength(1); // no retry, no polling
    const { taskId, brief, productImageUrl, productImagePreview, valueProp } = useDraftStore.getState();
    expect([taskId, brief, productImageUrl, productImagePreview, valueProp]).toEqual([null, null, "", "", "一句卖点文字"]);
    expect(screen.getByRole("alert").textContent).toBe("这个任务已不存在 (可能已被删除), 请重新上传产品图开始");
    expect(screen.getByTestId("drop-zone")).toBeTruthy();

    // Choosing a photo again moves on, and the line goes.
    act(() => useDraftStore.getState().setProductImage("", "data:image/png;base64,AA==", "b.png"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("opened from the works: stops being read and says so; the draft's photo and selling point stay", async () => {
    vi.useFakeTimers();
    const draft = useDraftStore.getState();
    draft.setProductImage("uploads/a.png", "data:image/png;base64,AA==", "a.png");
    draft.setValueProp("一句卖点文字");
    show();
    act(() => openTask("gone"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    reads("gone")[0]!.reject(refusal(404, { message: "任务不存在" }));
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(reads("gone")).toHaveLength(1);
    const { taskId, brief, productImageUrl, productImagePreview, productImageName, valueProp } = useDraftStore.getState();
    expect([taskId, brief, productImageUrl, productImagePreview, productImageName, valueProp]).toEqual([
      null,
      null,
      "uploads/a.png",
      "data:image/png;base64,AA==",
      "a.png",
      "一句卖点文字",
    ]);
    expect(screen.getByRole("alert").textContent).toBe("这个任务已不存在 (可能已被删除)");
    expect(screen.queryByTestId("drop-zone")).toBeNull(); // the photo is still there

    // The next brief started from the draft is its own again: the line goes.
    act(() => {
      useDraftStore.getState().setBrief(hook("新的"));
      useDraftStore.getState().setTaskId("t-new");
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("leaves the draft alone when the missing task is no longer the draft's", async () => {
    useDraftStore.getState().setTaskId("old");
    show();
    await flush();
    act(() => openTask("new"));
    await flush();
    reads("old")[0]!.reject(refusal(404));
    await flush();
    expect(useDraftStore.getState().taskId).toBe("new");
    expect(shown(/这个任务已不存在/)).toBe(false);
  });
});

describe("the views of a task belong to that task", () => {
  // Opens a task from the gallery whose record is cached already (it was
  // looked at before), so the same view carries on from one task to the next.
  const opened = async (id: string, answer: Partial<TaskAnswer>) => {
    const record = { brief: hook(`钩子 ${id}`), ...answer };
    client.setQueryData(taskKey(id), record);
    act(() => openTask(id));
    await flush();
    reads(id).at(-1)!.resolve(record);
    await flush();
  };

  it("edits and a failure of one task's editor do not follow to the next task", async () => {
    show();
    await opened("t1", { status: "brief_done" });
    edit('{"recommended_hook": "改过的"}');
    fireEvent.click(screen.getByText("保存 Brief"));
    await flush();
    requests.at(-1)!.reject(refusal(500, { message: "保存失败" }));
    await flush();
    expect(shown("保存失败")).toBe(true);

    await opened("t2", { status: "brief_done" });
    expect(JSON.parse(editorText())).toEqual(hook("钩子 t2"));
    expect(shown("保存失败")).toBe(false);
  });

  it("what a request of the former task brings lands on that task, not on the one shown now", async () => {
    show();
    await opened("t1", { status: "brief_done" });
    edit('{"recommended_hook": "t1 改过"}');
    fireEvent.click(screen.getByText("保存 Brief"));
    await flush();
    const save = requests.at(-1)!;
    fireEvent.click(screen.getByRole("button", { name: /生成首帧/ }));
    await flush();
    const frameSave = requests.at(-1)!;
    expect([save.path, frameSave.path]).toEqual(["/api/generate/brief/t1", "/api/generate/brief/t1"]);

    await opened("t2", { status: "brief_done" });
    save.resolve({ ok: true });
    await flush();
    frameSave.resolve({ ok: true });
    await flush();
    const frame = requests.at(-1)!;
    expect(frame.path).toBe("/api/generate/brief/t1/frame");
    frame.resolve({ task_id: "t1", status: "frame_generating", meta: { balance: 1 } });
    await flush();

    expect(useDraftStore.getState().brief).toEqual(null); // a work opened from the gallery has no draft brief
    expect(record("t2")!.status).toBe("brief_done");
    expect(record("t1")!.status).toBe("frame_generating");
    expect(JSON.parse(editorText())).toEqual(hook("钩子 t2"));
  });

  it("a step asked for in one task's review lands on that task", async () => {
    show();
    await opened("t1", { status: "frame_done", firstFrameUrl: "https://cdn.test/t1.png" });
    fireEvent.click(screen.getByText("🎬 继续生成视频"));
    await flush();
    const video = requests.at(-1)!;
    await opened("t2", { status: "frame_done", firstFrameUrl: "https://cdn.test/t2.png" });
    expect(screen.getByText("🎬 继续生成视频").closest("button")!.disabled).toBe(false);

    video.resolve({ task_id: "t1", status: "video_generating", meta: { balance: 1 } });
    await flush();
    expect([record("t1")!.status, record("t2")!.status]).toEqual(["video_generating", "frame_done"]);
    expect(shown("审核首帧")).toBe(true);
  });
});
