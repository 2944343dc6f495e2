import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost } from "../../bridge/fakeHost.ts";
import type { SaveItem } from "../useSaveAll.ts";

vi.mock("../../session/index.ts", () => ({ useAuthStore: { getState: () => ({ user: { id: "usr_1" }, accountCode: null }) } }));
const { SaveAllButton } = await import("./SaveAllButton.tsx");

type Pending = { command: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
let host: ReturnType<typeof fakeHost>;
let pending: Pending[];
const of = (command: string) => pending.filter((p) => p.command === command);

beforeEach(() => {
  pending = [];
  host = fakeHost((command, args) => new Promise((resolve, reject) => pending.push({ command, args, resolve, reject })));
});
afterEach(() => {
  cleanup();
  delete window.__HOST_BRIDGE__;
});

const items: SaveItem[] = [
  { key: "a", label: "防晒霜", kind: "video", sellingPoint: "防晒霜", url: () => Promise.resolve("http://h/a") },
  { key: "b", label: "保温杯", kind: "video", sellingPoint: "保温杯", url: () => Promise.resolve("http://h/b") },
  { key: "c", label: "口红", kind: "frame", sellingPoint: "口红", url: "http://h/c.png" },
];
const saveAll = () => screen.getByRole("button", { name: "💾 保存全部 (3)" }) as HTMLButtonElement;

describe("SaveAllButton", () => {
  it("chooses a folder once, saves one after the other, goes on past a failure and says which failed", async () => {
    render(<SaveAllButton items={items} />);
    fireEvent.click(saveAll());
    await vi.waitFor(() => expect(of("plugin:save|choose_folder")).toHaveLength(1));
    expect(of("plugin:save|choose_folder")[0]!.args).toEqual({ account: expect.stringMatching(/^[0-9a-f]{32}$/) });
    of("plugin:save|choose_folder")[0]!.resolve({ id: 3 });

    await vi.waitFor(() => expect(of("plugin:save|save_into")).toHaveLength(1));
    const first = of("plugin:save|save_into")[0]!;
    expect(first.args).toMatchObject({ folder: 3, url: "http://h/a", kind: "video", sellingPoint: "防晒霜" });
    host.emit(first.args.onProgress as string, { id: 10, received: 50, total: 100 });
    await vi.waitFor(() => expect(screen.getByText("正在保存 1/3: 防晒霜 50%")).toBeTruthy());
    // One at a time.
    expect(of("plugin:save|save_into")).toHaveLength(1);
    first.resolve({ id: 10, name: "防晒霜_2026-12-17.mp4" });

    await vi.waitFor(() => expect(of("plugin:save|save_into")).toHaveLength(2));
    of("plugin:save|save_into")[1]!.reject("服务器拒绝了下载 (403 Forbidden), 文件没有保存");
    await vi.waitFor(() => expect(of("plugin:save|save_into")).toHaveLength(3));
    expect(of("plugin:save|save_into")[2]!.args).toMatchObject({ url: "http://h/c.png", kind: "frame" });
    of("plugin:save|save_into")[2]!.resolve({ id: 12, name: "口红_2026-12-17.png" });

    await vi.waitFor(() => expect(screen.getByTestId("save-all-summary")).toBeTruthy());
    expect(screen.getByText("已保存 2 个, 1 个失败")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("保温杯: 服务器拒绝了下载 (403 Forbidden), 文件没有保存");
    // The folder and the earlier file are let go; the last one stays to be shown.
    const closed = host.sent.filter(([c]) => c === "plugin:resources|close").map(([, a]) => a.rid);
    expect(closed.sort()).toEqual([10, 3]);
    fireEvent.click(screen.getByRole("button", { name: "打开所在文件夹" }));
    await vi.waitFor(() => expect(of("plugin:save|reveal").map((p) => p.args)).toEqual([{ id: 12 }]));
  });

  it("a cancelled folder chooser saves nothing", async () => {
    render(<SaveAllButton items={items} />);
    fireEvent.click(saveAll());
    await vi.waitFor(() => expect(of("plugin:save|choose_folder")).toHaveLength(1));
    of("plugin:save|choose_folder")[0]!.resolve(null);
    await vi.waitFor(() => expect(saveAll().disabled).toBe(false));
    expect(of("plugin:save|save_into")).toHaveLength(0);
    expect(screen.queryByTestId("save-all-summary")).toBeNull();
  });

  it("取消 stops the running save and leaves the rest", async () => {
    render(<SaveAllButton items={items} />);
    fireEvent.click(saveAll());
    await vi.waitFor(() => expect(of("plugin:save|choose_folder")).toHaveLength(1));
    of("plugin:save|choose_folder")[0]!.resolve({ id: 3 });
    await vi.waitFor(() => expect(of("plugin:save|save_into")).toHaveLength(1));
    const first = of("plugin:save|save_into")[0]!;
    host.emit(first.args.onProgress as string, { id: 10, received: 0, total: null });
    fireEvent.click(await screen.findByRole("button", { name: "取消" }));
    await vi.waitFor(() => expect(of("plugin:save|cancel").map((p) => p.args)).toEqual([{ id: 10 }]));
    first.reject("已取消保存");
    await vi.waitFor(() => expect(screen.getByText("已保存 0 个, 3 个已取消")).toBeTruthy());
    expect(of("plugin:save|save_into")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "打开所在文件夹" })).toBeNull();
  });
});
