import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost } from "../../bridge/fakeHost.ts";

const session = vi.hoisted(() => ({ state: { user: null as { id?: string } | null, accountCode: null as string | null } }));
vi.mock("../../session/index.ts", () => ({ useAuthStore: { getState: () => session.state } }));
const { SaveButton } = await import("./SaveButton.tsx");

type Pending = { command: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
let host: ReturnType<typeof fakeHost>;
let pending: Pending[];
const last = (command: string) => [...pending].reverse().find((p) => p.command === command)!;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  pending = [];
  session.state = { user: { id: "usr_1" }, accountCode: null };
  host = fakeHost((command, args) => new Promise((resolve, reject) => pending.push({ command, args, resolve, reject })));
});
afterEach(() => {
  cleanup();
  delete window.__HOST_BRIDGE__;
});

const saveButton = () => screen.getByRole("button", { name: "💾 保存到…" }) as HTMLButtonElement;

describe("SaveButton", () => {
  it("hands the host what to save, never where, then shows progress, the saved name and its folder", async () => {
    render(<SaveButton kind="video" sellingPoint="夏季防晒霜" url="http://127.0.0.1:8787/download/t1" />);
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    const save = last("plugin:save|save");
    expect(Object.keys(save.args).sort()).toEqual(["account", "kind", "onProgress", "sellingPoint", "url"]);
    expect(save.args).toMatchObject({ url: "http://127.0.0.1:8787/download/t1", kind: "video", sellingPoint: "夏季防晒霜" });
    expect(save.args.account).toMatch(/^[0-9a-f]{32}$/);
    // The dialog is open: no second save can start.
    expect(saveButton().disabled).toBe(true);

    host.emit(save.args.onProgress as string, { id: 9, received: 0, total: null });
    host.emit(save.args.onProgress as string, { id: 9, received: 512, total: 2048 });
    await vi.waitFor(() => expect(screen.getByText("保存中 25%")).toBeTruthy());
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");

    save.resolve({ saved: true, id: 9, name: "夏季防晒霜_2026-12-17.mp4" });
    await vi.waitFor(() => expect(screen.getByText("✓ 已保存为 夏季防晒霜_2026-12-17.mp4")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "打开所在文件夹" }));
    await vi.waitFor(() => expect(last("plugin:save|reveal").args).toEqual({ id: 9 }));
    last("plugin:save|reveal").resolve(null);

    // Leaving the view lets the host drop what it kept for the page.
    cleanup();
    expect(host.sent.at(-1)).toEqual(["plugin:resources|close", { rid: 9 }]);
  });

  it("asks for the link when the save starts and shows why it could not", async () => {
    const link = vi.fn(() => Promise.reject({ isAxiosError: true, response: { status: 409, data: { message: "视频尚未生成完成" } } }));
    render(<SaveButton kind="video" sellingPoint="x" url={link} />);
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(screen.getByRole("alert").textContent).toBe("视频尚未生成完成"));
    expect(link).toHaveBeenCalledTimes(1);
    expect(pending).toHaveLength(0);
    expect(saveButton().disabled).toBe(false);
  });

  it("a cancelled dialog is no failure; the host's failure text is shown as it came", async () => {
    render(<SaveButton kind="frame" sellingPoint="x" url="http://h/f.png" />);
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    last("plugin:save|save").resolve({ saved: false });
    await vi.waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    last("plugin:save|save").reject("磁盘空间不足, 文件没有保存");
    await vi.waitFor(() => expect(screen.getByRole("alert").textContent).toBe("磁盘空间不足, 文件没有保存"));
  });

  it("取消 stops the running save by the id its progress named", async () => {
    render(<SaveButton kind="video" sellingPoint="x" url="http://h/v" />);
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    const save = last("plugin:save|save");
    host.emit(save.args.onProgress as string, { id: 4, received: 3 * 1024 * 1024, total: null });
    await vi.waitFor(() => expect(screen.getByText("保存中 3.0 MB")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await vi.waitFor(() => expect(last("plugin:save|cancel").args).toEqual({ id: 4 }));
    expect(screen.getByText("正在取消…")).toBeTruthy();
    last("plugin:save|cancel").resolve(null);
    save.reject("已取消保存");
    await vi.waitFor(() => expect(screen.getByRole("alert").textContent).toBe("已取消保存"));
    expect(saveButton().disabled).toBe(false);
  });

  it("remembers folders by a digest of the account, and by none without one", async () => {
    const keys: unknown[] = [];
    for (const state of [
      { user: { id: "usr_1" }, accountCode: null },
      { user: { id: "usr_1" }, accountCode: "TAVRILON-AAAA" },
      { user: { id: "usr_2" }, accountCode: null },
      { user: {}, accountCode: "TAVRILON-BBBB" },
      { user: null, accountCode: null },
    ]) {
      session.state = state;
      render(<SaveButton kind="video" sellingPoint="x" url="http://h/v" />);
      fireEvent.click(saveButton());
      await vi.waitFor(() => expect(pending).toHaveLength(keys.length + 1));
      keys.push(last("plugin:save|save").args.account);
      last("plugin:save|save").resolve({ saved: false });
      await settle();
      cleanup();
    }
    expect(keys[0]).toBe(keys[1]);
    expect(keys[2]).not.toBe(keys[0]);
    expect(keys[3]).toMatch(/^[0-9a-f]{32}$/);
    expect(keys[4]).toBeUndefined();
    expect(JSON.stringify(keys)).not.toMatch(/usr_|TAVRILON/);
  });
});
