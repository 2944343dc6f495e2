import type { QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The whole interface with the real session, draft and read cache; only the
// service's network and the host are fake, and answer when the test says so.
vi.mock("../api/serviceClient.ts", () => import("../api/fakeService.ts"));
vi.mock("../update/index.ts", () => ({ UpdatePrompt: () => null }));
const { pendingCalls: requests, refusal } = await import("../api/fakeService.ts");
const { createQueryClient } = await import("../api/queryClient.ts");
const { fakeHost } = await import("../bridge/fakeHost.ts");
const { useAuthStore } = await import("../session/index.ts");
const { openTask } = await import("../create/index.ts");
// The test reads what the draft holds; the app reaches it only through create/.
// eslint-disable-next-line boundaries/dependencies
const { useDraftStore } = await import("../create/draftStore.ts");
const { App } = await import("./App.tsx");

type Account = "A" | "B";
const users = {
  A: { id: "usr_a", nickname: "Ann", aiPoints: 3 },
  B: { id: "usr_b", nickname: "Bo", aiPoints: 5 },
};
let signIns = 0;
let protectAnswer: () => Promise<unknown>;
let client: QueryClient;

// An answer reaches the views a few turns of the event loop later.
const flush = () => act(() => new Promise((r) => setTimeout(r, 10)));
const last = (path: string) => {
  const call = [...requests].reverse().find((r) => r.path === path);
  if (!call) throw new Error(`no request to ${path}; sent: ${requests.map((r) => r.path).join(", ")}`);
  return call;
};
// What the page shows: its text and what its fields hold.
const page = () =>
  [document.body.textContent ?? "", ...[...document.querySelectorAll("input, textarea")].map((f) => (f as HTMLInputElement).value)].join("\n");
const balance = () => screen.queryByTestId("balance")?.textContent ?? null;

async function signIn(account: Account, { code = "ABCD-EFGH-JKMN", user = users[account] as object } = {}) {
  fireEvent.input(screen.getByLabelText("激活码"), { target: { value: code } });
  fireEvent.submit(screen.getByLabelText("激活码").closest("form")!);
  await flush();
  last("/api/auth/activate").resolve({ token: `tok-${account}-${++signIns}`, user });
  await flush();
}
async function signOut() {
  fireEvent.click(screen.getByTitle("退出登录"));
  await flush();
}
async function showGallery() {
  fireEvent.click(screen.getByText("🎬 我的作品"));
  await flush();
}
async function showHome() {
  fireEvent.click(screen.getByText("✨ 新建"));
  await flush();
}

beforeEach(() => {
  protectAnswer = () => Promise.resolve();
  fakeHost(async (command, args) => {
    if (command === "plugin:vault|protect") {
      await protectAnswer();
      return `v1:${String(args.text)}`;
    }
    return null;
  });
  client = createQueryClient();
  render(<App client={client} />);
});
afterEach(() => {
  cleanup();
  act(() => useAuthStore.getState().logout());
  useDraftStore.getState().reset();
  client.clear();
  requests.length = 0;
  localStorage.clear();
  delete window.__HOST_BRIDGE__;
});

describe("an answer that arrives after its session ended is never used", () => {
  // Each starts a request as account A and names the marks its late answer
  // would leave in the page.
  const started: Record<string, { start: () => Promise<string>; late: unknown }> = {
    "the profile": {
      start: async () => "/api/me", // read when the home view shows
      late: { ...users.A, aiPoints: 99 },
    },
    "the brief": {
      start: async () => {
        act(() => useDraftStore.getState().setProductImage("uploads/a.png", "data:image/png;base64,AA==", "a.png"));
        fireEvent.input(screen.getByPlaceholderText(/例: 眼下卡粉的人/), { target: { value: "迟到前的卖点" } });
        fireEvent.click(screen.getByText("生成 Brief 草稿"));
        await flush();
        return "/api/generate/brief";
      },
      late: { task_id: "t-late", brief: { recommended_hook: "迟到的钩子" }, meta: { balance: 99 } },
    },
    "the voucher": {
      start: async () => {
        fireEvent.click(screen.getByText("兑换码"));
        fireEvent.input(screen.getByPlaceholderText("TVLN-XXXX-XXXX-XXXX"), { target: { value: "TVLN-1" } });
        fireEvent.click(screen.getByText("立即兑换"));
        await flush();
        return "/api/me/redeem";
      },
      late: { points_added: 10, balance: 99 },
    },
    "a task read": {
      start: async () => {
        act(() => openTask("t-a"));
        await flush();
        return "/api/tasks/t-a";
      },
      late: { status: "failed", errorMessage: "迟到的记录", brief: { recommended_hook: "迟到的钩子" } },
    },
    "the works list": {
      start: async () => {
        await showGallery();
        return "/api/me/tasks";
      },
      late: { tasks: [{ id: "w-late", valueProp: "迟到的作品", market: "cn", duration: 15 }] },
    },
  };
  const then: Record<string, { change: () => Promise<void>; account: Account }> = {
    "a sign-out": { change: signOut, account: "A" },
    "another account's sign-in": { change: async () => (await signOut(), await signIn("B")), account: "B" },
    "the same account's next sign-in": { change: async () => (await signOut(), await signIn("A")), account: "A" },
  };
  const cases = Object.keys(started).flatMap((answer) => Object.keys(then).map((after) => [answer, after]));

  it.each(cases)("%s, answered after %s", async (answer, after) => {
    await signIn("A");
    const path = await started[answer]!.start();
    const request = last(path);
    expect(request.token).toMatch(/^tok-A-/);
    await then[after]!.change();

    request.resolve(started[answer]!.late);
    await flush();
    // Signed out, the page shows nothing of A; see what A finds on return.
    if (!useAuthStore.getState().isLoggedIn) await signIn("A");
    await showHome();
    const home = page();
    await showGallery();

    const cached = JSON.stringify(client.getQueryCache().getAll().map((q) => q.state.data));
    const marks = /99\.0|迟到的\S+/g;
    expect([home.match(marks), page().match(marks), cached.match(marks)]).toEqual([null, null, null]);
    expect(useDraftStore.getState().taskId).not.toBe("t-late");
    expect(balance()).toBe(`剩余 ${users[then[after]!.account].aiPoints}.0 AI 点`);
  });
});

describe("a session's requests", () => {
  it("a 401 to a request sent with an older token leaves the new session; one to its own token ends it", async () => {
    await signIn("A");
    const old = last("/api/me");
    await signOut();
    await signIn("B");
    const own = last("/api/me");
    expect([old.token, own.token]).toEqual([expect.stringMatching(/^tok-A-/), expect.stringMatching(/^tok-B-/)]);

    old.reject(refusal(401, { message: "请重新登录" }));
    await flush();
    expect(balance()).toBe("剩余 5.0 AI 点");

    own.reject(refusal(401, { message: "请重新登录" }));
    await flush();
    expect(useAuthStore.getState().isLoggedIn).toBe(false);
    expect(screen.getByLabelText("激活码")).toBeTruthy();
  });
});

describe("the sign-in screen after a session ends", () => {
  const why = "登录已失效, 请重新输入账户码";

  it("says why when the service refused the token, and nothing when the person signed out", async () => {
    await signIn("A");
    last("/api/me").reject(refusal(401, { message: "请重新登录" }));
    await flush();
    expect(screen.getByLabelText("激活码")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(why);

    await signIn("A"); // starting a sign-in clears it
    expect(page()).not.toContain(why);
    await signOut();
    expect(screen.getByLabelText("激活码")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("what the run holds belongs to one account", () => {
  it("without user ids in the records, the same account is the same account code", async () => {
    const draft = () => useDraftStore.getState().valueProp;
    const anonymous = { nickname: "Ann", aiPoints: 3 };
    await signIn("A", { code: "ABCD-EFGH-JKMN", user: anonymous });
    fireEvent.input(screen.getByPlaceholderText(/例: 眼下卡粉的人/), { target: { value: "A 的卖点文字" } });
    await signOut();
    await signIn("A", { code: "abcd efgh jkmn", user: anonymous });
    expect(draft()).toBe("A 的卖点文字");
    expect(page()).toContain("A 的卖点文字");

    await signOut();
    await signIn("B", { code: "ABCD-EFGH-JKMP", user: anonymous });
    expect(draft()).toBe("");
    expect(page()).not.toContain("A 的卖点文字");
  });

  it("the same account finds its draft and works again; another finds none of them", async () => {
    await signIn("A");
    act(() => useDraftStore.getState().setProductImage("uploads/a.png", "data:image/png;base64,AA==", "a.png"));
    fireEvent.input(screen.getByPlaceholderText(/例: 眼下卡粉的人/), { target: { value: "A 的卖点文字" } });
    fireEvent.click(screen.getByText("生成 Brief 草稿"));
    await flush();
    last("/api/generate/brief").resolve({ task_id: "t-a", brief: { recommended_hook: "A 的钩子" }, meta: { balance: 3 } });
    await flush();
    last("/api/tasks/t-a").resolve({ status: "brief_done", brief: { recommended_hook: "A 的钩子" } });
    await showGallery();
    last("/api/me/tasks").resolve({ tasks: [{ id: "w-a", valueProp: "A 的作品", market: "cn", duration: 15 }] });
    await flush();
    await showHome();
    const reading = last("/api/tasks/t-a"); // read again each time the workspace shows
    fireEvent.click(screen.getByText("兑换码"));
    expect(screen.queryByRole("dialog")).not.toBeNull();

    await signOut();
    expect(reading.aborted).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    for (const mark of ["A 的卖点文字", "A 的钩子", "A 的作品"]) expect(page()).not.toContain(mark);

    await signIn("A");
    expect(page()).toContain("A 的卖点文字");
    expect(page()).toContain("A 的钩子");
    expect(screen.queryByRole("dialog")).toBeNull();
    const listReads = requests.filter((r) => r.path === "/api/me/tasks").length;
    await showGallery();
    expect(page()).toContain("A 的作品");
    expect(requests.filter((r) => r.path === "/api/me/tasks")).toHaveLength(listReads); // from the cache

    await signOut();
    await signIn("B");
    expect(page()).toContain("剩余 5.0 AI 点");
    expect(page()).toContain("⏳ 加载作品中…");
    expect(last("/api/me/tasks").token).toMatch(/^tok-B-/);
    await showHome();
    for (const mark of ["A 的卖点文字", "A 的钩子", "A 的作品", "a.png"]) expect(page()).not.toContain(mark);
    expect(document.querySelector('img[alt="预览"]')).toBeNull();
    const { taskId, brief, productImageUrl, valueProp } = useDraftStore.getState();
    expect([taskId, brief, productImageUrl, valueProp]).toEqual([null, null, "", ""]);
    expect(client.getQueryData(["task", "t-a"])).toBeUndefined();
  });

  it("signing in is done only once the session is stored", async () => {
    let stored!: () => void;
    protectAnswer = () => new Promise<void>((r) => (stored = r));
    fireEvent.input(screen.getByLabelText("激活码"), { target: { value: "ABCD-EFGH-JKMN" } });
    fireEvent.submit(screen.getByLabelText("激活码").closest("form")!);
    await flush();
    last("/api/auth/activate").resolve({ token: "tok-slow", user: users.A });
    await flush();
    expect(screen.getByRole("button", { name: "激活中…" })).toBeTruthy();
    const record = () => JSON.parse(localStorage.getItem("tavrilon-auth") ?? "null") as { state: object } | null;
    expect(record()?.state ?? {}).not.toMatchObject({ isLoggedIn: true });
    expect(useAuthStore.getState().isLoggedIn).toBe(false);

    stored();
    await flush();
    expect(record()!.state).toMatchObject({
      token: "v1:tok-slow",
      isLoggedIn: true,
    });
    expect(balance()).toBe("剩余 3.0 AI 点");
  });
});
