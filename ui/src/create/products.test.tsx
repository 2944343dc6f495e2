import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserProfile } from "@contract";

const refreshProfile = vi.fn();
vi.mock("../api/serviceClient.ts", () => import("../api/fakeService.ts"));
// No frames are painted here: what waits for one goes on at once.
vi.mock("../theme/afterPaint.ts", () => ({ afterPaint: () => Promise.resolve() }));
// A plain in-memory session of one account.
vi.mock("../session/index.ts", async () => {
  const { create } = await import("zustand");
  type Auth = { user: UserProfile | null; isLoggedIn: boolean; updateUser: (u: Partial<UserProfile>) => void };
  const useAuthStore = create<Auth>()((set, get) => ({
    user: { id: "acc-p", aiPoints: 3 } as UserProfile,
    isLoggedIn: true,
    updateUser: (u) => set({ user: { ...get().user!, ...u } }),
  }));
  return { refreshProfile: () => refreshProfile(), useAuthStore };
});
// Requests answer when the test says so.
const { pendingCalls: requests } = await import("../api/fakeService.ts");
const { createQueryClient } = await import("../api/queryClient.ts");
const { useAuthStore } = await import("../session/index.ts");
const { taskKey } = await import("./api/getTask.ts");
const { forgetHeldAccount, patchProduct, useDraftStore } = await import("./draftStore.ts");
const { MAX_PRODUCTS } = await import("./productRecord.ts");
const { openTask, useProductOfTask } = await import("./index.ts");
const { CreateView } = await import("./CreateView.tsx");
const { TaskMemory } = await import("./components/TaskMemory.tsx");
const { nextSeen, pointsCameBack } = await import("./components/ProductWatch.tsx");
const { SETTLE_MS } = await import("./components/ProductList.tsx");
const { useUnfinishedTasks } = await import("./unfinishedTasks.ts");

let client: QueryClient;
const draft = () => useDraftStore.getState();
// An answer reaches the views a few turns of the event loop later.
const flush = () => act(() => new Promise((r) => setTimeout(r, 10)));
// The list shows the selling point in view once typing has paused.
const settled = () => act(() => new Promise((r) => setTimeout(r, SETTLE_MS + 20)));
const last = (path: string, method = "POST") => {
  const call = [...requests].reverse().find((r) => r.path === path && r.method === method);
  if (!call) throw new Error(`no ${method} ${path}; sent: ${requests.map((r) => `${r.method} ${r.path}`).join(", ")}`);
  return call;
};
const reads = (id: string) => requests.filter((r) => r.method === "GET" && r.path === `/api/tasks/${id}`);
const rows = () => screen.getAllByTestId("product-row");
const states = () => screen.getAllByTestId("product-state").map((s) => s.textContent);
const sellingPoint = () => screen.getByPlaceholderText(/例: 眼下卡粉的人/) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.input(sellingPoint(), { target: { value: text } });
const rowOf = (text: string) => rows().find((r) => r.textContent?.includes(text))!;
const choose = (text: string) => fireEvent.click(within(rowOf(text)).getAllByRole("button")[0]!);

function show(homeShown = true) {
  return render(
    <QueryClientProvider client={client}>
      <CreateView />
      <TaskMemory homeShown={homeShown} onOpen={openTask} />
    </QueryClientProvider>,
  );
}

// A product with an uploaded photo and a selling point, as typing and an upload leave it.
let photos = 0;
function filled(valueProp: string, key = `uploads/${valueProp}.png`) {
  act(() => {
    draft().setProductImage(key, `data:image/png;base64,QQ${++photos}=`, `${valueProp}.png`);
    draft().setValueProp(valueProp);
  });
}

beforeEach(() => {
  client = createQueryClient();
  localStorage.clear();
  forgetHeldAccount();
  useAuthStore.setState({ user: { id: "acc-p", aiPoints: 3 } as UserProfile, isLoggedIn: true });
});
afterEach(() => {
  cleanup();
  client.clear();
  requests.length = 0;
  useUnfinishedTasks.setState({ account: null, tasks: [] });
  forgetHeldAccount();
  vi.useRealTimers();
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
});

