import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const sent: unknown[] = [];
let answer: (value: unknown) => void = () => {};
const updateUser = vi.fn();
vi.mock("../api/serviceClient.ts", () => ({
  serviceClient: {
    post: (_path: string, body: unknown) => {
      sent.push(body);
      return new Promise((resolve) => (answer = resolve));
    },
  },
}));
vi.mock("../session/index.ts", () => ({ useAuthStore: { getState: () => ({ updateUser }) } }));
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
});

describe("VoucherDialog", () => {
  it("does nothing for blanks, sends the trimmed code as typed", async () => {
    open();
    const field = screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX");
    const button = screen.getByText("立即兑换") as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(button.disabled).toBe(true);
    fireEvent.submit(field.closest("form")!);
    expect(sent).toEqual([]);

    fireEvent.change(field, { target: { value: "  tvln-abcd  " } });
    fireEvent.submit(field.closest("form")!);
    expect(await screen.findByText("兑换中…")).toBeTruthy();
    expect(sent).toEqual([{ code: "tvln-abcd" }]);
    answer({ points_added: 10, balance: 13.5 });
    expect(await screen.findByText("✅ 兑换成功! 已加 10 AI 点, 当前共 13.5 点")).toBeTruthy();
    expect(updateUser).toHaveBeenCalledWith({ aiPoints: 13.5 });
    expect((field as HTMLInputElement).value).toBe("");
    fireEvent.change(field, { target: { value: "x" } }); // typing removes the success line
    expect(screen.queryByText(/兑换成功/)).toBeNull();
  });

  it("does not wait for the session to be saved", async () => {
    updateUser.mockReturnValue(new Promise(() => {})); // a save that never ends
    open();
    const field = screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX");
    fireEvent.change(field, { target: { value: "code" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("兑换中…");
    answer({ points_added: 10, balance: 13 });
    expect(await screen.findByText("✅ 兑换成功! 已加 10 AI 点, 当前共 13 点")).toBeTruthy();
  });

  it("closes by ×, 关闭 and the overlay, not by a click in the panel", () => {
    const onClose = vi.fn();
    open(onClose);
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText("关闭"));
    fireEvent.click(screen.getByText("关闭"));
    fireEvent.click(screen.getByTestId("voucher-overlay"));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("a redemption that outlives the dialog still sets the balance", async () => {
    const view = open();
    const field = screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX");
    fireEvent.change(field, { target: { value: "code" } });
    fireEvent.submit(field.closest("form")!);
    await screen.findByText("兑换中…");
    view.unmount();
    answer({ points_added: 10, balance: 13 });
    await flush();
    expect(updateUser).toHaveBeenCalledWith({ aiPoints: 13 });
  });
});
