// Records, request bodies and answers of the service API, shared by the
// interface and the local service so the two cannot drift apart.
// Pure types and small constants only: this file imports nothing.
//
// Member names are the service's own: snake case in request and answer
// bodies, camel case inside the user, task and work records.

// ---------------------------------------------------------------- markets

export type MarketOption = 'cn' | 'overseas';

/** The target markets in the order they are offered; `cn` is the default. */
export const MARKET_OPTIONS: readonly MarketOption[] = ['cn', 'overseas'];

// ---------------------------------------------------------------- accounts

/** "TAVRILON-" + three groups of four code symbols joined by "-". */
export const ACCOUNT_CODE_PREFIX = 'TAVRILON-';
export const ACCOUNT_CODE_LENGTH = 23;
/** Digits 2-9 and the capitals A-Z without I and O: 32 symbols. */
export const CODE_SYMBOLS = '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';

/**
 * The user record as the service sends it. The interface reads `nickname`
 * and `aiPoints` and keeps every other member as received.
 */
export interface UserProfile {
  /** The credit balance ("AI 点"); not necessarily whole. */
  aiPoints: number;
  nickname?: string;
  id?: string;
  createdAt?: string;
  [member: string]: unknown;
}

// ---------------------------------------------------------------- voices

export interface VoiceEntry {
  voice_id: string;
  name: string;
  gender: 'female' | 'male';
  language: 'zh' | 'en';
}

/** The built-in narration voices, in display order. */
export const VOICE_CATALOG: readonly VoiceEntry[] = [
  { voice_id: '829824295735410756', name: '钓系女友', gender: 'female', language: 'zh' },
  { voice_id: '829826751244537879', name: '温柔女声', gender: 'female', language: 'zh' },
  { voice_id: '829826792415842333', name: '播报男声', gender: 'male', language: 'zh' },
  { voice_id: '829826834144964676', name: '盐系少年', gender: 'male', language: 'zh' },
  { voice_id: '829826884271091753', name: '撒娇女友', gender: 'female', language: 'zh' },
  { voice_id: 'commercial_lady_en_f-v1', name: 'Commercial Lady', gender: 'female', language: 'en' },
  { voice_id: 'reader_en_f-v1', name: 'Reader Female', gender: 'female', language: 'en' },
  { voice_id: 'uk_woman1', name: 'UK Woman', gender: 'female', language: 'en' },
  { voice_id: 'oversea_male1', name: 'Overseas Male', gender: 'male', language: 'en' },
  { voice_id: 'uk_man2', name: 'UK Man', gender: 'male', language: 'en' },
];

// ---------------------------------------------------------------- tasks

export type TaskStatus =
  | 'brief_done'
  | 'frame_generating'
  | 'frame_done'
  | 'video_generating'
  | 'done'
  | 'failed'
  | 'cancelled';

/** All statuses, in the order a task normally passes through them. */
export const TASK_STATUSES: readonly TaskStatus[] = [
  'brief_done',
  'frame_generating',
  'frame_done',
  'video_generating',
  'done',
  'failed',
  'cancelled',
];

export interface ProductAnalysis {
  category?: string;
  identification?: string;
  [member: string]: unknown;
}

export interface VirtualCreator {
  age?: number | string;
  gender?: string;
  ethnicity?: string;
  voice_tone?: string;
  [member: string]: unknown;
}

export interface KlingParams {
  model?: string;
  mode?: string;
  duration?: number;
  /** "on" means a spoken soundtrack; anything else a silent video. */
  sound?: string;
  voice_id?: string;
  [member: string]: unknown;
}

/**
 * The creative brief. The user edits it as free JSON, so no member is
 * guaranteed; unknown members are carried unchanged.
 */
export interface VideoBrief {
  product_analysis?: ProductAnalysis;
  virtual_creator?: VirtualCreator;
  kling_params?: KlingParams;
  recommended_hook?: string;
  [member: string]: unknown;
}

/** Answer of GET /api/tasks/{id}. */
export interface TaskRecord {
  id?: string;
  status: TaskStatus;
  /** The task's current brief: any JSON value once the user has edited it. */
  brief: VideoBrief;
  firstFrameUrl?: string;
  firstFrameAiPoints?: number;
  finalVideoUrl?: string;
  thumbnailUrl?: string;
  aiPointsUsed?: number;
  errorMessage?: string;
  valueProp?: string;
  market?: MarketOption;
  duration?: number;
  createdAt?: string;
  updatedAt?: string;
  completedAt?: string;
  [member: string]: unknown;
}

/** One finished work in GET /api/me/tasks. */
export interface WorkItem {
  id: string;
  thumbnailUrl?: string;
  valueProp: string;
  market: MarketOption;
  duration: number;
  completedAt?: string;
  [member: string]: unknown;
}

// ---------------------------------------------------------------- bodies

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
