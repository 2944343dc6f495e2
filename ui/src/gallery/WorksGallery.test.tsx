import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { create } from "zustand";
import { fakeHost } from "../bridge/fakeHost.ts";
import type { ProductOfTask, UnfinishedTask } from "../create/index.ts";

vi.mock("../api/serviceClient.ts", () => import("../api/fakeService.ts"));
// The account's unfinished tasks, as the creation feature keeps them: a task
// leaves the list when a read finds it ended.
const unfinishedList = create(() => ({ tasks: [] as UnfinishedTask[] }));
const setUnfinished = (tasks: UnfinishedTask[]) => act(() => unfinishedList.setState({ tasks }));
// The seller's products, by the task each started.
const products = create(() => ({ byTask: {} as Record<string, ProductOfTask> }));
vi.mock("../create/index.ts", async (original) => ({
  ...(await original<object>()),
  useUnfinishedList: () => unfinishedList((s) => s.tasks),
  useProductOfTask: (id: string | number) => products((s) => s.byTask[String(id)]),
}));
const { pendingCalls: requests } = await import("../api/fakeService.ts");
const { WorksGallery } = await import("./WorksGallery.tsx");
// The run's own cache settings: one retry after 1 s, fresh for 30 s.
const { createQueryClient } = await import("../api/queryClient.ts");

let client: QueryClient;
function show(onOpen: (id: string | number) => void = () => {}) {
  return render(
    <QueryClientProvider client={client}>
      <WorksGallery onOpen={onOpen} />
    </QueryClientProvider>,
  );
}
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
// The answer, then the first cards, which come on the turn after the list.
const answered = async () => {
  await wait(0);
  await wait(0);
};
const paths = () => requests.map((r) => r.path);
const last = () => requests[requests.length - 1]!;
const failure = (status: number, data: unknown) => ({
  isAxiosError: true,
  message: `Request failed with status code ${String(status)}`,
  response: { status, data },
});
const shown = (text: string) => screen.queryByText(text) !== null;

const finished = new Date(2025, 2, 7, 9, 5).toISOString();
const works = [
  { id: 7, thumbnailUrl: "https://cdn.test/7.jpg", valueProp: "一抹提亮", market: "cn", duration: 15, completedAt: finished },
  { id: "t-8", thumbnailUrl: "", valueProp: "Glow in one swipe", market: "overseas", duration: 10 },
  { id: 9, valueProp: "不卡粉", market: "jp", duration: 15, completedAt: null },
];

beforeEach(() => {
  vi.useFakeTimers();
  client = createQueryClient();
});
afterEach(() => {
  cleanup();
  client.clear();
  requests.length = 0;
  unfinishedList.setState({ tasks: [] });
  products.setState({ byTask: {} });
  vi.useRealTimers();
});

