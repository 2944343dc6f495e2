// Request bodies and answers of the service API. Member names are the
// service's own: snake case in bodies and answers.
import type { MarketOption, TaskRecord, TaskStatus, UserProfile, VideoBrief, WorkItem } from './records.ts';

/** Body of every failed answer; the user sees `message`, else `error`. */
export interface ErrorBody {
  message?: string;
  error?: string;
}

/** POST /api/auth/activate */
export interface ActivateRequest {
  code: string;
}
export interface ActivateResponse {
  token: string;
  user: UserProfile;
}

/** GET /api/me */
export type MeResponse = UserProfile;

/** POST /api/me/redeem */
export interface RedeemRequest {
  code: string;
}
export interface RedeemResponse {
  points_added: number;
  balance: number;
}

/** POST /api/upload/image (multipart, one part `file`) */
export interface UploadImageResponse {
  key: string;
}

/** POST /api/generate/brief */
export interface GenerateBriefRequest {
  /** An upload `key`. */
  product_image_url: string;
  value_prop: string;
  duration: number;
  market: MarketOption;
}
export interface GenerateBriefResponse {
  task_id: string;
  brief: VideoBrief;
  meta: { balance: number };
}

/** GET /api/tasks/{id} */
export type TaskResponse = TaskRecord;

/** PATCH /api/generate/brief/{id} */
export interface SaveBriefRequest {
  brief: unknown;
}
export interface SaveBriefResponse {
  ok: true;
}

/** POST /api/generate/brief/{id}/frame | reset | video (sent without a body) */
export interface TaskStepResponse {
  task_id: string;
  status: TaskStatus;
  meta: { balance: number };
}

/** GET /api/tasks/{id}/download */
export interface DownloadResponse {
  download_url: string;
}

/** GET /api/me/tasks */
export interface WorksResponse {
  tasks: WorkItem[];
}
