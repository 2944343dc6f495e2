import { create } from "zustand";
import type { TaskId } from "./draftStore.ts";

/** A task this account started or opened on this machine and that has not ended. */
export interface UnfinishedTask {
  id: TaskId;
  valueProp: string;
  status: string;
  /** When it was last started, opened or seen moving on (ms since the epoch). */
  seenAt: number;
}

interface UnfinishedState {
  /** The account the list belongs to; none while signed out or without a user id. */
  account: string | null;
  /** Most recent first. */
  tasks: UnfinishedTask[];
}

export const UNFINISHED_KEY_PREFIX = "tavrilon-unfinished:";
const KEEP = 20;

export const useUnfinishedTasks = create<UnfinishedState>()(() => ({ account: null, tasks: [] }));

const sameId = (a: TaskId, b: TaskId) => String(a) === String(b);

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The account a user record names; none without a user id, so nothing is remembered then. */
export function accountOf(user: { id?: unknown } | null | undefined): string | null {
  return typeof user?.id === "string" && user.id !== "" ? user.id : null;
}

function isEntry(value: unknown): value is UnfinishedTask {
  if (value === null || typeof value !== "object") return false;
  const e = value as Record<string, unknown>;
  return (
    (typeof e.id === "string" || typeof e.id === "number") &&
    typeof e.valueProp === "string" &&
    typeof e.status === "string" &&
    typeof e.seenAt === "number"
  );
}

function load(account: string): UnfinishedTask[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(UNFINISHED_KEY_PREFIX + account) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter(isEntry).slice(0, KEEP) : [];
  } catch {
    return [];
  }
}

function save(account: string, tasks: UnfinishedTask[]) {
  try {
    const store = storage();
    if (tasks.length === 0) store?.removeItem(UNFINISHED_KEY_PREFIX + account);
    else store?.setItem(UNFINISHED_KEY_PREFIX + account, JSON.stringify(tasks));
  } catch {
    // A full or missing web storage only costs the list at the next start.
  }
}

function change(next: (tasks: UnfinishedTask[]) => UnfinishedTask[]) {
  const { account, tasks } = useUnfinishedTasks.getState();
  if (account === null) return;
  const changed = next(tasks);
  if (changed === tasks) return;
  useUnfinishedTasks.setState({ tasks: changed });
  save(account, changed);
}

/** Holds the list of this account (none: nobody's); another account's list leaves memory. */
export function holdListOf(account: string | null): void {
  if (useUnfinishedTasks.getState().account === account) return;
  useUnfinishedTasks.setState({ account, tasks: account === null ? [] : load(account) });
}

export function findUnfinished(id: TaskId): UnfinishedTask | undefined {
  return useUnfinishedTasks.getState().tasks.find((t) => sameId(t.id, id));
}

/**
 * Keeps a task in the list with what is known of it now. `touch` makes it
 * the most recent one (started or opened); otherwise it keeps its place.
 */
export function rememberTask(id: TaskId, known: { valueProp?: string; status: string }, touch: boolean): void {
  change((tasks) => {
    const old = tasks.find((t) => sameId(t.id, id));
    const entry: UnfinishedTask = {
      id,
      valueProp: known.valueProp ?? old?.valueProp ?? "",
      status: known.status,
      seenAt: touch || !old ? Date.now() : old.seenAt,
    };
    if (old && !touch && old.valueProp === entry.valueProp && old.status === entry.status) return tasks;
    const others = tasks.filter((t) => !sameId(t.id, id));
    return touch || !old
      ? [entry, ...others].slice(0, KEEP)
      : tasks.map((t) => (sameId(t.id, id) ? entry : t));
  });
}

export function forgetTask(id: TaskId): void {
  change((tasks) => (tasks.some((t) => sameId(t.id, id)) ? tasks.filter((t) => !sameId(t.id, id)) : tasks));
}

/** One line for where a task stands. */
export function statusLine(status: string): string {
  switch (status) {
    case "brief_done":
      return "Brief 草稿待审核";
    case "frame_generating":
      return "首帧生成中…";
    case "frame_done":
      return "首帧已生成, 待审核";
    case "video_generating":
      return "视频生成中…";
    default:
      return `状态: ${status}`;
  }
}