describe("WorksGallery", () => {
  it("reads the list, then shows the cards in the answer's order; a card opens its work", async () => {
    const onOpen = vi.fn();
    show(onOpen);
    expect(shown("⏳ 加载作品中…")).toBe(true);
    expect(paths()).toEqual(["/api/me/tasks"]);

    last().resolve({ tasks: works });
    await answered();
    expect(shown("我的作品")).toBe(true);
    expect(shown("3 个已完成 · 点击查看 / 下载")).toBe(true);
    const cards = screen.getAllByTestId("work-card");
    const image = (card: HTMLElement) => card.querySelector("img");
    expect(
      cards.map((card) => [
        card.textContent,
        image(card)?.getAttribute("src"),
        image(card)?.getAttribute("alt"),
        image(card)?.getAttribute("loading"),
      ]),
    ).toEqual([
      ["▶国内 · 15s一抹提亮2025/03/07 09:05", "https://cdn.test/7.jpg", "一抹提亮", "lazy"],
      // No thumbnail: the placeholder; no completion time: an empty line.
      ["🎬▶海外 · 10sGlow in one swipe", undefined, undefined, undefined],
      ["🎬▶海外 · 15s不卡粉", undefined, undefined, undefined],
    ]);

    fireEvent.click(cards[1]!);
    fireEvent.click(cards[0]!);
    expect(onOpen.mock.calls).toEqual([["t-8"], [7]]);
  });

  it("says which of the seller's products a work came from, when it came from one", async () => {
    products.setState({
      byTask: {
        "7": { id: "p1", sellingPoint: "一抹提亮, 自然好气色", thumbnail: "data:image/jpeg;base64,AAAA" },
        "9": { id: "p2", sellingPoint: "", thumbnail: "" },
      },
    });
    show();
    last().resolve({ tasks: works });
    await answered();
    const labels = screen.getAllByTestId("work-card").map((card) => {
      const label = card.querySelector('[data-testid="work-product"]');
      return label && [label.textContent, label.querySelector("img")?.getAttribute("src") ?? null];
    });
    expect(labels).toEqual([
      ["来自商品: 一抹提亮, 自然好气色", "data:image/jpeg;base64,AAAA"],
      null,
      ["来自商品: 未填卖点", null],
    ]);
    // A product renamed later is named as it is now.
    act(() => products.setState((s) => ({ byTask: { ...s.byTask, "7": { ...s.byTask["7"]!, sellingPoint: "新卖点" } } })));
    expect(screen.getAllByTestId("work-product")[0]!.textContent).toBe("来自商品: 新卖点");
  });

  it("draws a long list a few cards at a time until every work is there, in order", async () => {
    const many = Array.from({ length: 50 }, (_, i) => ({ ...works[0]!, id: i, valueProp: `卖点 ${String(i)}` }));
    show();
    last().resolve({ tasks: many });
    await answered();
    expect(shown("50 个已完成 · 点击查看 / 下载")).toBe(true);
    expect(screen.getAllByTestId("work-card").length).toBeLessThan(50);
    // Meanwhile one box keeps the room of the cards still to come.
    await wait(1);
    const drawnSoFar = screen.getAllByTestId("work-card").length;
    expect(screen.getByTestId("cards-to-come").style.getPropertyValue("--to-come")).toBe(String(50 - drawnSoFar));
    for (let turn = 0; turn < 50 && screen.queryByTestId("cards-to-come"); turn++) await wait(1);
    expect(screen.queryByTestId("cards-to-come")).toBeNull();
    const drawn = screen.getAllByTestId("work-card").map((card) => card.querySelector("img")?.getAttribute("alt"));
    expect(drawn).toEqual(many.map((work) => work.valueProp));
  });

  it("narrows the cards by a search, a market and the order, and says so; clearing shows them all", async () => {
    vi.useRealTimers();
    const user = userEvent.setup();
    show();
    last().resolve({ tasks: works });
    await screen.findByText("我的作品");
    const titles = () => screen.queryAllByTestId("work-card").map((card) => card.querySelector(".line-clamp-2")?.textContent);

    await user.type(screen.getByLabelText("搜索卖点"), "ＧＬＯＷ");
    expect(titles()).toEqual(["Glow in one swipe"]);
    expect(shown("3 个已完成 · 点击查看 / 下载 · 符合条件 1 个")).toBe(true);

    await user.clear(screen.getByLabelText("搜索卖点"));
    await user.selectOptions(screen.getByLabelText("市场"), "海外");
    await user.selectOptions(screen.getByLabelText("排序"), "最早在前");
    expect(titles()).toEqual(["不卡粉", "Glow in one swipe"]);

    await user.selectOptions(screen.getByLabelText("市场"), "国内");
    await user.type(screen.getByLabelText("搜索卖点"), "口红");
    expect(titles()).toEqual([]);
    await user.click(screen.getByText("清除筛选"));
    expect(titles()).toEqual(["一抹提亮", "Glow in one swipe", "不卡粉"]);
    expect((screen.getByLabelText("搜索卖点") as HTMLInputElement).value).toBe("");
  });

  it("shows the empty state for an answer without works", async () => {
    for (const answer of [{ tasks: [] }, {}, { tasks: null }, null]) {
      client = createQueryClient();
      show();
      last().resolve(answer);
      await wait(0);
      expect([answer, shown("还没有完成的作品"), shown('去 "✨ 新建" 生成你的第一条视频吧')]).toEqual([answer, true, true]);
      cleanup();
    }
  });

  it("shows a failure only after the retry a second later, with the service's text", async () => {
    show();
    last().reject({ isAxiosError: true, message: "Network Error" });
    await wait(999);
    expect(paths()).toEqual(["/api/me/tasks"]);
    expect(shown("⏳ 加载作品中…")).toBe(true);
    await wait(1);
    expect(paths()).toEqual(["/api/me/tasks", "/api/me/tasks"]);
    last().reject(failure(500, { message: "服务繁忙" }));
    await wait(0);
    expect(shown("⚠️ 加载失败: 服务繁忙")).toBe(true);
    expect(shown("⏳ 加载作品中…")).toBe(false);
  });

  it("shows a fresh list without asking; an old one at once while asking, and a failure over it", async () => {
    show();
    last().resolve({ tasks: works });
    await answered();
    cleanup();

    // A list already read is drawn from the turn after the gallery shows,
    // before any answer.
    await wait(29_000);
    show();
    expect([shown("3 个已完成 · 点击查看 / 下载"), screen.queryAllByTestId("work-card").length]).toEqual([true, 0]);
    await wait(0);
    expect(screen.getAllByTestId("work-card")).toHaveLength(3);
    expect(requests).toHaveLength(1);
    cleanup();

    await wait(1_001);
    show();
    await wait(0);
    expect(screen.getAllByTestId("work-card")).toHaveLength(3);
    expect(requests).toHaveLength(2);
    last().reject(failure(502, { error: "bad gateway" }));
    await wait(1_000);
    last().reject(failure(502, "<html>"));
    await wait(0);
    // Nothing in the body to show: the client's own message.
    expect(shown("⚠️ 加载失败: Request failed with status code 502")).toBe(true);
    expect(screen.queryAllByTestId("work-card")).toHaveLength(0);
    expect(requests).toHaveLength(3);
  });

  it("shows the unfinished tasks in a row above the works, in every state; each opens its task", async () => {
    unfinishedList.setState({
      tasks: [
        { id: "t-1", valueProp: "显白不挑皮肤", status: "video_generating", seenAt: 2 },
        { id: 5, valueProp: "", status: "frame_done", seenAt: 1 },
      ],
    });
    const onOpen = vi.fn();
    show(onOpen);
    const row = () => screen.getAllByTestId("in-progress-task").map((b) => b.textContent);
    expect([shown("进行中"), shown("⏳ 加载作品中…")]).toEqual([true, true]);
    last().resolve({ tasks: [] });
    await answered();
    expect([shown("还没有完成的作品"), row()]).toEqual([true, ["显白不挑皮肤● 视频生成中…", "(无卖点)● 首帧已生成, 待审核"]]);
    fireEvent.click(screen.getAllByTestId("in-progress-task")[1]!);
    expect(onOpen.mock.calls).toEqual([[5]]);
  });

  it("reads the works again when an unfinished task ends, shown at the time or not; the list stays in view meanwhile", async () => {
    const making = (id: string): UnfinishedTask => ({ id, valueProp: `卖点 ${id}`, status: "video_generating", seenAt: 1 });
    const work = (id: string) => ({ ...works[0]!, id, valueProp: `卖点 ${id}` });
    setUnfinished([making("t-1"), making("t-2")]);
    show();
    last().resolve({ tasks: [works[0]] });
    await answered();
    expect(screen.getAllByTestId("in-progress-task")).toHaveLength(2);

    setUnfinished([making("t-2")]); // t-1 finished
    expect(requests).toHaveLength(2);
    expect(screen.getAllByTestId("work-card")).toHaveLength(1);
    last().resolve({ tasks: [work("t-1"), works[0]] });
    await answered();
    expect(shown("2 个已完成 · 点击查看 / 下载")).toBe(true);
    expect(screen.getAllByTestId("in-progress-task")).toHaveLength(1);
    cleanup();

    // t-2 finishes while another view is shown; the list is younger than 30 s.
    setUnfinished([]);
    await wait(5_000);
    show();
    expect(requests).toHaveLength(3);
    last().resolve({ tasks: [work("t-2"), work("t-1"), works[0]] });
    await answered();
    expect(shown("3 个已完成 · 点击查看 / 下载")).toBe(true);
  });

  it("shows a malformed work with what it has, and says how many could not be shown at all", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    show();
    last().resolve({
      tasks: [
        works[0],
        { id: "w-2", market: null, duration: 15 }, // no selling point, no market
        { id: "w-3", valueProp: "没有时长", market: "cn", thumbnailUrl: 7 },
        { valueProp: "没有 id", market: "cn", duration: 15 },
        "不是作品",
      ],
    });
    await answered();
    expect(shown("3 个已完成 · 点击查看 / 下载")).toBe(true);
    expect(shown("另有 2 个作品的数据有误, 无法显示")).toBe(true);
    expect(screen.getAllByTestId("work-card").map((card) => card.textContent)).toEqual([
      "▶国内 · 15s一抹提亮2025/03/07 09:05",
      "🎬▶海外 · 15s",
      "🎬▶国内没有时长",
    ]);
    expect(warn).toHaveBeenCalledTimes(4);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("expected form"), expect.stringMatching(/^tasks\.1: /));
    warn.mockRestore();
  });

  it("shown again after a failed first read, keeps the failure line while the new read and its retry run", async () => {
    show();
    last().reject(failure(500, { message: "服务繁忙" }));
    await wait(1_000);
    last().reject(failure(500, { message: "服务繁忙" }));
    await wait(0);
    cleanup();

    show();
    expect(requests).toHaveLength(3);
    expect([shown("⚠️ 加载失败: 服务繁忙"), shown("⏳ 加载作品中…")]).toEqual([true, false]);
    last().reject({ isAxiosError: true, message: "Network Error" });
    await wait(1_000);
    expect(requests).toHaveLength(4);
    expect(shown("⚠️ 加载失败: 服务繁忙")).toBe(true);
    last().resolve({ tasks: works });
    await answered();
    expect(screen.getAllByTestId("work-card")).toHaveLength(3);
    expect(shown("⚠️ 加载失败: 服务繁忙")).toBe(false);
  });

  it("is walked and used by keyboard alone: Tab reaches every task and card, Enter and Space open them", async () => {
    unfinishedList.setState({ tasks: [{ id: "t-1", valueProp: "显白不挑皮肤", status: "video_generating", seenAt: 2 }] });
    vi.useRealTimers();
    const user = userEvent.setup();
    const onOpen = vi.fn();
    show(onOpen);
    last().resolve({ tasks: works });
    await screen.findByText("我的作品");
    const walk: (string | null)[] = [];
    for (let i = 0; i < 12; i++) {
      await user.tab();
      const at = document.activeElement!;
      walk.push(at.getAttribute("data-testid") ?? at.getAttribute("aria-label"));
    }
    // Round again to the first after the last.
    const card = ["work-card", "save-button"];
    expect(walk).toEqual(["in-progress-task", "搜索卖点", "市场", "排序", "save-all-button", ...card, ...card, ...card, null]);
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    await user.keyboard("{Enter}");
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    await user.keyboard(" ");
    for (let i = 0; i < 7; i++) await user.tab({ shift: true });
    await user.keyboard("{Enter}");
    expect(onOpen.mock.calls).toEqual([[9], ["t-8"], ["t-1"]]);
  });

  it("a card's 保存到… saves its video by a fresh link under its selling point; 保存全部 counts the works shown", async () => {
    vi.useRealTimers();
    const host = fakeHost(() => new Promise(() => {}));
    try {
      show();
      last().resolve({ tasks: works });
      await screen.findByText("我的作品");
      expect(screen.getByTestId("save-all-button").textContent).toBe("💾 保存全部 (3)");
      fireEvent.click((await screen.findAllByTestId("save-button"))[1]!);
      await vi.waitFor(() => expect(last().path).toBe("/api/tasks/t-8/download"));
      last().resolve({ download_url: "http://127.0.0.1:8787/download/t-8/1/sig" });
      await vi.waitFor(() => expect(host.sent.at(-1)?.[0]).toBe("plugin:save|save"));
      expect(host.sent.at(-1)![1]).toMatchObject({
        url: "http://127.0.0.1:8787/download/t-8/1/sig",
        kind: "video",
        sellingPoint: "Glow in one swipe",
      });
      fireEvent.input(screen.getByLabelText("搜索卖点"), { target: { value: "一抹" } });
      await vi.waitFor(() => expect(screen.getByTestId("save-all-button").textContent).toBe("💾 保存全部 (1)"));
    } finally {
      delete window.__HOST_BRIDGE__;
    }
  });
});
