import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VideoBrief } from "@contract";

const refreshProfile = vi.fn();
const applyTaskStatus = vi.fn();
vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
vi.mock("../../session/index.ts", () => ({ refreshProfile: () => refreshProfile() }));
vi.mock("../api/getTask.ts", () => ({
  applyTaskStatus: (_client: unknown, id: unknown, status: unknown) => applyTaskStatus(id, status),
}));
const { pendingCalls: requests } = await import("../../api/fakeService.ts");
const { BriefEditor } = await import("./BriefEditor.tsx");
const { useDraftStore } = await import("../draftStore.ts");

const given = { recommended_hook: "别再卡粉了", product_analysis: { category: "美妆" } } as unknown as VideoBrief;
const refused = { isAxiosError: true, response: { status: 402, data: { message: "AI 点不足" } } };

function show() {
  render(
    <QueryClientProvider client={new QueryClient()}>
      <BriefEditor brief={given} taskId={7} />
    </QueryClientProvider>,
  );
}
const editor = () => screen.getByLabelText("完整 Brief (JSON, 直接编辑)") as HTMLTextAreaElement;
const edit = (text: string) => fireEvent.input(editor(), { target: { value: text } });
const saveButton = () => screen.getByRole("button", { name: /保存 Brief|保存中…/ }) as HTMLButtonElement;
const frameButton = () => screen.getByRole("button", { name: /生成首帧|提交中…/ }) as HTMLButtonElement;
const sent = () => requests.map((r) => [r.method, r.path, r.body]);
const settle = () => new Promise((r) => setTimeout(r, 0));

// The editor is given the draft's task.
beforeEach(() => {
  useDraftStore.getState().reset();
  useDraftStore.getState().setTaskId(7);
});
afterEach(() => {
  cleanup();
  requests.length = 0;
  refreshProfile.mockReset();
  applyTaskStatus.mockReset();
});

describe("BriefEditor", () => {
  it("offers saving and the first frame only for a present value", () => {
    show();
    expect(editor().value).toBe(JSON.stringify(given, null, 2));
    const cases: [text: string, usable: boolean, parseFailure: boolean][] = [
      ["{", false, true],
      ["null", false, false],
      ["0", false, false],
      ["false", false, false],
      ['""', false, false],
      ["[]", true, false],
      ["1", true, false],
      ['"x"', true, false],
      ["true", true, false],
      ['{"recommended_hook":"新钩子"}', true, false],
    ];
    for (const [text, usable, parseFailure] of cases) {
      edit(text);
      expect([text, !saveButton().disabled, !frameButton().disabled, !!screen.queryByText(/^JSON 解析失败: /)]).toEqual(
        [text, usable, usable, parseFailure],
      );
    }
    // Valid again: the cards follow the typing.
    expect(screen.getByText("新钩子")).toBeTruthy();
  });

  it("asks for the frame without saving when only the layout changed", async () => {
    show();
    edit(JSON.stringify(given));
    fireEvent.click(frameButton());
    await settle();
    expect(sent()).toEqual([["POST", "/api/generate/brief/7/frame", undefined]]);
    requests[0]!.resolve();
    await vi.waitFor(() => expect(applyTaskStatus).toHaveBeenCalledWith(7, "frame_generating"));
    expect(refreshProfile).toHaveBeenCalledTimes(1);
    expect(useDraftStore.getState().brief).toBeNull();
  });

  it("saves an edited brief before the frame; a refused frame keeps the editor with the service's text", async () => {
    show();
    const edited = { ...given, recommended_hook: "一抹提亮" };
    edit(JSON.stringify(edited, null, 4));
    fireEvent.click(frameButton());
    await screen.findByText("提交中…");
    expect(saveButton().disabled).toBe(true);
    expect(sent()).toEqual([["PATCH", "/api/generate/brief/7", { brief: edited }]]);
    requests[0]!.resolve();
    await vi.waitFor(() => expect(requests).toHaveLength(2));
    expect(useDraftStore.getState().brief).toEqual(edited);
    expect(sent()[1]).toEqual(["POST", "/api/generate/brief/7/frame", undefined]);
    requests[1]!.reject(refused);
    expect((await screen.findByRole("alert")).textContent).toBe("AI 点不足");
    expect(editor().value).toBe(JSON.stringify(edited, null, 4));
    expect(frameButton().disabled).toBe(false);
    expect(applyTaskStatus).not.toHaveBeenCalled();
  });

  it("asks for no frame when the save before it fails", async () => {
    show();
    edit('{"recommended_hook":"x"}');
    fireEvent.click(frameButton());
    await settle();
    requests[0]!.reject({ isAxiosError: true, message: "Network Error" });
    expect((await screen.findByRole("alert")).textContent).toBe("Network Error");
    expect(sent().map(([method]) => method)).toEqual(["PATCH"]);
    expect(useDraftStore.getState().brief).toBeNull();
  });

  it("saves the typed value and keeps the text; a running save leaves the frame button usable", async () => {
    show();
    const text = '{ "recommended_hook": "存一下" }';
    edit(text);
    fireEvent.click(saveButton());
    await screen.findByText("保存中…");
    expect(frameButton().disabled).toBe(false);
    expect(sent()).toEqual([["PATCH", "/api/generate/brief/7", { brief: { recommended_hook: "存一下" } }]]);
    requests[0]!.reject(refused);
    expect((await screen.findByRole("alert")).textContent).toBe("AI 点不足");

    fireEvent.click(saveButton());
    await screen.findByText("保存中…");
    requests[1]!.resolve();
    await screen.findByText("保存 Brief");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(useDraftStore.getState().brief).toEqual({ recommended_hook: "存一下" });
    expect(editor().value).toBe(text);
  });
});
