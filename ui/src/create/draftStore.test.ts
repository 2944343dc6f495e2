import { describe, expect, it } from "vitest";
import { createDraftStore } from "./draftStore.ts";
import { isAwaitingUser, isTerminal, voiceName } from "./model.ts";
import type { TaskRecord } from "@contract";

describe("DraftStore", () => {
  it("patches nothing without a brief", () => {
    const store = createDraftStore();
    const before = store.getState();
    store.getState().patchBrief({ recommended_hook: "x" });
    store.getState().patchKlingParams({ sound: "on" });
    store.getState().patchProductAnalysis({ category: "x" });
    store.getState().patchVirtualCreator({ age: 3 });
    expect(store.getState()).toBe(before);
  });

  it("makes a new brief value on every change and creates a missing section", () => {
    const store = createDraftStore();
    const brief = { recommended_hook: "hi", product_analysis: { category: "美妆", keep: 1 } };
    store.getState().setBrief(brief);
    store.getState().patchKlingParams({ sound: "on" });
    const patched = store.getState().brief!;
    expect(patched).not.toBe(brief);
    expect(patched.kling_params).toEqual({ sound: "on" });
    store.getState().patchProductAnalysis({ category: "食品" });
    expect(store.getState().brief!.product_analysis).toEqual({ category: "食品", keep: 1 });
    expect(brief.product_analysis.category).toBe("美妆"); // never changed in place
    store.getState().reset();
    expect(store.getState()).toMatchObject({ brief: null, taskId: null, market: "cn", duration: 15 });
  });
});

describe("task model", () => {
  const record = (status: string) => ({ status, brief: {} }) as unknown as TaskRecord;
  it.each([
    [undefined, false, false],
    ["brief_done", false, true],
    ["frame_generating", false, false],
    ["frame_done", false, true],
    ["video_generating", false, false],
    ["done", true, false],
    ["failed", true, false],
    ["cancelled", true, false],
    ["paused", false, false],
  ])("%s: terminal %s, awaiting the user %s", (status, terminal, awaiting) => {
    const r = status === undefined ? undefined : record(status);
    expect(isTerminal(r)).toBe(terminal);
    expect(isAwaitingUser(r)).toBe(awaiting);
  });

  it("names voices from the catalog, unknown ids as themselves", () => {
    expect(voiceName("uk_man2")).toBe("UK Man");
    expect(voiceName("nobody-v9")).toBe("nobody-v9");
  });
});
