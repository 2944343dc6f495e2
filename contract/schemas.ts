// Checks of the answers the interface reads, one schema per answer type.
// Each asks only for what the interface relies on and lets every other
// member through unchanged; where the interface copes without a member, the
// member may be missing or null. The types beside them in api.ts and
// records.ts are what the service sends, and must pass these checks.
import * as v from 'valibot';
import type {
  ActivateResponse,
  DownloadResponse,
  GenerateBriefResponse,
  MeResponse,
  RedeemResponse,
  TaskResponse,
  UploadImageResponse,
  WorksResponse,
} from './api.ts';
import type { VideoBrief } from './records.ts';

const text = v.string();
const someText = v.pipe(v.string(), v.nonEmpty());
const amount = v.pipe(v.number(), v.finite());
const maybe = <S extends v.GenericSchema>(schema: S) => v.nullish(schema);
/** A task id as the service gave it: text or a number, passed on unchanged. */
const taskId = v.union([someText, amount]);
const brief = v.looseObject({}) as v.GenericSchema<VideoBrief>;

export const userProfileSchema = v.looseObject({
  aiPoints: amount,
  nickname: maybe(text),
  id: maybe(v.union([text, amount])),
});

export const activateResponseSchema = v.looseObject({ token: someText, user: userProfileSchema });
export const meResponseSchema = userProfileSchema;
export const redeemResponseSchema = v.looseObject({ points_added: amount, balance: amount });
export const uploadImageResponseSchema = v.looseObject({ key: someText });
export const generateBriefResponseSchema = v.looseObject({
  task_id: taskId,
  brief,
  meta: v.looseObject({ balance: amount }),
});

/**
 * A task record. Its status is any text (an unknown one is shown as such),
 * and its brief is whatever JSON the user last saved, so neither is narrowed.
 */
export const taskResponseSchema = v.looseObject({
  status: text,
  brief: v.optional(v.unknown()),
  firstFrameUrl: maybe(text),
  firstFrameAiPoints: maybe(amount),
  finalVideoUrl: maybe(text),
  aiPointsUsed: maybe(amount),
  errorMessage: maybe(text),
});

/** Without a usable link (none, or not text) the caller says so in its own words. */
export const downloadResponseSchema = maybe(v.looseObject({ download_url: v.optional(v.unknown()) }));

export const workItemSchema = v.looseObject({
  id: taskId,
  thumbnailUrl: maybe(text),
  valueProp: text,
  market: text,
  duration: amount,
  completedAt: maybe(text),
});
/** An answer without `tasks`, or without a body, lists no work. */
export const worksResponseSchema = maybe(v.looseObject({ tasks: maybe(v.array(workItemSchema)) }));

export type UserProfileAnswer = v.InferOutput<typeof userProfileSchema>;
export type ActivateAnswer = v.InferOutput<typeof activateResponseSchema>;
export type RedeemAnswer = v.InferOutput<typeof redeemResponseSchema>;
export type UploadImageAnswer = v.InferOutput<typeof uploadImageResponseSchema>;
export type GenerateBriefAnswer = v.InferOutput<typeof generateBriefResponseSchema>;
export type TaskAnswer = v.InferOutput<typeof taskResponseSchema>;
export type DownloadAnswer = v.InferOutput<typeof downloadResponseSchema>;
export type WorkItemAnswer = v.InferOutput<typeof workItemSchema>;
export type WorksAnswer = v.InferOutput<typeof worksResponseSchema>;

export type AnswerSchema<T> = v.GenericSchema<unknown, T>;

export type AnswerCheck<T> = { ok: true; value: T } | { ok: false; problem: string };

/**
 * Checks an answer. The value handed back is the answer itself, member order
 * and unknown members as received; `problem` names what was wrong, for the
 * developer console.
 */
export function checkAnswer<T>(schema: AnswerSchema<T>, answer: unknown): AnswerCheck<T> {
  const result = v.safeParse(schema, answer);
  if (result.success) return { ok: true, value: answer as T };
  return {
    ok: false,
    problem: result.issues
      .map((issue) => `${v.getDotPath(issue) ?? '(answer)'}: ${issue.message}`)
      .join('; '),
  };
}

// What the service sends must pass the checks: a change on either side that
// breaks this stops the build.
// (An interface has no index signature, so only the named members compare.)
type Named<T> = { [K in keyof T as string extends K ? never : K]: T[K] };
type Passes<Sent, S extends v.GenericSchema> = Sent extends Named<v.InferInput<S>> ? true : never;
export const serviceAnswersPass: [
  Passes<ActivateResponse, typeof activateResponseSchema>,
  Passes<MeResponse, typeof meResponseSchema>,
  Passes<RedeemResponse, typeof redeemResponseSchema>,
  Passes<UploadImageResponse, typeof uploadImageResponseSchema>,
  Passes<GenerateBriefResponse, typeof generateBriefResponseSchema>,
  Passes<TaskResponse, typeof taskResponseSchema>,
  Passes<DownloadResponse, typeof downloadResponseSchema>,
  Passes<WorksResponse, typeof worksResponseSchema>,
] = [true, true, true, true, true, true, true, true];
