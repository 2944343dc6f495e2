import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PendingCall } from "../../api/fakeService.ts";
import { fakeHost } from "../../bridge/fakeHost.ts";

vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
const { pendingCalls: requests } = await import("../../api/fakeService.ts");
const { VideoResult } = await import("./VideoResult.tsx");

const videoUrl = "https://cdn.example.com/videos/final.mp4";
let host: ReturnType<typeof fakeHost>;
let hostAnswer: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
// The host's reply to system-open; by default one the test settles by hand.
let hostReply = () => new Promise((resolve, reject) => (hostAnswer = { resolve, reject }));
const handReply = hostReply;

const show = (points?: unknown) => render(<VideoResult taskId="ab/c" finalVideoUrl={videoUrl} points={points} />);
const button = () => screen.getByRole("button", { name: /下载视频|获取下载链接/ }) as HTMLButtonElement;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  host = fakeHost(() => hostReply());
});
afterEach(() => {
  cleanup();
  requests.length = 0;
  hostAnswer = null;
  hostReply = handReply;
  delete window.__HOST_BRIDGE__;
});

describe("VideoResult", () => {
  it("plays the video and states the points used", () => {
    show(2.5);
    expect(screen.getByText("✅ 视频生成完成")).toBeTruthy();
    const video = document.querySelector("video")!;
    expect([video.src, video.controls, video.autoplay]).toEqual([videoUrl, true, true]);
  });

  it("stops the player once the result is left, and lets its media go on the next turn", async () => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    const { unmount } = show(1.5);
    const video = document.querySelector("video")!;
    expect([pause.mock.calls.length, load.mock.calls.length]).toEqual([0, 0]);
    // Only this player's calls: an earlier test's player may be let go meanwhile.
    const calls = () => [pause, load].map((spy) => spy.mock.contexts.filter((c) => c === video).length);
    unmount();
    expect([...calls(), video.hasAttribute("src")]).toEqual([1, 0, true]);
    await new Promise((r) => setTimeout(r, 0));
    expect([...calls(), video.hasAttribute("src")]).toEqual([1, 1, false]);
    pause.mockRestore();
    load.mockRestore();
  });

  // As the text stands in the page: the matcher of getByText would fold a double blank.
  it.each([
    [2.5, "本次任务共扣 2.5 AI 点"],
    [0, "本次任务共扣 0 AI 点"],
    [undefined, "本次任务共扣 AI 点"],
    [null, "本次任务共扣 AI 点"],
  ])("states the points used, %s", (points, line) => {
    show(points);
    expect(screen.getByText(/^本次任务共扣/).textContent).toBe(line);
  });

  it("asks for a fresh link on every download and opens it through the host", async () => {
    show(1.5);
    for (const link of ["https://cdn.example.com/dl?sig=1", "https://cdn.example.com/dl?sig=2"]) {
      fireEvent.click(button());
      expect(button().textContent).toBe("获取下载链接…");
      expect(button().disabled).toBe(true);
      await settle();
      expect(requests.at(-1)!.path).toBe("/api/tasks/ab%2Fc/download");
      requests.at(-1)!.resolve({ download_url: link });
      await vi.waitFor(() => expect(host.sent.at(-1)).toEqual(["plugin:shell|open", { path: link }]));
      // Still preparing until the host has answered.
      expect(button().disabled).toBe(true);
      hostAnswer!.resolve(null);
      await vi.waitFor(() => expect(button().disabled).toBe(false));
      expect(button().textContent).toBe("⬇️ 下载视频");
      expect(screen.queryByRole("alert")).toBeNull();
    }
    expect(requests).toHaveLength(2);
    expect(host.sent).toHaveLength(2);
  });

  it("shows each failure, clears it when the next download starts and lets the button be used again", async () => {
    const noLink = "服务端未返回下载链接";
    const cases: [name: string, finish: (request: PendingCall) => void, shown: string, opened: boolean][] = [
      ["empty answer", (r) => r.resolve({}), noLink, false],
      ["empty link", (r) => r.resolve({ download_url: "" }), noLink, false],
      ["no body", (r) => r.resolve(null), noLink, false],
      ["link not text", (r) => r.resolve({ download_url: 42 }), noLink, false],
      ["service refusal", (r) => r.reject({ isAxiosError: true, response: { status: 404, data: { error: "任务不存在" } } }), "任务不存在", false],
      ["no connection", (r) => r.reject({ isAxiosError: true, message: "Network Error" }), "Network Error", false],
      ["host refusal", (r) => r.resolve({ download_url: "https://cdn.example.com/dl" }), "not allowed by scope", true],
    ];
    hostReply = () => Promise.reject("not allowed by scope");
    show();
    for (const [name, finish, shown, opened] of cases) {
      host.sent.length = 0;
      fireEvent.click(button());
      expect([name, screen.queryByRole("alert")]).toEqual([name, null]);
      await settle();
      finish(requests.at(-1)!);
      const alert = await screen.findByRole("alert");
      expect([name, alert.textContent, button().disabled, host.sent.length > 0]).toEqual([name, shown, false, opened]);
    }
    expect(requests).toHaveLength(cases.length);
  });

  it("保存到… asks the service for a fresh link and hands it to the host's save with the selling point", async () => {
    render(<VideoResult taskId="ab/c" finalVideoUrl={videoUrl} sellingPoint="夏季防晒霜" />);
    fireEvent.click(screen.getByRole("button", { name: "💾 保存到…" }));
    await settle();
    expect(requests.at(-1)!.path).toBe("/api/tasks/ab%2Fc/download");
    requests.at(-1)!.resolve({ download_url: "http://127.0.0.1:8787/download/x/1/sig" });
    await vi.waitFor(() => expect(host.sent.at(-1)?.[0]).toBe("plugin:save|save"));
    expect(host.sent.at(-1)![1]).toMatchObject({
      url: "http://127.0.0.1:8787/download/x/1/sig",
      kind: "video",
      sellingPoint: "夏季防晒霜",
    });
  });
});
