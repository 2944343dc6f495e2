import { queryOptions, useQuery, type QueryClient } from "@tanstack/react-query";
import type { TaskRecord, TaskStatus } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";
import type { TaskId } from "../draftStore.ts";
import { isAwaitingUser, isTerminal } from "../model.ts";

export const POLL_INTERVAL_MS = 3000;

export const taskKey = (id: TaskId) => ["task", id] as const;

/** The service's path of a task, and of what hangs below it. */
export const taskPath = (id: TaskId) => `/api/tasks/${encodeURIComponent(String(id))}`;

export function getTask(id: TaskId): Promise<TaskRecord> {
  return serviceClient.get<TaskRecord>(taskPath(id));
}

/**
 * The current task's record, kept current: read on show, then every 3 s
 * while the service works on it (ticks are skipped while the window is
 * hidden), not at all while it waits for the user or has ended.
 */
export function taskQueryOptions(id: TaskId | null) {
  return queryOptions({
    queryKey: taskKey(id ?? ""),
    queryFn: () => getTask(id!),
    enabled: id !== null,
    staleTime: 0,
    refetchInterval: (query) => {
      const record = query.state.data;
      return isTerminal(record) || isAwaitingUser(record) ? false : POLL_INTERVAL_MS;
    },
    refetchIntervalInBackground: false,
  });
}

export function useWatchTask(id: TaskId | null): TaskRecord | undefined {
  const { data } = useQuery(taskQueryOptions(id));
  return id === null ? undefined : data;
}

/**
 * After a request that moved the task: the new status shows at once, and the
 * record is read again, replacing any read in flight so an older answer
 * cannot bring the former status back.
 */
export function applyTaskStatus(client: QueryClient, id: TaskId, status: TaskStatus): void {
  client.setQueryData<TaskRecord>(taskKey(id), (old) => (old ? { ...old, status } : undefined));
  void client.invalidateQueries({ queryKey: taskKey(id), exact: true }, { cancelRefetch: true });
}
