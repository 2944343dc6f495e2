import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserProfile, VideoBrief } from "@contract";

const refreshProfile = vi.fn();
const openWithSystem = vi.fn((_url: string) => Promise.resolve());
// A plain in-memory session: the persisted one is tested on its own.
vi.mock("../api/serviceClient.ts", () => import("../api/fakeService.ts"));
vi.mock("../session/index.ts", async () => {
  const { create } = await import("zustand");
  return {
    SignInScreen: () => <p>sign-in screen</p>,
    refreshProfile: () => refreshProfile(),
    useAuthStore: create<{ user: unknown; isLoggedIn: boolean; logout: () => void; updateUser: () => void }>()(
      (set) => ({
        user: null,
        isLoggedIn: false,
        logout: () => set({ user: null, isLoggedIn: false }),
        updateUser: () => {},
      }),
    ),
  };
});
vi.mock("../bridge/index.ts", () => ({ openWithSystem: (url: string) => openWithSystem(url) }));
vi.mock("../update/index.ts", () => ({ UpdatePrompt: () => null }));
const { pendingCalls: requests } = await import("../api/fakeService.ts");
const { RootView } = await import("./RootView.tsx");
const { useAuthStore } = await import("../session/index.ts");
// The test sets up the draft a former task left and reads what opening a work
// made of it; the app's own code reaches the draft only through openTask.
// eslint-disable-next-line boundaries/dependencies
const { useDraftStore } = await import("../create/draftStore.ts");
const { createQueryClient } = await import("../api/queryClient.ts");

let client: QueryClient;
const signIn = () =>
  act(() => {
    useAuthStore.setState({ user: { aiPoints: 2.5, nickname: "alice" } as UserProfile, isLoggedIn: true });
  });
const signOut = () =>
  act(() => {
    useAuthStore.getState().logout();
  });
// The view switch's button of the current view; none without the switch.
const pressed = () =>
  Array.from(document.querySelectorAll('header [aria-pressed="true"]'), (b) => b.textContent);
const shown = (text: string) => screen.queryByText(text) !== null;
const paths = () => requests.map((r) => r.path);
const request = (path: string) => requests.find((r) => r.path === path)!;
const welcome = '填好左侧, 点 "生成 Brief 草稿"';

beforeEach(() => {
  client = createQueryClient();
  useDraftStore.getState().reset();
  render(
    <QueryClientProvider client={client}>
      <RootView />
    </QueryClientProvider>,
  );
});
afterEach(() => {
  cleanup();
  client.clear();
  signOut();
  requests.length = 0;
  refreshProfile.mockReset();
  openWithSystem.mockClear();
});

describe("RootView", () => {
  it("shows the sign-in screen signed out, and the chosen view signed in, which a sign-out keeps", () => {
    expect(shown("sign-in screen")).toBe(true);
    expect(pressed()).toEqual([]);

    signIn();
    expect([shown("sign-in screen"), shown(welcome), pressed()]).toEqual([false, true, ["✨ 新建"]]);
    expect(refreshProfile).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByText("🎬 我的作品"));
    expect([shown(welcome), shown("⏳ 加载作品中…"), pressed()]).toEqual([false, true, ["🎬 我的作品"]]);
    expect(paths()).toEqual(["/api/me/tasks"]);

    signOut();
    expect([shown("sign-in screen"), shown("⏳ 加载作品中…")]).toEqual([true, false]);
    signIn();
    expect([shown("⏳ 加载作品中…"), pressed()]).toEqual([true, ["🎬 我的作品"]]);
    expect(refreshProfile).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByText("✨ 新建"));
    expect([shown(welcome), pressed()]).toEqual([true, ["✨ 新建"]]);
    expect(refreshProfile).toHaveBeenCalledTimes(2);
  });

  it("opens a work on home as the current task, at once from the cache, ready to download", async () => {
    signIn();
    fireEvent.click(screen.getByText("🎬 我的作品"));
    act(() => {
      const draft = useDraftStore.getState();
      draft.setValueProp("眼下卡粉");
      draft.setBrief({ recommended_hook: "旧的" } as unknown as VideoBrief);
      draft.setTaskId(3);
    });
    client.setQueryData(["task", 42], {
      status: "done",
      brief: { recommended_hook: "一抹提亮" },
      finalVideoUrl: "https://cdn.test/42.mp4",
      aiPointsUsed: 1.5,
    });
    request("/api/me/tasks").resolve({
      tasks: [{ id: 42, valueProp: "一抹提亮", market: "cn", duration: 15 }],
    });
    fireEvent.click(await screen.findByTestId("work-card"));

    expect(pressed()).toEqual(["✨ 新建"]);
    expect(refreshProfile).toHaveBeenCalledTimes(2);
    const { brief, taskId, valueProp } = useDraftStore.getState();
    expect([brief, taskId, valueProp]).toEqual([null, 42, "眼下卡粉"]);
    expect([shown("✅ 视频生成完成"), shown("还没草稿")]).toEqual([true, false]);

    fireEvent.click(screen.getByText("⬇️ 下载视频"));
    await vi.waitFor(() => expect(paths()).toContain("/api/tasks/42/download"));
    request("/api/tasks/42/download").resolve({ download_url: "https://cdn.test/dl/42" });
    await vi.waitFor(() => expect(openWithSystem).toHaveBeenCalledWith("https://cdn.test/dl/42"));
  });
});
