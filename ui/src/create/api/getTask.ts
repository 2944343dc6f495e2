import { queryOptions, useQuery, type QueryClient } from "@tanstack/react-query";
import { taskResponseSchema, type TaskAnswer, type TaskStatus } from "@contract";
import { checked } from "../../api/answers.ts";
import { statusOf } from "../../api/errorText.ts";
import { serviceClient } from "../../api/serviceClient.ts";
import { dropMissingTask, type TaskId } from "../draftStore.ts";
import { isAwaitingUser, isTerminal } from "../model.ts";

export const POLL_INTERVAL_MS = 3000;

export const taskKey = (id: TaskId) => ["task", id] as const;

/** The service's path of a task, and of what hangs below it. */
export const taskPath = (id: TaskId) => `/api/tasks/${encodeURIComponent(String(id))}`;

/** A task the service does not know (deleted, or another account's). */
export const isMissingTask = (failure: unknown) => statusOf(failure) === 404;

/**
 * Reads a task's record. When the service does not know the task and it is
 * the draft's, the draft goes back to the upload step and says why.
 */
export function getTask(id: TaskId, signal?: AbortSignal): Promise<TaskAnswer> {
  return serviceClient.get(taskPath(id), { signal }).then(checked(taskResponseSchema), (failure: unknown) => {
    if (isMissingTask(failure)) dropMissingTask(id);
    throw failure;
  });
}

/**
 * The current task's record, kept current: read on show, then every 3 s
 * while the service works on it (ticks are skipped while the window is
 * hidden), not at all while it waits for the user or has ended.
 */
export function taskQueryOptions(id: TaskId | null) {
  return queryOptions({
    queryKey: taskKey(id ?? ""),
    queryFn: ({ signal }) => getTask(id!, signal),
    enabled: id !== null,
    staleTime: 0,
    // A task that is not there will not turn up by asking again.
    retry: (failures, failure) => failures < 1 && !isMissingTask(failure),
    refetchInterval: (query) => {
      const record = query.state.data;
      if (isMissingTask(query.state.error)) return false;
      return isTerminal(record) || isAwaitingUser(record) ? false : POLL_INTERVAL_MS;
    },
    refetchIntervalInBackground: false,
  });
}

export function useWatchTask(id: TaskId | null): TaskAnswer | undefined {
  const { data } = useQuery(taskQueryOptions(id));
  return id === null ? undefined : data;
}

/**
 * After a request that moved the task: the new status shows at once, and the
 * record is read again, replacing any read in flight so an older answer
 * cannot bring the former status back.
 */
export function applyTaskStatus(client: QueryClient, id: TaskId, status: TaskStatus): void {
  client.setQueryData<TaskAnswer>(taskKey(id), (old) => (old ? { ...old, status } : undefined));
  void client.invalidateQueries({ queryKey: taskKey(id), exact: true }, { cancelRefetch: true });
}
