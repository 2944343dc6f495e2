// The records the service keeps and sends: users, tasks, briefs, works.
// Member names are the service's own: camel case inside these records.
// Pure types only, imported by the interface and the local service alike.

export type MarketOption = 'cn' | 'overseas';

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

export interface VoiceEntry {
  voice_id: string;
  name: string;
  gender: 'female' | 'male';
  language: 'zh' | 'en';
}

export type TaskStatus =
  | 'brief_done'
  | 'frame_generating'
  | 'frame_done'
  | 'video_generating'
  | 'done'
  | 'failed'
  | 'cancelled';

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
