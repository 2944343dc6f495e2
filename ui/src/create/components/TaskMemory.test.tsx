import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserProfile } from "@contract";

vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
// A plain in-memory session with a user id to key the list by.
vi.mock("../../session/index.ts", async () => {
  const { create } = await import("zustand");
  return { useAuthStore: create<{ user: UserProfile | null }>()(() => ({ user: null })) };
});
const { pendingCalls: requests } = await import("../../api/fakeService.ts");
const { createQueryClient } = await import("../../api/queryClient.ts");
const { fakeHost } = await import("../../bridge/fakeHost.ts");
const { useAuthStore } = await import("../../session/index.ts");
const { forgetHeldAccount, useDraftStore } = await import("../draftStore.ts");
const { UNFINISHED_KEY_PREFIX, useUnfinishedTasks } = await import("../unfinishedTasks.ts");
const { TaskMemory } = await import("./TaskMemory.tsx");
const { ResumeOffer } = await import("./ResumeOffer.tsx");

let client: QueryClient;
const onOpen = vi.fn();
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const signIn = (id: string) =>
  act(() => useAuthStore.setState({ user: { id, aiPoints: 1, nickname: id } as UserProfile }));
const stored = (account: string) =>
  JSON.parse(localStorage.getItem(UNFINISHED_KEY_PREFIX + account) ?? "[]") as { id: string; status: string }[];
const remembered = (account: string, ...tasks: { id: string; status: string; valueProp?: string }[]) =>
  localStorage.setItem(
    UNFINISHED_KEY_PREFIX + account,
    JSON.stringify(tasks.map((t, i) => ({ valueProp: `卖点 ${t.id}`, ...t, seenAt: 1000 - i }))),
  );
const read = (id: string) => requests.find((r) => r.path === `/api/tasks/${id}`);
const notFound = { isAxiosError: true, message: "Request failed with status code 404", response: { status: 404, data: {} } };

function show(homeShown = false) {
  return render(
    <QueryClientProvider client={client}>
      <TaskMemory homeShown={homeShown} onOpen={onOpen} />
      <ResumeOffer />
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  client = createQueryClient();
  localStorage.clear();
  useDraftStore.getState().reset();
  useAuthStore.setState({ user: null });
});
afterEach(() => {
  cleanup();
  client.clear();
  requests.length = 0;
  onOpen.mockReset();
  useUnfinishedTasks.setState({ account: null, tasks: [] });
  forgetHeldAccount(); // as at a start: no account's products held yet
  delete window.__HOST_BRIDGE__;
  vi.restoreAllMocks();
});

describe("unfinished tasks", () => {
  it.each<[answer: "404" | { status: string }, kept: boolean, line: string | null]>([
    [{ status: "brief_done" }, true, "Brief 草稿待审核"],
    [{ status: "frame_generating" }, true, "首帧生成中…"],
    [{ status: "frame_done" }, true, "首帧已生成, 待审核"],
    [{ status: "video_generating" }, true, "视频生成中…"],
    [{ status: "paused" }, true, "状态: paused"],
    [{ status: "done" }, false, null],
    [{ status: "failed" }, false, null],
    [{ status: "cancelled" }, false, null],
    ["404", false, null],
  ])("a remembered task that reads %j is kept: %s", async (answer, kept, line) => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    remembered("acc-a", { id: "t1", status: "video_generating" });
    signIn("acc-a");
    show();
    // Offered at once from what was stored, then read once.
    expect(screen.getByTestId("resume-offer").textContent).toContain("卖点 t1");
    await flush();
    if (answer === "404") read("t1")!.reject(notFound);
    else read("t1")!.resolve({ brief: {}, ...answer });
    await flush();
    expect([stored("acc-a").map((t) => t.status), screen.queryByTestId("resume-offer")?.textContent ?? null]).toEqual(
      kept ? [[(answer as { status: string }).status], `继续上次的任务卖点 t1● ${line}继续 →`] : [[], null],
    );
    expect(requests.filter((r) => r.path === "/api/tasks/t1")).toHaveLength(1); // a 404 is not tried again
  });

  it("remembers a started task for its account only, and opens the most recent one", async () => {
    remembered("acc-a", { id: "old", status: "frame_done" });
    signIn("acc-a");
    show();
    act(() => {
      const draft = useDraftStore.getState();
      draft.setValueProp(" 一抹提亮 ");
      draft.setBrief({ recommended_hook: "钩子" });
      draft.setTaskId("t2");
    });
    expect(stored("acc-a").map((t) => t.id)).toEqual(["t2", "old"]);
    act(() => useDraftStore.getState().reset());
    expect(screen.getByTestId("resume-offer").textContent).toContain(" 一抹提亮 ");

    // Another account on this machine sees nothing of it, and stores nothing.
    signIn("acc-b");
    expect(screen.queryByTestId("resume-offer")).toBeNull();
    act(() => {
      useDraftStore.getState().setBrief({});
      useDraftStore.getState().setTaskId("b1");
    });
    expect([stored("acc-a").map((t) => t.id), stored("acc-b").map((t) => t.id)]).toEqual([["t2", "old"], ["b1"]]);

    signIn("acc-a");
    act(() => useDraftStore.getState().reset());
    fireEvent.click(screen.getByText("继续 →"));
    expect([useDraftStore.getState().taskId, useDraftStore.getState().brief]).toEqual(["t2", null]);
  });

  it("remembers nothing for a user record without an id", () => {
    act(() => useAuthStore.setState({ user: { aiPoints: 1 } as UserProfile }));
    show();
    act(() => {
      useDraftStore.getState().setBrief({});
      useDraftStore.getState().setTaskId("t3");
    });
    expect(screen.queryByTestId("resume-offer")).toBeNull();
    expect(localStorage.length).toBe(0);
  });
});

