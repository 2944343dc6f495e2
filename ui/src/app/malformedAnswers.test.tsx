import type { QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

// The whole interface over a fake network: each answer below succeeds but
// lacks a member the interface reads, or has it in another type.
vi.mock("../api/serviceClient.ts", () => import("../api/fakeService.ts"));
vi.mock("../update/index.ts", () => ({ UpdatePrompt: () => null }));
const { pendingCalls: requests } = await import("../api/fakeService.ts");
const { createQueryClient } = await import("../api/queryClient.ts");
const { fakeHost } = await import("../bridge/fakeHost.ts");
const { useAuthStore } = await import("../session/index.ts");
// eslint-disable-next-line boundaries/dependencies
const { useDraftStore } = await import("../create/draftStore.ts");
const { App } = await import("./App.tsx");

const MALFORMED = "服务端返回的数据格式有误";
const user = { id: "usr_a", nickname: "Ann", aiPoints: 3 };
let client: QueryClient;
const flush = () => act(() => new Promise((r) => setTimeout(r, 10)));
const last = (path: string) => [...requests].reverse().find((r) => r.path === path)!;
const page = () => document.body.textContent ?? "";
const balance = () => screen.getByTestId("balance").textContent;

async function signIn(answer: unknown = { token: "tok", user }) {
  fireEvent.input(screen.getByLabelText("激活码"), { target: { value: "ABCD-EFGH-JKMN" } });
  fireEvent.submit(screen.getByLabelText("激活码").closest("form")!);
  await flush();
  last("/api/auth/activate").resolve(answer);
  await flush();
}

beforeEach(() => {
  fakeHost((command, args) => Promise.resolve(command === "plugin:vault|protect" ? `v1:${String(args.text)}` : null));
  client = createQueryClient();
  render(<App client={client} />);
});
afterEach(() => {
  cleanup();
  act(() => useAuthStore.getState().logout());
  useDraftStore.getState().reset();
  client.clear();
  requests.length = 0;
  localStorage.clear();
  delete window.__HOST_BRIDGE__;
});

const withImage = () =>
  act(() => useDraftStore.getState().setProductImage("uploads/a.png", "data:image/png;base64,AA==", "a.png"));

it.each<[string, () => Promise<string>, unknown, () => void | Promise<void>]>([
  [
    "sign-in without a token: the error box, still signed out",
    async () => (await signIn({ user }), "/api/auth/activate"),
    { user },
    () => {
      expect(screen.getByRole("alert").textContent).toBe(MALFORMED);
      expect(useAuthStore.getState().isLoggedIn).toBe(false);
    },
  ],
  [
    "a profile whose balance is text: ignored, the balance stays",
    async () => (await signIn(), "/api/me"),
    { ...user, aiPoints: "99" },
    () => expect(balance()).toBe("剩余 3.0 AI 点"),
  ],
  [
    "a redemption without the balance: the voucher is used, so a success line and the balance read afresh",
    async () => {
      await signIn();
      fireEvent.click(screen.getByText("兑换码"));
      fireEvent.input(screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX"), { target: { value: "TVLN-1" } });
      fireEvent.click(screen.getByText("立即兑换"));
      await flush();
      return "/api/me/redeem";
    },
    { points_added: 10 },
    async () => {
      expect(screen.getByRole("dialog").textContent).toContain("✅ 兑换成功! 已加 10 AI 点");
      expect(screen.queryByRole("alert")).toBeNull();
      const reads = requests.filter((r) => r.path === "/api/me");
      expect(reads).toHaveLength(2); // the home view's, and this one
      reads[1]!.resolve({ ...user, aiPoints: 13 });
      await flush();
      expect(balance()).toBe("剩余 13.0 AI 点");
    },
  ],
  [
    "a brief answer without the task: the panel's error box, no workspace",
    async () => {
      await signIn();
      withImage();
      fireEvent.input(screen.getByPlaceholderText(/例: 眼下卡粉的人/), { target: { value: "一句足够的卖点" } });
      fireEvent.click(screen.getByText("生成 Brief 草稿"));
      await flush();
      return "/api/generate/brief";
    },
    { brief: { recommended_hook: "钩子" }, meta: { balance: 3 } },
    () => {
      expect(screen.getByRole("alert").textContent).toBe(MALFORMED);
      expect([useDraftStore.getState().taskId, useDraftStore.getState().brief]).toEqual([null, null]);
    },
  ],
  [
    "a works list that is no list: the gallery's failure line",
    async () => {
      await signIn();
      fireEvent.click(screen.getByText("🎬 我的作品"));
      await flush();
      return "/api/me/tasks";
    },
    { tasks: "none" },
    () => expect(page()).toContain(`⚠️ 加载失败: ${MALFORMED}`),
  ],
  [
    "a work without its selling point: shown with what it has beside the others",
    async () => {
      await signIn();
      fireEvent.click(screen.getByText("🎬 我的作品"));
      await flush();
      return "/api/me/tasks";
    },
    { tasks: [{ id: "w1", market: "cn", duration: 15 }, { id: "w2", valueProp: "完整的作品", market: "cn", duration: 15 }] },
    () => {
      expect(screen.getAllByTestId("work-card").map((card) => card.textContent)).toEqual(["🎬▶国内 · 15s", "🎬▶国内 · 15s完整的作品"]);
      expect(page()).not.toContain("加载失败");
    },
  ],
  [
    "a task record without a status: a failed read, the editor stays on the draft's brief",
    async () => {
      await signIn();
      act(() => {
        useDraftStore.getState().setBrief({ recommended_hook: "草稿钩子" });
        useDraftStore.getState().setTaskId("t1");
      });
      await flush();
      return "/api/tasks/t1";
    },
    { brief: { recommended_hook: "记录钩子" } },
    () => {
      expect(page()).toContain("草稿钩子");
      expect(page()).not.toMatch(/undefined|记录钩子/);
    },
  ],
])("%s", async (_, start, answer, check) => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const path = await start();
  if (path !== "/api/auth/activate") {
    last(path).resolve(answer);
    await flush();
  }
  if (path === "/api/me/tasks") {
    // A failed read is tried once more a second later; the second failure shows.
    await act(() => new Promise((r) => setTimeout(r, 1100)));
    last(path).resolve(answer);
    await flush();
  }
  await check();
  expect(warn).toHaveBeenCalledWith(expect.stringContaining("expected form"), expect.any(String));
  warn.mockRestore();
});
