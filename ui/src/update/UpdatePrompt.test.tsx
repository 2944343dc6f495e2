import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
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

// The check's answer reaches the prompt a few turns of the event loop later.
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function mount() {
  const view = render(<UpdatePrompt />);
  await settle();
  return view;
}

// The card; beside it, out of sight, the line a screen reader is given.
const card = () => screen.queryByRole("region");
const nothingShown = (view: { container: HTMLElement }) => card() === null && view.container.textContent === "";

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
    expect(nothingShown(none)).toBe(true);
    expect(warn).not.toHaveBeenCalled();
    cleanup();
    forgetStartCheck();
    fakeHost(() => Promise.reject("error sending request: Connection refused"));
    const failed = await mount();
    expect(nothingShown(failed)).toBe(true);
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
    expect(card()!.textContent).toBe("正在安装更新…");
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
    expect(nothingShown(view)).toBe(true);
    h.event({ event: "Started", data: { contentLength: 10 } });
    h.event({ event: "Progress", data: { chunkLength: 5 } });
    expect(screen.getByText("下载更新中… 50%")).toBeTruthy();
    h.event({ event: "Progress", data: { chunkLength: 5 } });
    h.event({ event: "Finished" });
    expect(card()!.textContent).toBe("正在安装更新…");
    expect(screen.queryByText("立即重启")).toBeNull();
    await act(async () => h.downloads[0]!.reject("The signature verification failed"));
    expect(error).toHaveBeenCalledWith("[updater] download/install failed:", "The signature verification failed");
    expect(screen.getByText("新版本可用")).toBeTruthy();
    fireEvent.click(screen.getByText("重试"));
    expect(h.downloads).toHaveLength(2);
    expect(h.downloads[1]!.args.rid).toBe(7);
  });

  // The host's texts as its updater words them (src/core/updater, the
  // platforms' installer hand-off); the page shows the seller's line alone.
  it.each([
    ["error sending request for url (https://127.0.0.1:18443/app.run): Connection reset by peer", "更新未完成: 网络中断"],
    ["could not start an HTTP request", "更新未完成: 网络中断"],
    ["The download stalled: no data arrived for 60 seconds", "更新未完成: 下载停滞, 长时间没有收到数据"],
    ["The signature verification failed", "更新未完成: 安装包签名校验失败"],
    ["The signature was created with a different key than the one provided", "更新未完成: 安装包签名校验失败"],
    ["Invalid encoding in minisign data", "更新未完成: 安装包签名校验失败"],
    ["The installer is signed as release 0.1.8, but the feed offered it as release 0.1.7", "更新未完成: 安装包的版本与发布信息不符"],
    [
      "The installer's signature names no release version, which only releases up to 0.1.6 may leave out; the feed offered it as release 0.1.7",
      "更新未完成: 安装包的版本与发布信息不符",
    ],
    ["/tmp/Tavrilon-0.1.7-updater-a1B2c3/Tavrilon-0.1.7-installer.run: No space left on device", "更新未完成: 无法写入临时文件夹, 请检查磁盘空间"],
    [
      "C:\\Users\\a\\AppData\\Local\\Temp\\Tavrilon-0.1.7-updater-Zx9k2Q: Access is denied.",
      "更新未完成: 无法写入临时文件夹, 请检查磁盘空间",
    ],
    ["could not create a temporary folder", "更新未完成: 无法写入临时文件夹, 请检查磁盘空间"],
    ["The installer could not be started: Permission denied", "更新未完成: 安装程序无法启动"],
    ["The installer could not be started (5)", "更新未完成: 安装程序无法启动"],
    ["`Download request failed with status: 503 Service Unavailable`", "更新未完成, 请稍后重试"],
    ["invalid updater binary format", "更新未完成, 请稍后重试"],
  ])("after the host's %j the prompt says why in the seller's words and offers to try again", async (why, line) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const h = host(summary);
    const view = await mount();
    fireEvent.click(screen.getByText("立即更新"));
    h.event({ event: "Started", data: { contentLength: 10 } });
    await act(async () => h.downloads[0]!.reject(why));
    expect(error).toHaveBeenCalledWith("[updater] download/install failed:", why);
    expect(screen.getByText(line)).toBeTruthy();
    expect(view.container.textContent).not.toContain(why);
    expect(screen.getByRole("status").textContent).toBe(`新版本可用, v0.1.7 已发布. ${line}`);
    fireEvent.click(screen.getByText("重试"));
    expect(h.downloads).toHaveLength(2);
    expect(screen.queryByText(line)).toBeNull();
    h.event({ event: "Started", data: { contentLength: 10 } });
    expect(screen.getByText("下载更新中… 0%")).toBeTruthy();
  });

  it("in a build without an update key says that updates are off and never checks", async () => {
    vi.stubEnv("VITE_UPDATES_OFF", "1");
    try {
      const h = host(summary);
      const view = await mount();
      expect(h.sent.filter(([c]) => c === "plugin:updater|check")).toHaveLength(0);
      expect(within(card()!).getByText("自动更新已关闭")).toBeTruthy();
      expect(screen.getByText("此版本未带更新签名密钥，无法验证和安装新版本。")).toBeTruthy();
      fireEvent.click(screen.getByText("知道了"));
      expect(nothingShown(view)).toBe(true);
    } finally {
      vi.unstubAllEnvs();
    }
  });

  it("never takes the focus: keystrokes typed while the check answers stay in the field, Space and Enter included", async () => {
    const user = userEvent.setup();
    let answer!: (found: unknown) => void;
    const h = fakeHost((command) =>
      command === "plugin:updater|check" ? new Promise((resolve) => (answer = resolve)) : new Promise(() => {}),
    );
    render(
      <>
        <input aria-label="account code" />
        <UpdatePrompt />
      </>,
    );
    const field = screen.getByLabelText("account code") as HTMLInputElement;
    await user.click(field);
    await user.keyboard("ABCD");
    await act(async () => answer(summary));
    await settle();
    expect(screen.getByText("新版本可用")).toBeTruthy();
    await user.keyboard("EF GH{Enter}JK");
    expect([field.value, document.activeElement]).toEqual(["ABCDEF GHJK", field]);
    expect(screen.getByText("立即更新")).toBeTruthy();
    expect(h.sent.map(([c]) => c)).toEqual(["plugin:updater|check"]);
    // A card in the corner, named by its title and announced politely; no dialog.
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("region", { name: "新版本可用" })).toBeTruthy();
    const status = screen.getByRole("status");
    expect([status.getAttribute("aria-live"), status.textContent]).toEqual(["polite", "新版本可用, v0.1.7 已发布"]);
    // Esc belongs to the field while the focus is there.
    await user.keyboard("{Escape}");
    expect(screen.getByText("新版本可用")).toBeTruthy();
  });

  it("is reached by Tab and left by Tab; Esc in it closes it and the focus goes back", async () => {
    const user = userEvent.setup();
    const h = host(summary);
    render(
      <>
        <input aria-label="account code" />
        <UpdatePrompt />
      </>,
    );
    await settle();
    const field = screen.getByLabelText("account code");
    const focused = () =>
      document.activeElement === field ? "field" : document.activeElement === document.body ? "page" : document.activeElement?.textContent;
    await user.click(field);
    const walk = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      walk.push(focused());
    }
    expect(walk).toEqual(["稍后", "立即更新", "page", "field"]);

    // Pressed by keyboard: its button goes with the offer, the card keeps the
    // focus, and Tab leaves the card during the download.
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    await user.keyboard("{Enter}");
    h.event({ event: "Started", data: { contentLength: 10 } });
    const downloading = screen.getByRole("region", { name: "下载更新中… 0%" });
    expect(document.activeElement).toBe(downloading);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
    expect(screen.getByRole("status").textContent).toBe("下载更新中…");
    await user.keyboard("{Escape}");
    expect(screen.getByText("下载更新中… 0%")).toBeTruthy();
    await user.tab();
    expect(focused()).toBe("page");
    await user.tab();
    expect(focused()).toBe("field");

    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => h.downloads[0]!.reject("offline"));
    expect(focused()).toBe("field"); // the offer that comes back leaves the focus where it is
    await user.tab();
    expect(focused()).toBe("稍后");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("region")).toBeNull();
    expect(focused()).toBe("field");
  });
});
