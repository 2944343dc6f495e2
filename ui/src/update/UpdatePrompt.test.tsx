import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UpdatePrompt, forgetStartCheck } from "./UpdatePrompt.tsx";
import { fakeHost, updateSummary as summary, type Answer } from "../bridge/fakeHost.ts";

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void; args: Record<string, unknown> };

// The check answers `found`; each download waits until the test settles it.
function host(found: unknown) {
  const downloads: Pending[] = [];
  const answer: Answer = (command, args) => {
    if (command === "plugin:updater|check") return Promise.resolve(found);
    if (command === "plugin:updater|download_and_install")
      return new Promise((resolve, reject) => downloads.push({ resolve, reject, args }));
    return Promise.resolve(null);
  };
  const h = fakeHost(answer);
  const event = (message: unknown, n = downloads.length - 1) =>
    act(() => h.emit(String(downloads[n]!.args.onEvent), message));
  return { ...h, downloads, event };
}

async function mount() {
  const view = render(<UpdatePrompt />);
  await act(async () => {});
  return view;
}

beforeEach(() => {
  forgetStartCheck();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__HOST_BRIDGE__;
});

describe("UpdatePrompt", () => {
  it("shows nothing and logs nothing without an update; logs a failed check", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    host(null);
    const none = await mount();
    expect(none.container.innerHTML).toBe("");
    expect(warn).not.toHaveBeenCalled();
    cleanup();
    forgetStartCheck();
    fakeHost(() => Promise.reject("error sending request: Connection refused"));
    const failed = await mount();
    expect(failed.container.innerHTML).toBe("");
    expect(warn).toHaveBeenCalledWith("[updater] check failed:", "error sending request: Connection refused");
    cleanup();
    await mount(); // mounted again: no second check, no second line
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("checks once per run, however often it is mounted", async () => {
    const h = host(null);
    await mount();
    cleanup();
    await mount();
    expect(h.sent.filter(([c]) => c === "plugin:updater|check")).toHaveLength(1);
  });

  it.each([
    [null, "v0.1.7 已发布"],
    ["", "v0.1.7 已发布"],
    ["修".repeat(80), `v0.1.7 已发布 · ${"修".repeat(60)}`],
  ])("offers the release (notes %s)", async (body, line) => {
    host({ ...summary, body });
    await mount();
    expect(screen.getByText("新版本可用")).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("shows progress by the announced length, then the restart offer", async () => {
    const h = host(summary);
    await mount();
    fireEvent.click(screen.getByText("立即更新"));
    expect((screen.getByText("稍后") as HTMLButtonElement).disabled).toBe(false); // nothing yet: the offer stays
    h.event({ event: "Started", data: { contentLength: 1000 } });
    expect(screen.getByText("下载更新中… 0%")).toBeTruthy();
    for (const [piece, pct] of [[333, 33], [333, 67], [334, 100], [10, 101]]) {
      h.event({ event: "Progress", data: { chunkLength: piece } });
      expect(screen.getByText(`下载更新中… ${pct}%`)).toBeTruthy();
    }
    // The download is complete, the install step is not: no restart yet,
    // which would start the old program again.
    h.event({ event: "Finished" });
    expect(screen.getByText("正在安装更新…")).toBeTruthy();
    expect(screen.queryByText("立即重启")).toBeNull();
    await act(async () => h.downloads[0]!.resolve(null));
    expect(screen.getByText("更新已下载")).toBeTruthy();
    expect(screen.getByText("重启应用以完成更新")).toBeTruthy();
    fireEvent.click(screen.getByText("立即重启"));
    expect(h.sent.at(-1)).toEqual(["plugin:process|restart", {}]);
    expect(h.downloads[0]!.args.rid).toBe(7);
  });

  it("without a length stays at 0% until the call returns", async () => {
    const h = host(summary);
    await mount();
    fireEvent.click(screen.getByText("立即更新"));
    h.event({ event: "Started", data: { contentLength: null } });
    h.event({ event: "Progress", data: { chunkLength: 500 } });
    expect(screen.getByText("下载更新中… 0%")).toBeTruthy();
    await act(async () => h.downloads[0]!.resolve(null));
    expect(screen.getByText("立即重启")).toBeTruthy();
  });

  it("a dismissed prompt comes back with progress; a failure brings the offer back", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const h = host(summary);
    const view = await mount();
    fireEvent.click(screen.getByText("立即更新"));
    fireEvent.click(screen.getByText("稍后"));
    expect(view.container.innerHTML).toBe("");
    h.event({ event: "Started", data: { contentLength: 10 } });
    h.event({ event: "Progress", data: { chunkLength: 5 } });
    expect(screen.getByText("下载更新中… 50%")).toBeTruthy();
    h.event({ event: "Progress", data: { chunkLength: 5 } });
    h.event({ event: "Finished" });
    expect(screen.getByText("正在安装更新…")).toBeTruthy();
    expect(screen.queryByText("立即重启")).toBeNull();
    await act(async () => h.downloads[0]!.reject("The signature verification failed"));
    expect(error).toHaveBeenCalledWith("[updater] download/install failed:", "The signature verification failed");
    expect(screen.getByText("新版本可用")).toBeTruthy();
    fireEvent.click(screen.getByText("重试"));
    expect(h.downloads).toHaveLength(2);
    expect(h.downloads[1]!.args.rid).toBe(7);
  });

  it.each([
    ["a stalled download", "The download stalled: no data arrived for 60 seconds"],
    ["an installer that could not start", "The installer could not be started: Permission denied"],
  ])("after %s the prompt says why and offers to try again", async (_, why) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const h = host(summary);
    await mount();
    fireEvent.click(screen.getByText("立即更新"));
    h.event({ event: "Started", data: { contentLength: 10 } });
    await act(async () => h.downloads[0]!.reject(why));
    expect(screen.getByText(`更新未完成：${why}`)).toBeTruthy();
    expect(screen.queryByText("立即更新")).toBeNull();
    fireEvent.click(screen.getByText("重试"));
    expect(h.downloads).toHaveLength(2);
    expect(screen.queryByText(`更新未完成：${why}`)).toBeNull();
    h.event({ event: "Started", data: { contentLength: 10 } });
    expect(screen.getByText("下载更新中… 0%")).toBeTruthy();
  });

  it("in a build without an update key says that updates are off and never checks", async () => {
    vi.stubEnv("VITE_UPDATES_OFF", "1");
    try {
      const h = host(summary);
      const view = await mount();
      expect(h.sent.filter(([c]) => c === "plugin:updater|check")).toHaveLength(0);
      expect(screen.getByText("自动更新已关闭")).toBeTruthy();
      expect(screen.getByText("此版本未带更新签名密钥，无法验证和安装新版本。")).toBeTruthy();
      fireEvent.click(screen.getByText("知道了"));
      expect(view.container.innerHTML).toBe("");
    } finally {
      vi.unstubAllEnvs();
    }
  });

  it("is a modal dialog for the keyboard: focus moves in and stays, Esc closes only where closing is allowed", async () => {
    const user = userEvent.setup();
    const h = host(summary);
    render(
      <>
        <input aria-label="account code" />
        <UpdatePrompt />
      </>,
    );
    screen.getByLabelText("account code").focus();
    await act(async () => {});
    const dialog = screen.getByRole("dialog", { name: "新版本可用" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe("稍后");
    await user.tab();
    expect(focused()).toBe("立即更新");
    await user.tab();
    expect(focused()).toBe("稍后");

    await user.tab({ shift: true });
    await user.keyboard("{Enter}");
    h.event({ event: "Started", data: { contentLength: 10 } });
    // Nothing to press while downloading: the dialog itself holds focus, and Esc does not close it.
    const downloading = screen.getByRole("dialog", { name: "下载更新中… 0%" });
    expect(document.activeElement).toBe(downloading);
    await user.keyboard("{Escape}");
    await user.tab();
    expect(document.activeElement).toBe(downloading);

    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => h.downloads[0]!.reject("offline"));
    expect(screen.getByRole("dialog", { name: "新版本可用" })).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("account code"));
  });
});
