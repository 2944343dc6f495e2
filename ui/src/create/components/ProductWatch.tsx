import { useQueries, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { TaskRecord } from "@contract";
import { getTask, isMissingTask, POLL_INTERVAL_MS, taskKey } from "../api/getTask.ts";
import { sawTask, sameTask, useDraftStore, type TaskId, type TaskSeen } from "../draftStore.ts";
import { isAwaitingUser, isTerminal } from "../model.ts";
import { useAuthStore } from "../../session/index.ts";
import { accountOf, findUnfinished, useUnfinishedTasks } from "../unfinishedTasks.ts";

/** While the window is hidden a product's task is still read, this much more slowly. */
export const HIDDEN_POLL_INTERVAL_MS = 15_000;

/** A status the service works on: any but those that wait on the user or have ended. */
export const isWorking = (status: string | undefined): boolean =>
  status !== undefined && !isTerminal({ status }) && !isAwaitingUser({ status });

/** What is known of a task after reading `record`; the same value when nothing changed. */
export function nextSeen(
  before: TaskSeen | null,
  record: { status: string; aiPointsUsed?: unknown; errorMessage?: unknown },
): TaskSeen {
  const used = typeof record.aiPointsUsed === "number" ? record.aiPointsUsed : undefined;
  const errorMessage = typeof record.errorMessage === "string" && record.errorMessage !== "" ? record.errorMessage : undefined;
  let usedBefore = before?.usedBefore;
  // A step the user asked for starts from what the task had used while it
  // waited on the user; a task that waits again has nothing of it pending.
  if (isAwaitingUser(record)) usedBefore = undefined;
  else if (isWorking(record.status) && before && !isWorking(before.status)) usedBefore = before.used;
  const next: TaskSeen = { status: record.status };
  if (errorMessage !== undefined) next.errorMessage = errorMessage;
  if (used !== undefined) next.used = used;
  if (usedBefore !== undefined) next.usedBefore = usedBefore;
  const same =
    before !== null &&
    before.status === next.status &&
    before.errorMessage === next.errorMessage &&
    before.used === next.used &&
    before.usedBefore === next.usedBefore;
  return same ? before : next;
}

/** Whether the credits of a failed or cancelled task's last step came back; none when that cannot be told. */
export function pointsCameBack(seen: TaskSeen | null | undefined): boolean | null {
  if (!seen || (seen.status !== "failed" && seen.status !== "cancelled")) return null;
  if (seen.usedBefore === undefined || seen.used === undefined) return null;
  return seen.used <= seen.usedBefore;
}

function subscribeVisibility(onChange: () => void) {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}
const hiddenNow = () => document.visibilityState === "hidden";

/**
 * Keeps each product's task state as the service last told it, from every
 * read of the task by any view; and reads the tasks of products out of view
 * while the service works on them, at the pace of the unfinished tasks
 * (those the unfinished list holds are read there already). A task whose
 * state is not known yet is read once.
 */
export function ProductWatch({ homeShown }: { homeShown: boolean }) {
  const queryClient = useQueryClient();
  const products = useDraftStore((s) => s.products);
  const shownTask = useDraftStore((s) => (homeShown ? s.taskId : null));
  const unfinished = useUnfinishedTasks((s) => s.tasks);
  // Nothing is read signed out; and nothing before the unfinished list of
  // the account is held, so that a task it reads is not read here as well.
  const account = useAuthStore((s) => (s.user ? accountOf(s.user) : undefined));
  const ready = useUnfinishedTasks((s) => account !== undefined && s.account === account);
  const hidden = useSyncExternalStore(subscribeVisibility, hiddenNow);

  useEffect(
    () =>
      queryClient.getQueryCache().subscribe((event) => {
        if (event.type !== "updated" || event.action.type !== "success") return;
        const [kind, id] = event.query.queryKey as [unknown, TaskId | undefined];
        if (kind !== "task" || id === undefined || id === "") return;
        const record = event.query.state.data as TaskRecord | undefined;
        if (!record || typeof record.status !== "string") return;
        sawTask(id, (before) => nextSeen(before, record));
      }),
    [queryClient],
  );

  const watched = useMemo(
    () =>
      (ready ? products : []).flatMap((p) => {
        const id = p.taskId;
        if (id === null || (p.seen !== null && !isWorking(p.seen.status))) return [];
        if (unfinished.length > 0 && findUnfinished(id)) return [];
        return [{ id, working: p.seen !== null }];
      }),
    [products, unfinished, ready],
  );

  useQueries({
    queries: watched.map(({ id, working }) => {
      const polled = working && (hidden || !sameTask(shownTask, id));
      return {
        queryKey: taskKey(id),
        queryFn: ({ signal }: { signal: AbortSignal }) => getTask(id, signal),
        staleTime: 30_000,
        retry: (failures: number, failure: unknown) => failures < 1 && !isMissingTask(failure),
        refetchInterval: polled ? (hidden ? HIDDEN_POLL_INTERVAL_MS : POLL_INTERVAL_MS) : (false as const),
        refetchIntervalInBackground: true,
      };
    }),
  });
  return null;
}
