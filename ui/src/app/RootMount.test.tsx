import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeHost, updateSummary as summary } from "../bridge/fakeHost.ts";
import { useAuthStore } from "../session/index.ts";
import { RootView } from "./RootView.tsx";

// The views themselves are not under test here.
vi.mock("../create/index.ts", () => ({ CreateView: () => <p>home</p>, openTask: () => {}, TaskMemory: () => null }));
vi.mock("../gallery/index.ts", () => ({ WorksGallery: () => <p>gallery</p> }));
vi.mock("../session/index.ts", async (original) => ({
  ...(await original<object>()),
  SignInScreen: () => <p>sign-in</p>,
}));

afterEach(() => {
  cleanup();
  act(() => {
    useAuthStore.getState().logout();
  });
  delete window.__HOST_BRIDGE__;
});

describe("UpdatePrompt in the root view", () => {
  it("shows in both states and keeps its state across sign-in and sign-out", async () => {
    let onEvent = "";
    const host = fakeHost((command, args) => {
      if (command === "plugin:updater|check") return Promise.resolve(summary);
      if (command === "plugin:vault|protect") return Promise.resolve(`v1:${String(args.text)}`);
      if (command === "plugin:updater|download_and_install") onEvent = String(args.onEvent);
      return new Promise(() => {});
    });
    render(
      <QueryClientProvider client={new QueryClient()}>
        <RootView />
      </QueryClientProvider>,
    );
    // The check's answer reaches the prompt a few turns of the event loop later.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByText("sign-in")).toBeTruthy();
    expect(screen.getByText("新版本可用")).toBeTruthy();

    fireEvent.click(screen.getByText("立即更新"));
    act(() => host.emit(onEvent, { event: "Started", data: { contentLength: 4 } }));
    act(() => host.emit(onEvent, { event: "Progress", data: { chunkLength: 1 } }));
    await act(() => useAuthStore.getState().login("tok", { nickname: "n", aiPoints: 1 } as never));
    expect(screen.getByText("home")).toBeTruthy();
    expect(screen.getByText("下载更新中… 25%")).toBeTruthy();
    act(() => {
      useAuthStore.getState().logout();
    });
    expect(screen.getByText("sign-in")).toBeTruthy();
    expect(screen.getByText("下载更新中… 25%")).toBeTruthy();
    expect(host.sent.filter(([c]) => c === "plugin:updater|check")).toHaveLength(1);
  });
});
