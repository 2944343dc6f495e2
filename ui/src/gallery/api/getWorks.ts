import { queryOptions, useQuery, useQueryClient } from "@tanstack/react-query";
import { checkAnswer, workItemSchema } from "@contract";
import { MalformedAnswer } from "../../api/answers.ts";
import { serviceClient } from "../../api/serviceClient.ts";
import type { TaskId } from "../../create/index.ts";

export const worksKey = ["me-tasks"] as const;

/** A finished work as the gallery shows it; a member the service sent malformed is left empty. */
export interface Work {
  id: TaskId;
  thumbnailUrl?: string | null;
  valueProp: string;
  /** Shown as "国内" for `cn` and "海外" for anything else, none included. */
  market: unknown;
  duration: number | null;
  completedAt?: string | null;
}

export interface WorksList {
  works: Work[];
  /** Works left out: without a usable id there is nothing to open. */
  leftOut: number;
}

function malformed(problem: string): MalformedAnswer {
  console.warn("The service's answer does not have the expected form:", problem);
  return new MalformedAnswer(problem);
}

const text = (value: unknown) => (typeof value === "string" ? value : undefined);

/** What can be shown of a work that lacks a member or has one in another type; none without an id. */
function salvage(item: unknown): Work | null {
  if (item === null || typeof item !== "object" || Array.isArray(item)) return null;
  const w = item as Record<string, unknown>;
  const id = w.id;
  const usableId = (typeof id === "string" && id !== "") || (typeof id === "number" && Number.isFinite(id));
  if (!usableId) return null;
  return {
    id: id as TaskId,
    thumbnailUrl: text(w.thumbnailUrl),
    valueProp: text(w.valueProp) ?? "",
    market: text(w.market) ?? null,
    duration: typeof w.duration === "number" && Number.isFinite(w.duration) ? w.duration : null,
    completedAt: text(w.completedAt),
  };
}

/**
 * The user's finished works; an answer without a list counts as none. One
 * malformed work does not hide the others: it shows with what it has, or is
 * counted as left out.
 */
export async function getWorks(): Promise<WorksList> {
  const answer = await serviceClient.get<unknown>("/api/me/tasks");
  if (answer === null || answer === undefined) return { works: [], leftOut: 0 };
  if (typeof answer !== "object" || Array.isArray(answer)) throw malformed("(answer): not an object");
  const tasks = (answer as { tasks?: unknown }).tasks;
  if (tasks === null || tasks === undefined) return { works: [], leftOut: 0 };
  if (!Array.isArray(tasks)) throw malformed("tasks: not a list");
  const list: WorksList = { works: [], leftOut: 0 };
  tasks.forEach((item: unknown, i) => {
    const checked = checkAnswer(workItemSchema, item);
    if (checked.ok) {
      list.works.push(checked.value);
      return;
    }
    console.warn("The service's answer does not have the expected form:", `tasks.${i}: ${checked.problem}`);
    const work = salvage(item);
    if (work) list.works.push(work);
    else list.leftOut += 1;
  });
  return list;
}

export const worksQueryOptions = () => queryOptions({ queryKey: worksKey, queryFn: getWorks });

// The failure of the last read of each list. A new read of a list that
// never arrived starts out as loading; the failure stays shown until it ends.
const lastFailure = new WeakMap<object, { error: unknown }>();

/** The list, and the failure to show instead of it (if any). */
export function useWorks(): { list: WorksList | undefined; failure: { error: unknown } | undefined } {
  const client = useQueryClient();
  const works = useQuery(worksQueryOptions());
  const entry = client.getQueryCache().find({ queryKey: worksKey, exact: true });
  if (works.isError && entry) lastFailure.set(entry, { error: works.error });
  const failure = works.isError
    ? { error: works.error }
    : works.data === undefined && entry
      ? lastFailure.get(entry)
      : undefined;
  return { list: works.data, failure };
}
