import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const updateUser = vi.fn();
vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
vi.mock("../../session/index.ts", () => ({ useAuthStore: { getState: () => ({ updateUser }) } }));
const { pendingCalls: requests } = await import("../../api/fakeService.ts");
const { CreationPanel } = await import("./CreationPanel.tsx");
const { useDraftStore } = await import("../draftStore.ts");

function show() {
  return render(
    <QueryClientProvider client={new QueryClient()}>
      <CreationPanel />
    </QueryClientProvider>,
  );
}
const button = () => screen.getByRole("button", { name: /生成 Brief 草稿|AI 生成中/ }) as HTMLButtonElement;
const type = (text: string) =>
  fireEvent.input(screen.getByPlaceholderText("例: 眼下卡粉的人, 真的可以试试这个妆前小动作"), {
    target: { value: text },
  });

beforeEach(() => useDraftStore.getState().reset());
afterEach(() => {
  cleanup();
  requests.length = 0;
  updateUser.mockReset();
});

describe("CreationPanel", () => {
  it("enables the brief request for an uploaded image and a selling point of 5 characters after trimming", () => {
    // Characters as a user sees them (code points), counted as the service counts them.
    const cases: [key: string, text: string, enabled: boolean][] = [
      ["", "眼下卡粉的人", false],
      ["uploads/a.png", "1234", false],
      ["uploads/a.png", "  1234 \n", false],
      ["uploads/a.png", "12345", true],
      ["uploads/a.png", "眼下卡粉的", true],
      ["uploads/a.png", "😀😀😀", false], // 6 UTF-16 units, 3 characters
      ["uploads/a.png", "😀😀😀😀", false],
      ["uploads/a.png", "😀😀😀😀😀", true],
    ];
    show();
    for (const [key, text, enabled] of cases) {
      useDraftStore.getState().setProductImage(key, key ? "data:image/png;base64,AA==" : "", "a.png");
      type(text);
      expect([key, text, !button().disabled]).toEqual([key, text, enabled]);
    }
    expect(screen.getByText(/后续: 首帧 0.5 点 \+ 视频 1 点 \(共 1.5 点\)/)).toBeTruthy();
  });

  it("counts and limits the selling point in characters, so the service never refuses what was accepted", () => {
    show();
    const field = screen.getByPlaceholderText("例: 眼下卡粉的人, 真的可以试试这个妆前小动作") as HTMLTextAreaElement;
    const counter = () => screen.getByText(/\/ 200$/).textContent;
    type("😀".repeat(150));
    expect([field.value.length, counter()]).toEqual([300, "150 / 200"]);
    type("😀".repeat(150) + "好".repeat(60)); // a paste past the end is cut at 200
    expect([Array.from(field.value).length, counter()]).toEqual([200, "200 / 200"]);
    type(field.value + "多"); // typing at the limit is refused
    expect([Array.from(field.value).length, field.value.endsWith("好")]).toEqual([200, true]);
    expect(field.maxLength).toBe(-1); // no limit in UTF-16 units, which would stop at 100 emoji
  });

  it("keeps the text around an edit in the middle and the caret where the person typed", async () => {
    const user = userEvent.setup();
    show();
    const field = screen.getByPlaceholderText("例: 眼下卡粉的人, 真的可以试试这个妆前小动作") as HTMLTextAreaElement;
    const full = "头" + "😀".repeat(198) + "尾";
    type(full);
    field.focus();
    const at = (characters: number) => Array.from(field.value).slice(0, characters).join("").length;
    const caretAt = (characters: number) => field.setSelectionRange(at(characters), at(characters));
    // The field and its caret ("|") after each edit, in characters.
    const shown = () => {
      const [at, end] = [field.selectionStart, field.selectionEnd];
      return [Array.from(field.value.slice(0, at)).length, Array.from(field.value.slice(end)).length, field.value];
    };

    caretAt(1);
    await user.keyboard("多");
    expect(shown()).toEqual([1, 199, full]); // refused, the caret stays
    expect(useDraftStore.getState().valueProp).toBe(full);

    field.setSelectionRange(at(2), at(3)); // one emoji
    await user.keyboard("{Backspace}");
    expect(shown()).toEqual([2, 197, "头" + "😀".repeat(197) + "尾"]);
    await user.paste("一二三");
    expect(shown()).toEqual([3, 197, "头😀一" + "😀".repeat(196) + "尾"]); // as much as fits
    expect(screen.getByText(/\/ 200$/).textContent).toBe("200 / 200");

    field.setSelectionRange(at(1), at(3)); // two characters
    await user.paste("甲乙丙丁");
    expect(shown()).toEqual([3, 197, "头甲乙" + "😀".repeat(196) + "尾"]);

    // An input method's composition past the limit stands until it ends.
    const atLimit = field.value;
    fireEvent.compositionStart(field);
    fireEvent.input(field, { target: { value: atLimit + "ni" }, isComposing: true });
    expect(field.value).toBe(atLimit + "ni");
    fireEvent.input(field, { target: { value: atLimit + "你" }, isComposing: true });
    fireEvent.compositionEnd(field);
    expect([field.value, useDraftStore.getState().valueProp]).toEqual([atLimit, atLimit]);
  });

  it("sends the draft, then stores brief, task and balance; a failure shows its text and allows another try", async () => {
    useDraftStore.getState().setProductImage("uploads/a.png", "data:image/png;base64,AA==", "a.png");
    useDraftStore.getState().setMarket("overseas");
    show();
    type("  提亮肤色的妆前乳  ");
    fireEvent.click(button());
    await screen.findByText("🤖 AI 生成中…");
    expect(button().disabled).toBe(true);
    expect(requests.map((r) => [r.path, r.body])).toEqual([
      [
        "/api/generate/brief",
        { product_image_url: "uploads/a.png", value_prop: "  提亮肤色的妆前乳  ", duration: 15, market: "overseas" },
      ],
    ]);

    requests[0]!.reject({ isAxiosError: true, message: "Network Error" });
    expect((await screen.findByRole("alert")).textContent).toBe("Network Error");
    expect(button().disabled).toBe(false);

    fireEvent.click(button());
    await screen.findByText("🤖 AI 生成中…");
    expect(screen.queryByRole("alert")).toBeNull(); // cleared while the new request runs
    const brief = { recommended_hook: "一抹提亮" };
    requests[1]!.resolve({ task_id: "t-9", brief, meta: { balance: 2.5 } });
    await screen.findByText("生成 Brief 草稿");
    expect(useDraftStore.getState().brief).toEqual(brief);
    expect(useDraftStore.getState().taskId).toBe("t-9");
    expect(updateUser).toHaveBeenCalledWith({ aiPoints: 2.5 });
  });
});
