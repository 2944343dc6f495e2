import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

const post = vi.fn();
vi.mock("../api/serviceClient.ts", () => ({ serviceClient: { post: (...args: unknown[]) => post(...args) } }));
vi.mock("./session.ts", () => ({ useAuthStore: { getState: () => ({ login: vi.fn() }) } }));
const { SignInScreen } = await import("./SignInScreen.tsx");

afterEach(cleanup);

it("labels the button by the code and submits only a complete one", async () => {
  render(<SignInScreen />);
  const field = screen.getByLabelText("激活码") as HTMLInputElement;
  const button = () => screen.getByRole("button") as HTMLButtonElement;
  expect(field.value).toBe("TAVRILON-");
  expect(document.activeElement).toBe(field);
  expect(button().textContent).toBe("请输入完整激活码");

  fireEvent.change(field, { target: { value: "tavrilon abcd efgh jkmo" } });
  expect(field.value).toBe("TAVRILON-ABCD-EFGH-JKMO");
  expect(button().disabled).toBe(true);
  fireEvent.submit(field.closest("form")!);
  expect(post).not.toHaveBeenCalled();

  fireEvent.change(field, { target: { value: "x".repeat(200) } });
  expect(field.value).toBe("TAVRILON-XXXX-XXXX-XXXX");
  expect(button().textContent).toBe("激活并进入");
  post.mockReturnValue(new Promise(() => {}));
  fireEvent.submit(field.closest("form")!);
  expect(post).toHaveBeenCalledWith("/api/auth/activate", { code: "TAVRILON-XXXX-XXXX-XXXX" });
  expect(await screen.findByText("激活中…")).toBeTruthy();
  expect(field.disabled).toBe(true);
});
