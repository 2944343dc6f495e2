import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { UserProfile } from "@contract";

// A plain in-memory session: the persisted one is tested on its own.
vi.mock("../session/index.ts", async () => {
  const { create } = await import("zustand");
  return {
    useAuthStore: create<{ user: unknown; isLoggedIn: boolean; logout: () => void }>()((set) => ({
      user: null,
      isLoggedIn: false,
      logout: () => set({ user: null, isLoggedIn: false }),
    })),
  };
});
vi.mock("../vouchers/index.ts", () => ({
  VoucherDialog: ({ onClose }: { onClose: () => void }) => (
    <div role="dialog">
      <button type="button" onClick={onClose}>
        close voucher
      </button>
    </div>
  ),
}));
const { AppFrame } = await import("./AppFrame.tsx");
const { useAuthStore } = await import("../session/index.ts");

const signIn = (user: Partial<UserProfile> | null) =>
  act(() => {
    useAuthStore.setState({ user: user as UserProfile, isLoggedIn: true });
  });
function show(view: "home" | "gallery" = "home", onChange = vi.fn()) {
  render(
    <AppFrame viewSwitch={{ view, onChange }}>
      <p>content</p>
    </AppFrame>,
  );
  return onChange;
}
const shown = (text: string) => screen.queryByText(text) !== null;
const header = () => document.querySelector("header")!;
const switchButton = (label: string) => screen.getByRole("button", { name: label });

afterEach(() => {
  cleanup();
  useAuthStore.setState({ user: null, isLoggedIn: false });
});

describe("AppFrame", () => {
  it("shows only the mark and the name when signed out, even with a view switch and a user record", () => {
    useAuthStore.setState({ user: { aiPoints: 1, nickname: "alice" } });
    show();
    expect(header().textContent).toBe("TTavrilon · 云帆鹿");
    expect(shown("content")).toBe(true);
  });

  it("shows the view switch but none of the user's items for a session without a user record", () => {
    signIn(null);
    show();
    expect(header().textContent).toBe("TTavrilon · 云帆鹿✨ 新建🎬 我的作品");
  });

  it("marks the current view and hands the chosen one on", () => {
    signIn({ aiPoints: 1 });
    const onChange = show("gallery");
    expect([switchButton("✨ 新建"), switchButton("🎬 我的作品")].map((b) => b.getAttribute("aria-pressed"))).toEqual([
      "false",
      "true",
    ]);
    fireEvent.click(switchButton("✨ 新建"));
    fireEvent.click(switchButton("🎬 我的作品"));
    expect(onChange.mock.calls).toEqual([["home"], ["gallery"]]);
  });

  it("shows the balance with one decimal place and the nickname's first character", () => {
    const cases: [aiPoints: unknown, nickname: unknown, balance: string, avatar: string][] = [
      [3, "alice", "剩余 3.0 AI 点", "A"],
      [2.5, "云帆鹿", "剩余 2.5 AI 点", "云"],
      [0, "", "剩余 0.0 AI 点", "U"],
      [12.34, undefined, "剩余 12.3 AI 点", "U"],
      [100, "😀 fan", "剩余 100.0 AI 点", "😀"],
      // Not a number: the header stays usable and shows a dash.
      [undefined, "émile", "剩余 — AI 点", "É"],
      ["7", "bob", "剩余 — AI 点", "B"],
    ];
    signIn({ aiPoints: 0 });
    show();
    for (const [aiPoints, nickname, balance, avatar] of cases) {
      signIn({ aiPoints: aiPoints as number, nickname: nickname as string });
      expect([aiPoints, nickname, screen.getByTestId("balance").textContent, screen.getByTestId("avatar").textContent]).toEqual(
        [aiPoints, nickname, balance, avatar],
      );
    }
  });

  it("opens the voucher dialog by its button until the dialog closes itself", () => {
    signIn({ aiPoints: 1 });
    show();
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByText("兑换码"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(screen.getByText("close voucher"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("signs out at once by ⎋, without asking", () => {
    const confirm = vi.spyOn(window, "confirm");
    signIn({ aiPoints: 1, nickname: "alice" });
    show();
    fireEvent.click(screen.getByTitle("退出登录"));
    expect(confirm).not.toHaveBeenCalled();
    expect(useAuthStore.getState().isLoggedIn).toBe(false);
    expect(header().textContent).toBe("TTavrilon · 云帆鹿");
    confirm.mockRestore();
  });
});
