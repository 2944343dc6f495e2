import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VideoBrief } from "@contract";

const refreshProfile = vi.fn();
vi.mock("../session/index.ts", () => ({ refreshProfile: () => refreshProfile() }));
// The two columns' own views are tested on their own.
vi.mock("./components/CreationPanel.tsx", () => ({ CreationPanel: () => <p>creation panel</p> }));
vi.mock("./components/TaskWorkspace.tsx", () => ({ TaskWorkspace: () => <p>task workspace</p> }));
vi.mock("./components/ResumeOffer.tsx", () => ({ ResumeOffer: () => null }));
const { CreateView } = await import("./CreateView.tsx");
const { useDraftStore } = await import("./draftStore.ts");

const brief = { recommended_hook: "别再卡粉了" } as unknown as VideoBrief;
const shown = (text: string) => screen.queryByText(text) !== null;

beforeEach(() => useDraftStore.getState().reset());
afterEach(() => {
  cleanup();
  refreshProfile.mockReset();
});

describe("CreateView", () => {
  it("refreshes the profile once each time it is shown, not when it draws again", () => {
    const first = render(<CreateView />);
    expect(refreshProfile).toHaveBeenCalledTimes(1);
    act(() => {
      useDraftStore.getState().setValueProp("眼下卡粉");
      useDraftStore.getState().setTaskId(4); // the right column changes
      useDraftStore.getState().setTaskId(null);
    });
    first.rerender(<CreateView />);
    expect(refreshProfile).toHaveBeenCalledTimes(1);
    first.unmount();
    render(<CreateView />);
    expect(refreshProfile).toHaveBeenCalledTimes(2);
  });

  it("shows the task workspace once the draft holds a brief or a task, the welcome hint before", () => {
    const cases: [brief: VideoBrief | null, taskId: string | number | null, workspace: boolean][] = [
      [null, null, false],
      [brief, null, true],
      [null, 12, true],
      [null, "t-3", true],
      [null, 0, true],
      [brief, 12, true],
    ];
    render(<CreateView />);
    for (const [b, id, workspace] of cases) {
      act(() => {
        useDraftStore.getState().setBrief(b);
        useDraftStore.getState().setTaskId(id);
      });
      expect([b, id, shown("task workspace"), shown('填好左侧, 点 "生成 Brief 草稿"')]).toEqual([
        b,
        id,
        workspace,
        !workspace,
      ]);
      expect(shown("creation panel")).toBe(true);
    }
  });

  it("explains the steps and their cost in the welcome hint", () => {
    render(<CreateView />);
    const lines = screen.getByText(/^AI 出 Video Brief/);
    expect(Array.from(lines.childNodes, (n) => n.textContent || n.nodeName)).toEqual([
      "AI 出 Video Brief (商品分析 + 达人 + 提示词), 免费",
      "BR",
      "→ 你审核改完 → 扣 0.5 点出首帧 → 满意 → 扣 1-2 点出视频",
    ]);
  });
});