describe("the product list", () => {
  it("新建商品 adds an empty product in view; choosing one shows its own panel and workspace, named in its header", async () => {
    show();
    filled("眼下卡粉的人");
    act(() => {
      draft().setBrief({ recommended_hook: "A 的钩子" });
      draft().setTaskId("t-a");
    });
    await flush();
    last("/api/tasks/t-a", "GET").resolve({ status: "brief_done", brief: { recommended_hook: "A 的钩子" } });
    await flush();
    expect(screen.getByTestId("product-tag-text").textContent).toBe("眼下卡粉的人");

    fireEvent.click(screen.getByText("＋ 新建商品"));
    expect([sellingPoint().value, screen.queryByTestId("drop-zone") !== null, screen.queryByText(/填好左侧/) !== null]).toEqual([
      "",
      true,
      true,
    ]);
    type("一抹提亮 整天不暗沉");
    // The list follows once typing pauses, so a keystroke redraws no row.
    expect(rows()[0]!.textContent).toBe("📦未填卖点草稿×");
    await settled();
    expect(rows().map((r) => r.textContent)).toEqual(["📦一抹提亮 整天不暗沉草稿×", "📦眼下卡粉的人草稿×"]);
    expect(screen.getByTestId("product-count").textContent).toBe("2/200");

    choose("眼下卡粉的人");
    expect(sellingPoint().value).toBe("眼下卡粉的人");
    expect(JSON.parse((screen.getByLabelText("完整 Brief (JSON, 直接编辑)") as HTMLTextAreaElement).value)).toEqual({
      recommended_hook: "A 的钩子",
    });
    expect(screen.getByTestId("product-tag-text").textContent).toBe("眼下卡粉的人");
    expect(rowOf("眼下卡粉的人").querySelector("[aria-current=true]")).not.toBeNull();
    choose("一抹提亮");
    expect([sellingPoint().value, draft().taskId]).toEqual(["一抹提亮 整天不暗沉", null]);
  });

  it.each<[status: string | null, shown: string]>([
    [null, "草稿"],
    ["brief_done", "草稿"],
    ["frame_generating", "生成中"],
    ["frame_done", "待确认首帧"],
    ["video_generating", "生成中"],
    ["done", "完成"],
    ["failed", "失败"],
    ["cancelled", "已取消"],
    ["queued", "生成中"],
  ])("a task last read as %s is shown as %s", (status, shown) => {
    show(false);
    act(() => {
      draft().setTaskId("t1");
      if (status) patchProduct(draft().productId, { seen: { status } });
    });
    expect(states()).toEqual([shown]);
  });

  it("removes a product at once unless its task is generating: then asks, and the task goes on at the service", async () => {
    show(false);
    filled("第一个商品");
    act(() => void draft().addProduct());
    filled("第二个商品");
    act(() => {
      draft().setTaskId("t2");
      patchProduct(draft().productId, { seen: { status: "video_generating" } });
      draft().addProduct();
    });
    filled("第三个商品");
    await settled();
    const sent = requests.length;

    fireEvent.click(within(rowOf("第二个商品")).getByLabelText("删除商品"));
    expect(screen.getByRole("alertdialog").textContent).toContain("任务仍在服务端继续");
    fireEvent.click(screen.getByText("保留"));
    expect([screen.queryByRole("alertdialog"), rows()]).toHaveLength(2);
    expect(rows()).toHaveLength(3);
    fireEvent.click(within(rowOf("第二个商品")).getByLabelText("删除商品"));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByText("删除"));
    expect(rows().map((r) => r.textContent?.includes("第二个商品"))).toEqual([false, false]);
    expect(requests.slice(sent).filter((r) => r.method !== "GET")).toEqual([]); // nothing asked of the service

    // The product in view goes: the next one is shown; the last one leaves an empty draft.
    fireEvent.click(within(rowOf("第三个商品")).getByLabelText("删除商品"));
    expect(sellingPoint().value).toBe("第一个商品");
    fireEvent.click(within(rowOf("第一个商品")).getByLabelText("删除商品"));
    expect([rows().length, sellingPoint().value, states()]).toEqual([1, "", ["草稿"]]);
  });

  it(`takes at most ${MAX_PRODUCTS} products`, () => {
    show(false);
    act(() => {
      for (let i = 1; i < MAX_PRODUCTS; i++) expect(draft().addProduct()).not.toBeNull();
    });
    expect([draft().products.length, draft().addProduct()]).toEqual([MAX_PRODUCTS, null]);
    expect((screen.getByText("＋ 新建商品") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("several products at once", () => {
  it("a brief asked for one product lands on it while another is in view, and the next can start meanwhile", async () => {
    show();
    filled("产品甲的卖点");
    fireEvent.click(screen.getByText("生成 Brief 草稿"));
    expect(await screen.findByText("🤖 AI 生成中…")).toBeTruthy();
    const first = last("/api/generate/brief");

    fireEvent.click(screen.getByText("＋ 新建商品"));
    filled("产品乙的卖点");
    expect((screen.getByText("生成 Brief 草稿") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByText("生成 Brief 草稿"));
    await flush();
    const second = last("/api/generate/brief");
    expect([first.body, second.body]).toMatchObject([{ value_prop: "产品甲的卖点" }, { value_prop: "产品乙的卖点" }]);

    first.resolve({ task_id: "t-jia", brief: { recommended_hook: "甲" }, meta: { balance: 2.5 } });
    await flush();
    expect([draft().valueProp, draft().taskId]).toEqual(["产品乙的卖点", null]); // the one in view is untouched
    expect(useAuthStore.getState().user!.aiPoints).toBe(2.5);
    second.resolve({ task_id: "t-yi", brief: { recommended_hook: "乙" }, meta: { balance: 2 } });
    await flush();
    expect(draft().products.map((p) => [p.valueProp, p.taskId])).toEqual([
      ["产品乙的卖点", "t-yi"],
      ["产品甲的卖点", "t-jia"],
    ]);
    // Both are unfinished tasks of the account, the latest first.
    expect(useUnfinishedTasks.getState().tasks.map((t) => [t.id, t.valueProp])).toEqual([
      ["t-yi", "产品乙的卖点"],
      ["t-jia", "产品甲的卖点"],
    ]);

    // Back on the first: its panel is idle again, its workspace follows its task.
    choose("产品甲的卖点");
    expect(screen.getByText("生成 Brief 草稿")).toBeTruthy();
    await flush();
    expect(reads("t-jia").length).toBeGreaterThan(0);
  });

  it("an upload goes on in its product while another is in view, and ends there", async () => {
    URL.createObjectURL = () => "blob:tavrilon://localhost/photo";
    URL.revokeObjectURL = () => {};
    show(false);
    fireEvent.change(screen.getByTestId("image-picker"), { target: { files: [new File(["\x89PNG"], "shoe.png", { type: "image/png" })] } });
    await screen.findByText(/^⏳ 上传中…/);
    const upload = last("/api/upload/image");
    const first = draft().productId;

    fireEvent.click(screen.getByText("＋ 新建商品"));
    expect(upload.aborted).toBe(false);
    expect(screen.getByTestId("drop-zone")).toBeTruthy();
    upload.resolve({ key: "uploads/shoe.png" });
    await flush();
    expect(draft().productImageUrl).toBe(""); // not the product in view
    expect(draft().products.find((p) => p.id === first)!.productImageUrl).toBe("uploads/shoe.png");
    fireEvent.click(within(rows()[1]!).getAllByRole("button")[0]!);
    expect(draft().productId).toBe(first);
    expect(screen.getByTestId("upload-state").textContent).toBe("✅ 已上传 · 点击更换");
  });

  it("reads the generating tasks of products out of view every 3 s, every 15 s while hidden; the one in view is its workspace's", async () => {
    vi.useFakeTimers();
    const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    show();
    act(() => {
      draft().setTaskId("t-out");
      patchProduct(draft().productId, { seen: { status: "video_generating" } });
      draft().addProduct();
      draft().setTaskId("t-in");
      patchProduct(draft().productId, { seen: { status: "frame_generating" } });
    });
    await tick(0);
    const answer = async (id: string) => {
      reads(id).at(-1)!.resolve({ status: id === "t-out" ? "video_generating" : "frame_generating", brief: {} });
      await tick(0);
    };
    await answer("t-out");
    await answer("t-in");
    expect([reads("t-out").length, reads("t-in").length]).toEqual([1, 1]);
    await tick(3000);
    expect(reads("t-out")).toHaveLength(2); // and the workspace reads its own at the same pace
    await answer("t-out");

    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    const before = reads("t-out").length;
    await tick(14_000);
    expect(reads("t-out")).toHaveLength(before);
    await tick(1_000);
    expect(reads("t-out")).toHaveLength(before + 1);
  });

  it("a product's state follows every read of its task by any view", async () => {
    show(false);
    act(() => {
      draft().setTaskId("t1");
      patchProduct(draft().productId, { seen: { status: "video_generating" } });
    });
    await flush();
    reads("t1").at(-1)!.resolve({ status: "done", finalVideoUrl: "http://x/v.mp4", brief: {} });
    await flush();
    expect(states()).toEqual(["完成"]);
    act(() => void client.setQueryData(taskKey("t1"), { status: "failed", brief: {}, errorMessage: "模型超时" }));
    expect(states()).toEqual(["失败"]);
    expect(screen.getByTestId("product-state").title).toBe("模型超时");
  });
});

describe("a task that failed or was cancelled", () => {
  it.each<[what: string, records: [status: string, used?: number][], back: boolean | null]>([
    ["the frame failed and its credit came back", [["brief_done", 0], ["frame_generating", 0], ["frame_generating", 0.5], ["failed", 0]], true],
    ["the frame failed and kept its credit", [["brief_done", 0], ["frame_generating", 0.5], ["failed", 0.5]], false],
    ["the video was cancelled and kept its credit", [["frame_done", 0.5], ["video_generating", 1.5], ["cancelled", 1.5]], false],
    ["the video failed and its credit came back", [["frame_done", 0.5], ["video_generating", 1.5], ["failed", 0.5]], true],
    ["it failed while waiting on the user: nothing was charged", [["frame_generating", 0.5], ["frame_done", 0.5], ["failed", 0.5]], null],
    ["it was first seen generating: what was used before is not known", [["video_generating", 1.5], ["failed", 0.5]], null],
  ])("%s", (_what, records, back) => {
    let seen = null;
    for (const [status, aiPointsUsed] of records) seen = nextSeen(seen, { status, aiPointsUsed });
    expect(pointsCameBack(seen)).toBe(back);
  });

  it("shows the service's reason and whether the credits came back; 重试 starts a new task from the product's photo, selling point and brief", async () => {
    show();
    filled("眼下卡粉的人", "uploads/kept.png");
    act(() => {
      draft().setMarket("overseas");
      draft().setBrief({ recommended_hook: "旧" });
      draft().setTaskId("t-old");
    });
    const edited = { recommended_hook: "改过的钩子", kling_params: { voice_id: "uk_man2" } };
    act(() => void client.setQueryData(taskKey("t-old"), { status: "frame_done", brief: edited, aiPointsUsed: 0.5, firstFrameUrl: "http://x/f.png" }));
    act(() => void client.setQueryData(taskKey("t-old"), { status: "video_generating", brief: edited, aiPointsUsed: 1.5 }));
    await flush();
    refreshProfile.mockClear();
    reads("t-old").at(-1)!.resolve({ status: "failed", brief: edited, aiPointsUsed: 0.5, errorMessage: "视频生成失败, 已退还 AI 点" });
    await flush();
    expect(screen.getByRole("heading", { name: "任务失败" })).toBeTruthy();
    expect(screen.getByText("视频生成失败, 已退还 AI 点")).toBeTruthy();
    expect(screen.getByTestId("points-back").textContent).toBe("这一步扣的 AI 点已退还");
    expect(refreshProfile).toHaveBeenCalledTimes(1); // the header shows them back
    expect(states()).toEqual(["失败"]);

    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    const asked = last("/api/generate/brief");
    expect(asked.body).toEqual({ product_image_url: "uploads/kept.png", value_prop: "眼下卡粉的人", duration: 15, market: "overseas" });
    expect(screen.getAllByRole("button", { name: "🤖 AI 生成中…" })).toHaveLength(2); // the panel's button too
    asked.resolve({ task_id: "t-new", brief: { recommended_hook: "服务写的" }, meta: { balance: 2 } });
    await flush();
    const save = last("/api/generate/brief/t-new", "PATCH");
    expect(save.body).toEqual({ brief: edited });
    save.resolve({ ok: true });
    await flush();
    expect([draft().taskId, draft().products[0]!.started]).toEqual(["t-new", ["t-new", "t-old"]]);
    expect(useAuthStore.getState().user!.aiPoints).toBe(2);
    expect(JSON.parse((screen.getByLabelText("完整 Brief (JSON, 直接编辑)") as HTMLTextAreaElement).value)).toEqual(edited);
  });

  it("offers no 重试 for a task opened from the works, nor without the product's photo", async () => {
    show();
    act(() => openTask("w1"));
    act(() => void client.setQueryData(taskKey("w1"), { status: "cancelled", brief: {}, valueProp: "别人的作品" }));
    await flush();
    expect([screen.queryByRole("button", { name: "重试" }), screen.getByTestId("product-tag-text").textContent]).toEqual([
      null,
      "别人的作品",
    ]);

    act(() => {
      draft().setValueProp("有卖点没有图");
      draft().setBrief({});
      draft().setTaskId("t-x");
    });
    act(() => void client.setQueryData(taskKey("t-x"), { status: "failed", brief: {} }));
    await flush();
    expect((screen.getByRole("button", { name: "重试" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("产品图已不在, 请在左侧重新上传")).toBeTruthy();
  });
});

describe("which product a task came from", () => {
  it("opening a task shows the product that follows or started it; a task of none opens in the product in view", () => {
    act(() => {
      draft().setValueProp("甲");
      draft().setTaskId("t-a1");
      draft().setTaskId("t-a2");
      draft().addProduct();
      draft().setValueProp("乙");
    });
    const Probe = ({ id }: { id: string }) => <p data-testid={`probe-${id}`}>{useProductOfTask(id)?.sellingPoint ?? "none"}</p>;
    render(
      <>
        <Probe id="t-a1" />
        <Probe id="t-a2" />
        <Probe id="w-other" />
      </>,
    );
    expect(["t-a1", "t-a2", "w-other"].map((id) => screen.getByTestId(`probe-${id}`).textContent)).toEqual(["甲", "甲", "none"]);

    act(() => openTask("t-a2"));
    expect([draft().valueProp, draft().taskId, draft().taskOpened]).toEqual(["甲", "t-a2", false]);
    act(() => openTask("t-a1")); // an earlier task of the same product
    expect([draft().valueProp, draft().taskId, draft().brief, draft().taskOpened]).toEqual(["甲", "t-a1", null, true]);
    act(() => draft().showProduct(draft().products[0]!.id));
    act(() => openTask("w-other"));
    expect([draft().valueProp, draft().taskId, draft().taskOpened]).toEqual(["乙", "w-other", true]);
  });
});
