import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MarketOption, VideoBrief } from "@contract";

vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
vi.mock("../../session/index.ts", () => ({ refreshProfile: () => {} }));
const { BriefEditor } = await import("./BriefEditor.tsx");

function show(brief: unknown, market: MarketOption) {
  render(
    <QueryClientProvider client={new QueryClient()}>
      <BriefEditor brief={brief as VideoBrief} taskId={7} market={market} />
    </QueryClientProvider>,
  );
}
const picker = () => screen.getByLabelText("旁白声音") as HTMLSelectElement;
const editor = () => screen.getByLabelText("完整 Brief (JSON, 直接编辑)") as HTMLTextAreaElement;
const choices = () =>
  Array.from(picker().children, (c) =>
    c instanceof HTMLOptGroupElement ? [c.label, Array.from(c.children, (o) => o.textContent)] : c.textContent,
  );

afterEach(cleanup);

describe("the voice of the brief", () => {
  it.each<[MarketOption, string]>([
    ["cn", "中文"],
    ["overseas", "English"],
  ])("for the market %s offers %s voices first, each by name and gender", (market, first) => {
    show({ kling_params: { voice_id: "829826751244537879" } }, market);
    const [lead, next] = choices() as [[string, string[]], [string, string[]]];
    expect(lead[0]).toBe(first);
    expect([lead, next].find(([label]) => label === "中文")![1]).toEqual([
      "钓系女友 · 女",
      "温柔女声 · 女",
      "播报男声 · 男",
      "盐系少年 · 男",
      "撒娇女友 · 女",
    ]);
    expect([lead, next].find(([label]) => label === "English")![1]).toEqual([
      "Commercial Lady · 女",
      "Reader Female · 女",
      "UK Woman · 女",
      "Overseas Male · 男",
      "UK Man · 男",
    ]);
    expect(picker().value).toBe("829826751244537879");
  });

  it("writes the chosen id into the brief's JSON, keeping the rest; the cards follow and the JSON stays editable", () => {
    show({ recommended_hook: "钩子", kling_params: { sound: "on", model: "kling" }, extra: [1] }, "overseas");
    fireEvent.change(picker(), { target: { value: "uk_man2" } });
    expect(JSON.parse(editor().value)).toEqual({
      recommended_hook: "钩子",
      kling_params: { sound: "on", model: "kling", voice_id: "uk_man2" },
      extra: [1],
    });
    expect(screen.getByText("声音: 开 (UK Man)")).toBeTruthy();

    fireEvent.input(editor(), { target: { value: '{"kling_params": {"voice_id": "custom-9", "sound": "on"}}' } });
    expect([picker().value, choices()[0]]).toEqual(["custom-9", "custom-9"]); // an id the catalog lacks shows as itself
    fireEvent.input(editor(), { target: { value: "{ broken" } });
    expect(picker().disabled).toBe(true);
  });

  it("a brief without kling_params gets them with the voice; none chosen yet reads 未选择", () => {
    show({ recommended_hook: "钩子" }, "cn");
    expect([picker().value, choices()[0]]).toEqual(["", "未选择"]);
    fireEvent.change(picker(), { target: { value: "829826792415842333" } });
    expect(JSON.parse(editor().value)).toEqual({ recommended_hook: "钩子", kling_params: { voice_id: "829826792415842333" } });
  });
});