describe("reading unfinished tasks", () => {
  const setHidden = (hidden: boolean) => {
    Object.defineProperty(document, "visibilityState", { value: hidden ? "hidden" : "visible", configurable: true });
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
  };
  const reads = () => requests.filter((r) => r.path === "/api/tasks/t1").length;
  const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const answerWorking = async () => {
    requests.filter((r) => r.path === "/api/tasks/t1").at(-1)!.resolve({ status: "video_generating", brief: {} });
    await tick(0);
  };

  afterEach(() => {
    setHidden(false);
    vi.useRealTimers();
  });

  it("reads on while the service works on it: every 3 s unless the workspace does, every 15 s while hidden", async () => {
    vi.useFakeTimers();
    client = createQueryClient();
    remembered("acc-a", { id: "t1", status: "video_generating" });
    signIn("acc-a");
    act(() => useDraftStore.getState().setTaskId("t1"));
    const view = show(true); // the home view: its workspace reads the task itself
    await tick(0);
    await answerWorking();
    await tick(9_000);
    expect(reads()).toBe(1);

    setHidden(true); // minimised: the workspace pauses, so the task is read here, slowly
    await tick(14_999);
    expect(reads()).toBe(1);
    await tick(1);
    expect(reads()).toBe(2);
    await answerWorking();

    setHidden(false);
    view.rerender(
      <QueryClientProvider client={client}>
        <TaskMemory homeShown={false} onOpen={onOpen} />
        <ResumeOffer />
      </QueryClientProvider>,
    );
    await tick(3_000);
    expect(reads()).toBe(3);
  });
});

describe("desktop notifications", () => {
  function notificationHost() {
    return fakeHost((command) => Promise.resolve(command === "plugin:notification|notify" ? true : null));
  }
  const notices = (host: ReturnType<typeof fakeHost>) =>
    host.sent.filter(([c]) => c === "plugin:notification|notify").map(([, a]) => [a.tag, a.title, a.body]);

  it.each<[before: string, after: Record<string, unknown>, news: [string, string] | null]>([
    ["frame_generating", { status: "frame_done", firstFrameUrl: "http://x/f.png" }, ["首帧已生成", "点击查看并审核首帧"]],
    ["video_generating", { status: "done", finalVideoUrl: "http://x/v.mp4" }, ["视频生成完成", "点击查看并下载视频"]],
    ["video_generating", { status: "failed", errorMessage: "模型超时" }, ["任务失败", "模型超时"]],
    ["frame_generating", { status: "failed" }, ["任务失败", "任务失败"]],
    ["frame_generating", { status: "frame_generating" }, null],
    ["frame_generating", { status: "frame_done" }, null], // no frame to look at
    ["brief_done", { status: "frame_done", firstFrameUrl: "http://x/f.png" }, null],
    ["frame_done", { status: "cancelled" }, null],
  ])("%s, then %j while the window is elsewhere: %j", async (before, after, news) => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const host = notificationHost();
    remembered("acc-a", { id: "t1", status: before, valueProp: "显白不挑皮肤" });
    signIn("acc-a");
    show();
    await flush();
    read("t1")!.resolve({ brief: {}, valueProp: "显白不挑皮肤", ...after });
    await flush();
    expect(notices(host)).toEqual(news ? [["task-t1", news[0], `显白不挑皮肤\n${news[1]}`]] : []);
  });

  it("says nothing while the window is in use; a click opens the task", async () => {
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const host = notificationHost();
    remembered("acc-a", { id: "t1", status: "frame_generating" }, { id: "t2", status: "video_generating" });
    signIn("acc-a");
    show();
    await flush();
    read("t1")!.resolve({ status: "frame_done", firstFrameUrl: "http://x/f.png", brief: {} });
    await flush();
    expect(notices(host)).toEqual([]);

    focus.mockReturnValue(false);
    read("t2")!.resolve({ status: "done", finalVideoUrl: "http://x/v.mp4", brief: {} });
    await flush();
    expect(notices(host)).toEqual([["task-t2", "视频生成完成", "卖点 t2\n点击查看并下载视频"]]);
    const [, args] = host.sent.find(([c]) => c === "plugin:notification|notify")!;
    act(() => host.emit(String(args.onAction), "activated"));
    expect(onOpen.mock.calls).toEqual([["t2"]]);

    // After another account signs in, its click opens nothing.
    signIn("acc-b");
    act(() => host.emit(String(args.onAction), "activated"));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });
});
