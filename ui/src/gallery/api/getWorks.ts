import { queryOptions, useQuery } from "@tanstack/react-query";
import { worksResponseSchema, type WorkItemAnswer } from "@contract";
import { checked } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";

export const worksKey = ["me-tasks"] as const;

/** The user's finished works; an answer without a list counts as none. */
export async function getWorks(): Promise<WorkItemAnswer[]> {
  return checked(worksResponseSchema)(await serviceClient.get("/api/me/tasks"))?.tasks ?? [];
}

export const worksQueryOptions = () => queryOptions({ queryKey: worksKey, queryFn: getWorks });

export const useWorks = () => useQuery(worksQueryOptions());
