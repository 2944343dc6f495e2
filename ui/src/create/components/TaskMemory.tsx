import { useQueries, useQueryClient } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useRef, useSyncExternalStore } from "react";
import type { TaskRecord } from "@contract";
import { showNotification } from "../../bridge/index.ts";
import { useAuthStore } from "../../session/index.ts";
import { holdProductsOfSignedIn } from "../accountProducts.ts";
import { getTask, isMissingTask, POLL_INTERVAL_MS, taskKey } from "../api/getTask.ts";
import { useDraftStore, type TaskId } from "../draftStore.ts";
import { isTerminal } from "../model.ts";
import {
  accountOf,
  findUnfinished,
  forgetTask,
  holdListOf,
  rememberTask,
  useUnfinishedTasks,
  type UnfinishedTask,
} from "../unfinishedTasks.ts";
import { HIDDEN_POLL_INTERVAL_MS, ProductWatch } from "./ProductWatch.tsx";

export { HIDDEN_POLL_INTERVAL_MS };

const NONE: UnfinishedTask[] = [];
const sameId = (a: TaskId | null, b: TaskId) => a !== null && String(a) === String(b);
const working = (status: string | undefined) => status === "frame_generating" || status === "video_generating";
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

/** The unfinished tasks of the signed-in account; nothing of another account, ever. */
export function useUnfinishedList(): UnfinishedTask[] {
  const account = useAuthStore((s) => accountOf(s.user));
  return useUnfinishedTasks((s) => (account !== null && s.account === account ? s.tasks : NONE));
}

function subscribeVisibility(onChange: () => void) {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}
const hiddenNow = () => document.visibilityState === "hidden";

/** Whether the user is looking at the window: then nothing is announced. */
function windowInUse(): boolean {
  return document.visibilityState === "visible" && document.hasFocus();
}

// What a step that ended while the user looked elsewhere is announced as.
function news(record: TaskRecord, before: string): { title: string; line: string } | null {
  if (before === "frame_generating" && record.status === "frame_done" && nonEmpty(record.firstFrameUrl))
    return { title: "首帧已生成", line: "点击查看并审核首帧" };
  if (before === "video_generating" && record.status === "done" && nonEmpty(record.finalVideoUrl))
    return { title: "视频生成完成", line: "点击查看并下载视频" };
  if (working(before) && record.status === "failed")
    return { title: "任务失败", line: nonEmpty(record.errorMessage) ? record.errorMessage : "任务失败" };
  return null;
}

interface TaskMemoryProps {
  /** Whether the home view is shown, whose workspace follows the draft's task itself. */
  homeShown: boolean;
  /** Shows a task in the workspace (a click on its notification). */
  onOpen: (id: TaskId) => void;
}

/**
 * Remembers, per account and on this machine, the tasks the account started
 * or opened until they end or the service no longer knows them; reads each
 * once when the list is loaded, keeps reading those the service works on
 * while no workspace does, and announces a finished step on the desktop when
 * the window is not in use.
 */
export function TaskMemory({ homeShown, onOpen }: TaskMemoryProps) {
  const queryClient = useQueryClient();
  const followed = useDraftStore((s) => (homeShown ? s.taskId : null));
  const tasks = useUnfinishedList();
  const hidden = useSyncExternalStore(subscribeVisibility, hiddenNow);
  const open = useRef(onOpen);
  useEffect(() => {
    open.current = onOpen;
  });

  // At once on every sign-in and sign-out, before anything reads the list.
  useEffect(() => {
    holdListOf(accountOf(useAuthStore.getState().user));
    return useAuthStore.subscribe((s) => holdListOf(accountOf(s.user)));
  }, []);
  // The account's products before the first paint, so a start shows them at once.
  useLayoutEffect(() => {
    holdProductsOfSignedIn();
    return useAuthStore.subscribe(holdProductsOfSignedIn);
  }, []);

  // Started (a new brief, for whichever product asked) or opened again: the
  // most recent one.
  useEffect(
    () =>
      useDraftStore.subscribe((draft, before) => {
        if (draft.products !== before.products) {
          const old = new Map(before.products.map((p) => [p.id, p]));
          for (const p of draft.products) {
            const was = old.get(p.id);
            if (p === was || p.taskId === null || p.brief === null || p.taskOpened) continue;
            if (was && was.taskId !== null && String(was.taskId) === String(p.taskId)) continue;
            rememberTask(p.taskId, { valueProp: p.valueProp, status: "brief_done" }, true);
          }
        }
        if (draft.taskId === null || draft.taskId === before.taskId) return;
        // A task opened, or shown again with its product, is the most recent one.
        if (draft.brief === null || draft.taskOpened || draft.productId !== before.productId) {
          const known = findUnfinished(draft.taskId);
          if (known) rememberTask(draft.taskId, { status: known.status }, true);
        }
      }),
    [],
  );

  // Every read of a task, by any view, moves its entry on.
  useEffect(() => {
    const lastStatus = new Map<string, string>();
    return queryClient.getQueryCache().subscribe((event) => {
      if (event.type !== "updated") return;
      const [kind, id] = event.query.queryKey as [unknown, TaskId | undefined];
      if (kind !== "task" || id === undefined || id === "") return;
      const known = findUnfinished(id);
      const current = useDraftStore.getState().taskId;
      if (!known && !sameId(current, id)) return; // not one of this account's
      if (event.action.type === "error") {
        if (isMissingTask(event.action.error)) forgetTask(id);
        return;
      }
      if (event.action.type !== "success") return;
      const record = event.query.state.data as TaskRecord | undefined;
      if (!record || typeof record.status !== "string") return;
      const before = lastStatus.get(String(id)) ?? known?.status;
      lastStatus.set(String(id), record.status);
      if (before !== undefined && before !== record.status) {
        const what = news(record, before);
        if (what && !windowInUse()) announce(id, record, what);
      }
      if (isTerminal(record)) forgetTask(id);
      else rememberTask(id, { valueProp: nonEmpty(record.valueProp) ? record.valueProp : undefined, status: record.status }, false);
    });

    function announce(id: TaskId, record: TaskRecord, what: { title: string; line: string }) {
      const valueProp = nonEmpty(record.valueProp) ? record.valueProp : (findUnfinished(id)?.valueProp ?? "");
      const forAccount = useUnfinishedTasks.getState().account;
      void showNotification(
        { tag: `task-${String(id)}`, title: what.title, body: valueProp ? `${valueProp}\n${what.line}` : what.line },
        () => {
          if (accountOf(useAuthStore.getState().user) === forAccount) open.current(id);
        },
      ).catch((failure: unknown) => console.warn("[notification] not shown:", failure));
    }
  }, [queryClient]);

  // One read of each remembered task when it is loaded; the ones the service
  // works on are read on while no workspace reads them, slowly when hidden.
  useQueries({
    queries: tasks.map((task) => {
      const polled = working(task.status) && (hidden || !sameId(followed, task.id));
      return {
        queryKey: taskKey(task.id),
        queryFn: ({ signal }: { signal: AbortSignal }) => getTask(task.id, signal),
        staleTime: 30_000,
        retry: (failures: number, failure: unknown) => failures < 1 && !isMissingTask(failure),
        refetchInterval: polled ? (hidden ? HIDDEN_POLL_INTERVAL_MS : POLL_INTERVAL_MS) : (false as const),
        refetchIntervalInBackground: true,
      };
    }),
  });
  return <ProductWatch homeShown={homeShown} />;
}
