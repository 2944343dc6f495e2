import { queryOptions, useQuery } from "@tanstack/react-query";
import type { WorkItem, WorksResponse } from "@contract";
import { serviceClient } from "../../api/serviceClient.ts";

export const worksKey = ["me-tasks"] as const;

/** The user's finished works; an answer without a list counts as none. */
export async function getWorks(): Promise<WorkItem[]> {
  return (await serviceClient.get<Partial<WorksResponse>>("/api/me/tasks"))?.tasks ?? [];
}

export const worksQueryOptions = () => queryOptions({ queryKey: worksKey, queryFn: getWorks });

export const useWorks = () => useQuery(worksQueryOptions());
