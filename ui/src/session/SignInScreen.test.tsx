import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

const post = vi.fn();
vi.mock("../api/serviceClient.ts", () => ({ serviceClient: { post: (...args: unknown[]) => post(...args) } }));
vi.mock("./session.ts", () => ({ useAuthStore: { getState: () => ({ login: vi.fn() }) } }));
const { SignInScreen } = await import("./SignInScreen.tsx");

afterEach(cleanup);

const codeField = () => screen.getByLabelText("激活码") as HTMLInputElement;

it("labels the button by the code and submits only a complete one", async () => {
  render(<SignInScreen />);
  const field = codeField();
  const button = () => screen.getByRole("button") as HTMLButtonElement;
  expect(field.value).toBe("TAVRILON-");
  // The root gives the focus to the field marked so whenever a screen holding it is drawn.
  expect(field.autofocus).toBe(true);
  expect(button().textContent).toBe("请输入完整激活码");

  fireEvent.input(field, { target: { value: "tavrilon abcd efgh jkmo" } });
  expect(field.value).toBe("TAVRILON-ABCD-EFGH-JKMO");
  expect(button().disabled).toBe(true);
  fireEvent.submit(field.closest("form")!);
  expect(post).not.toHaveBeenCalled();

  fireEvent.input(field, { target: { value: "x".repeat(200) } });
  expect(field.value).toBe("TAVRILON-XXXX-XXXX-XXXX");
  expect(button().textContent).toBe("激活并进入");
  post.mockReturnValue(new Promise(() => {}));
  fireEvent.submit(field.closest("form")!);
  expect(post).toHaveBeenCalledWith("/api/auth/activate", { code: "TAVRILON-XXXX-XXXX-XXXX" });
  expect(await screen.findByText("激活中…")).toBeTruthy();
  expect(field.disabled).toBe(true);
});

describe("the code field", () => {
  it("shows the canonical form after every key, the caret where the person typed", async () => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    const field = codeField();
    field.focus();
    field.setSelectionRange(9, 9);
    // Keys in user-event's notation (or a paste), then the field and its caret ("|").
    const steps: [keys: string | { paste: string }, shown: string][] = [
      ["abcd", "TAVRILON-ABCD|"],
      [" ", "TAVRILON-ABCD|"], // a trailing space vanishes
      ["efghjkmn", "TAVRILON-ABCD-EFGH-JKMN|"],
      ["p", "TAVRILON-ABCD-EFGH-JKMN|"], // a 13th symbol is dropped
      ["{Home}{ArrowRight>11/}x", "TAVRILON-ABX|C-DEFG-HJKM"],
      ["y", "TAVRILON-ABXY|-CDEF-GHJK"],
      ["z", "TAVRILON-ABXY-Z|CDE-FGHJ"],
      ["{Backspace}", "TAVRILON-ABXY|-CDEF-GHJ"],
      ["{Backspace}", "TAVRILON-ABX|C-DEFG-HJ"],
      ["{End}-", "TAVRILON-ABXC-DEFG-HJ|"],
      ["{Control>}a{/Control}{Delete}", "TAVRILON-|"],
      ["{Backspace}", "TAVRILON-|"],
      ["{Control>}a{/Control}{Backspace}", "TAVRILON-|"],
      ["ａｂ２３", "TAVRILON-AB23|"], // full width, as a Chinese input method types
      ["{Control>}a{/Control}", "|TAVRILON-AB23|"],
      [{ paste: "ｔａｖｒｉｌｏｎ　ＡＢＣＤ－ＥＦＧＨ－ＪＫＭＮ" }, "TAVRILON-ABCD-EFGH-JKMN|"],
    ];
    const shown = () =>
      field.selectionStart === field.selectionEnd
        ? `${field.value.slice(0, field.selectionStart!)}|${field.value.slice(field.selectionEnd!)}`
        : `|${field.value.slice(field.selectionStart!, field.selectionEnd!)}|`;
    const seen = [];
    for (const [keys] of steps) {
      await (typeof keys === "string" ? user.keyboard(keys) : user.paste(keys.paste));
      seen.push(shown());
    }
    expect(seen).toEqual(steps.map(([, after]) => after));
  });

  it("leaves what an input method composes alone until it is done", () => {
    render(<SignInScreen />);
    const field = codeField();
    field.focus();
    fireEvent.compositionStart(field);
    fireEvent.input(field, { target: { value: "TAVRILON-ni" }, isComposing: true });
    expect(field.value).toBe("TAVRILON-ni");
    fireEvent.input(field, { target: { value: "TAVRILON-ab" }, isComposing: true });
    fireEvent.compositionEnd(field);
    expect(field.value).toBe("TAVRILON-AB");
    fireEvent.compositionStart(field);
    fireEvent.input(field, { target: { value: "TAVRILON-AB你" }, isComposing: true });
    fireEvent.compositionEnd(field);
    expect(field.value).toBe("TAVRILON-AB");
  });
});
