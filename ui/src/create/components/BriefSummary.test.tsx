import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { cleanup } from "@testing-library/react";
import { BriefSummary } from "./BriefSummary.tsx";

afterEach(cleanup);

describe("BriefSummary", () => {
  it("shows the cards' lines", () => {
    const id = "一".repeat(80);
    render(
      <BriefSummary
        brief={{
          product_analysis: { category: "美妆", identification: id },
          virtual_creator: { age: 25, gender: "female", ethnicity: "East Asian", voice_tone: "温柔" },
          kling_params: { model: "kling-omni", mode: "pro", duration: 15, sound: "on", voice_id: "829826792415842333" },
          recommended_hook: "别再卡粉了",
        }}
      />,
    );
    expect(screen.getByText("一".repeat(50))).toBeTruthy();
    expect(screen.getByText("25 岁 女 · East Asian")).toBeTruthy();
    expect(screen.getByText("kling-omni · pro · 15s")).toBeTruthy();
    expect(screen.getByText("声音: 开 (播报男声)")).toBeTruthy();
    expect(screen.getByText("别再卡粉了")).toBeTruthy();
  });

  it.each([
    [{ virtual_creator: { gender: "male" }, kling_params: { sound: "off" } }, ["岁 男 ·", "声音: 关 (静音)"]],
    [{ kling_params: { sound: "on", voice_id: "x-1" } }, ["岁 男 ·", "声音: 开 (x-1)"]],
    [[1, 2, 3], ["岁 男 ·", "声音: 关 (静音)"]],
    ["just text", ["岁 男 ·"]],
  ])("stays usable for %j", (brief, lines) => {
    render(<BriefSummary brief={brief} />);
    for (const line of lines) expect(screen.getByText(line, { exact: false })).toBeTruthy();
  });
});
