import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { GeneratingView, HintView, TaskFailedView } from "./StatusViews.tsx";

afterEach(cleanup);

describe("TaskFailedView", () => {
  it.each([
    ["failed", "Kling 超时", "任务失败", "Kling 超时"],
    ["cancelled", "用户取消", "任务已取消", "用户取消"],
    ["failed", undefined, "任务失败", null],
    ["cancelled", "", "任务已取消", null],
    ["failed", 500, "任务失败", null],
  ])("%s with message %j", (status, message, title, shownMessage) => {
    const { container } = render(<TaskFailedView status={status} message={message} />);
    expect(screen.getByRole("heading").textContent).toBe(title);
    expect(container.querySelector("p")?.textContent ?? null).toBe(shownMessage);
    expect(screen.queryByRole("button")).toBeNull();
  });
});

describe("GeneratingView and HintView", () => {
  it("show the texts they are given", () => {
    render(<GeneratingView title="Seedream 生成首帧中" subtitle="~30-60 秒" />);
    expect([screen.getByRole("heading").textContent, screen.getByText("~30-60 秒").tagName]).toEqual([
      "Seedream 生成首帧中",
      "P",
    ]);
    cleanup();
    render(<HintView hint="未知状态: queued" />);
    expect(screen.getByRole("heading").textContent).toBe("未知状态: queued");
  });
});
