import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

const sent: unknown[] = [];
let answer: (value: unknown) => void = () => {};
const updateUser = vi.fn();
const refreshProfile = vi.fn();
vi.mock("../api/serviceClient.ts", () => ({
  serviceClient: {
    post: (_path: string, body: unknown) => {
      sent.push(body);
      return new Promise((resolve) => (answer = resolve));
    },
  },
}));
vi.mock("../session/index.ts", () => ({
  useAuthStore: { getState: () => ({ updateUser }) },
  refreshProfile: () => refreshProfile(),
}));
const { VoucherDialog } = await import("./VoucherDialog.tsx");

function open(onClose = () => {}) {
  const client = new QueryClient();
  return render(
    <QueryClientProvider client={client}>
      <VoucherDialog onClose={onClose} />
    </QueryClientProvider>,
  );
}
const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  cleanup();
  sent.length = 0;
  updateUser.mockReset();
  refreshProfile.mockReset();
});

describe("VoucherDialog", () => {
  it("does nothing for blanks, sends the trimmed code as typed", async () => {
    open();
    const field = screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX");
    const button = screen.getByText("立即兑换") as HTMLButtonElement;
    fireEvent.input(field, { target: { value: "   " } });
    expect(button.disabled).toBe(true);
    fireEvent.submit(field.closest("form")!);
    expect(sent).toEqual([]);

    fireEvent.input(field, { target: { value: "  tvln-abcd  " } });
    fireEvent.submit(field.closest("form")!);
    expect(await screen.findByText("兑换中…")).toBeTruthy();
    expect(sent).toEqual([{ code: "tvln-abcd" }]);
    answer({ points_added: 10, balance: 13.5 });
    expect(await screen.findByText("✅ 兑换成功! 已加 10 AI 点, 当前共 13.5 点")).toBeTruthy();
    expect(updateUser).toHaveBeenCalledWith({ aiPoints: 13.5 });
    expect((field as HTMLInputElement).value).toBe("");
    fireEvent.input(field, { target: { value: "x" } }); // typing removes the success line
    expect(screen.queryByText(/兑换成功/)).toBeNull();
  });

  it("does not wait for the session to be saved", async () => {
    updateUser.mockReturnValue(new Promise(() => {})); // a save that never ends
    open();
    const field = screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX");
    fireEvent.input(field, { target: { value: "code" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("兑换中…");
    answer({ points_added: 10, balance: 13 });
    expect(await screen.findByText("✅ 兑换成功! 已加 10 AI 点, 当前共 13 点")).toBeTruthy();
  });

  it("closes by ×, 关闭 and a click on the overlay, not by a click in the panel or a drag across its edge", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    open(onClose);
    const overlay = screen.getByTestId("voucher-overlay");
    const field = screen.getByLabelText("兑换码");
    // A press and a release; the window then clicks on what holds both (UI Events, "click").
    const drag = (from: Element, to: Element) => {
      fireEvent.mouseDown(from);
      fireEvent.mouseUp(to);
      fireEvent.click(from === to ? from : overlay);
    };
    await user.click(screen.getByRole("dialog"));
    drag(field, overlay); // selecting the field's text, let go past the panel's edge
    drag(overlay, field);
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByLabelText("关闭"));
    await user.click(screen.getByText("关闭"));
    await user.click(overlay);
    drag(overlay, overlay);
    expect(onClose).toHaveBeenCalledTimes(4);
  });

  it("shows and sends full-width letters and digits as plain ones, the caret where the person typed", async () => {
    const user = userEvent.setup();
    open();
    const field = screen.getByRole("textbox", { name: "兑换码" }) as HTMLInputElement;
    await user.click(field);
    await user.keyboard("ｔｖｌｎ－１２");
    field.setSelectionRange(4, 4);
    await user.keyboard("Ａｂ");
    expect([field.value, field.selectionStart]).toEqual(["tvlnAb-12", 6]);
    await user.keyboard("{Enter}");
    expect(sent).toEqual([{ code: "tvlnAb-12" }]);
  });

  it("a success without the balance reads the profile for it instead of calling it a failure", async () => {
    open();
    const field = screen.getByLabelText("兑换码");
    fireEvent.input(field, { target: { value: "code" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("兑换中…");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    answer({ points_added: 10 });
    expect(await screen.findByText("✅ 兑换成功! 已加 10 AI 点")).toBeTruthy();
    expect(refreshProfile).toHaveBeenCalledTimes(1);
    expect(updateUser).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
    warn.mockRestore();
  });

  it("a redemption that outlives the dialog still sets the balance", async () => {
    const view = open();
    const field = screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX");
    fireEvent.input(field, { target: { value: "code" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("兑换中…");
    view.unmount();
    answer({ points_added: 10, balance: 13 });
    await flush();
    expect(updateUser).toHaveBeenCalledWith({ aiPoints: 13 });
  });
});

describe("VoucherDialog by keyboard alone", () => {
  // The header's button that opens it, with something after it on the page.
  function Page() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          兑换码
        </button>
        <button type="button">after</button>
        {open && <VoucherDialog onClose={() => setOpen(false)} />}
      </>
    );
  }
  const focused = () => {
    const el = document.activeElement as HTMLElement;
    return el.getAttribute("placeholder") ?? el.getAttribute("aria-label") ?? el.textContent;
  };

  it("opens as a labelled modal dialog, keeps Tab inside, redeems by Enter, closes by Esc back to its opener", async () => {
    const user = userEvent.setup();
    render(
      <QueryClientProvider client={new QueryClient()}>
        <Page />
      </QueryClientProvider>,
    );
    await user.tab();
    expect(focused()).toBe("兑换码");
    await user.keyboard("{Enter}");

    const dialog = screen.getByRole("dialog", { name: "🎟️ 兑换码" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(focused()).toBe("TVLN-XXXX-XXXX-XXXX");
    // The send button is off while the field is empty, so it is skipped.
    const walk: (string | null)[] = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      walk.push(focused());
    }
    expect(walk).toEqual(["关闭", "关闭", "TVLN-XXXX-XXXX-XXXX", "关闭"]);
    expect(dialog.contains(document.activeElement)).toBe(true);
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    expect(focused()).toBe("关闭"); // from the field backwards: round to the last control

    await user.click(screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX"));
    await user.keyboard("tvln-1{Enter}");
    expect(sent).toEqual([{ code: "tvln-1" }]);

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe("兑换码");
  });
});
