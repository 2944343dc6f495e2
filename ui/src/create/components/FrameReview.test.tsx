import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost } from "../../bridge/fakeHost.ts";

const refreshProfile = vi.fn();
const applyTaskStatus = vi.fn();
vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
vi.mock("../../session/index.ts", () => ({
  refreshProfile: () => refreshProfile(),
  useAuthStore: { getState: () => ({ user: { id: "usr_1" }, accountCode: null }) },
}));
vi.mock("../api/getTask.ts", () => ({
  applyTaskStatus: (_client: unknown, id: unknown, status: unknown) => applyTaskStatus(id, status),
}));
const { pendingCalls: requests } = await import("../../api/fakeService.ts");
const { FrameReview } = await import("./FrameReview.tsx");

const frameUrl = "https://cdn.example.com/frames/7.png";
const refused = { isAxiosError: true, response: { status: 402, data: { message: "AI 点不足" } } };
let host: ReturnType<typeof fakeHost>;
let hostAnswer: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;

function show(points?: unknown) {
  return render(
    <QueryClientProvider client={new QueryClient()}>
      <FrameReview taskId={7} firstFrameUrl={frameUrl} points={points} />
    </QueryClientProvider>,
  );
}
const LABELS = ["🔄 重新生成首帧", "✏️ 回到编辑 Brief", "🎬 继续生成视频"];
const stepButtons = () =>
  screen.getAllByRole("button").filter((b) => !b.title) as HTMLButtonElement[];
const downloadButton = () => screen.getByRole("button", { name: "⬇️ 下载首帧" }) as HTMLButtonElement;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  host = fakeHost(() => new Promise((resolve, reject) => (hostAnswer = { resolve, reject })));
});
afterEach(() => {
  cleanup();
  requests.length = 0;
  hostAnswer = null;
  refreshProfile.mockReset();
  applyTaskStatus.mockReset();
  delete window.__HOST_BRIDGE__;
});

describe("FrameReview", () => {
  it.each([
    [0, "frame", "frame_generating", 1],
    [1, "reset", "brief_done", 0],
    [2, "video", "video_generating", 1],
  ] as const)("button %i posts %s; a refusal shows its text, a success applies %s", async (index, step, status, refreshes) => {
    show(0.5);
    expect(stepButtons().map((b) => b.firstElementChild?.textContent)).toEqual(LABELS);
    const click = () => fireEvent.click(stepButtons()[index]!);

    click();
    await screen.findByText("提交中…");
    await settle();
    expect(requests.map((r) => [r.path, r.body])).toEqual([[`/api/generate/brief/7/${step}`, undefined]]);
    // Only the clicked one says so, but none of the three can be pressed.
    expect(stepButtons().map((b) => [b.firstElementChild?.textContent, b.disabled])).toEqual(
      LABELS.map((label, i) => [i === index ? "提交中…" : label, true]),
    );
    expect(downloadButton().disabled).toBe(false);

    requests[0]!.reject(refused);
    expect((await screen.findByRole("alert")).textContent).toBe("AI 点不足");
    expect(stepButtons().map((b) => b.disabled)).toEqual([false, false, false]);
    expect(applyTaskStatus).not.toHaveBeenCalled();
    expect(refreshProfile).not.toHaveBeenCalled();

    click();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("AI 点不足"); // kept while the retry runs
    requests[1]!.resolve({ task_id: "7", status });
    await vi.waitFor(() => expect(applyTaskStatus).toHaveBeenCalledWith(7, status));
    expect(applyTaskStatus).toHaveBeenCalledTimes(1);
    expect(refreshProfile).toHaveBeenCalledTimes(refreshes);
    await vi.waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(requests).toHaveLength(2);
  });

  it("finishes a successful step after the review is gone", async () => {
    const view = show();
    fireEvent.click(stepButtons()[2]!);
    await settle();
    view.unmount();
    requests[0]!.resolve();
    await vi.waitFor(() => expect(applyTaskStatus).toHaveBeenCalledWith(7, "video_generating"));
    expect(refreshProfile).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0.5, "已扣 0.5 AI 点."],
    [0, "已扣 0 AI 点."],
    [undefined, "已扣 AI 点."],
    [null, "已扣 AI 点."],
  ])("states the charge for points %s", (points, start) => {
    show(points);
    const text = screen.getByText(/^已扣/).textContent ?? "";
    expect(text).toBe(`${start} 满意点 "继续生成视频", 不满意可重新生成或回到 Brief 编辑.`);
  });

  it("opens the frame through the host, also while a step runs, and shows the host's refusal", async () => {
    show();
    expect((screen.getByAltText("生成的首帧图") as HTMLImageElement).src).toBe(frameUrl);
    fireEvent.click(stepButtons()[0]!);
    await settle();
    fireEvent.click(downloadButton());
    expect(host.sent).toEqual([["plugin:shell|open", { path: frameUrl }]]);
    hostAnswer!.resolve(null);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(downloadButton());
    hostAnswer!.reject("not allowed by scope");
    expect((await screen.findByRole("alert")).textContent).toBe("not allowed by scope");
    expect(host.sent).toHaveLength(2);
    expect(requests.map((r) => r.path)).toEqual(["/api/generate/brief/7/frame"]);
    expect(applyTaskStatus).not.toHaveBeenCalled();
  });

  it("保存到… hands the host the frame's link and the selling point", async () => {
    render(
      <QueryClientProvider client={new QueryClient()}>
        <FrameReview taskId={7} firstFrameUrl={frameUrl} sellingPoint="夏季防晒霜" />
      </QueryClientProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "💾 保存到…" }));
    await vi.waitFor(() => expect(host.sent.at(-1)?.[0]).toBe("plugin:save|save"));
    expect(host.sent.at(-1)![1]).toMatchObject({ url: frameUrl, kind: "frame", sellingPoint: "夏季防晒霜" });
  });
});
