// Rows as the database keeps them, and the records the API sends for them.
import type { MarketOption, TaskRecord, TaskStatus, UserProfile, WorkItem } from '../../../contract/index.ts';

// Credits are kept in tenths so that 0.5-credit charges add up exactly.
export const TENTHS = 10;
export const toPoints = (tenths: number): number => tenths / TENTHS;

export interface AccountRow {
  id: string;
  nickname: string;
  points_tenths: number;
  created_at: string;
}

export interface TaskRow {
  id: string;
  account_id: string;
  status: TaskStatus;
  upload_key: string;
  value_prop: string;
  market: MarketOption;
  duration: number;
  brief_json: string;
  first_frame_file: string | null;
  frame_charge_tenths: number;
  video_file: string | null;
  thumbnail_file: string | null;
  used_tenths: number;
  pending_charge_tenths: number;
  error_message: string | null;
  step: number;
  due_at: number | null;
  created_at: string;
  updated_at: string;
  completed_at: string | null;
}

export function userProfile(a: AccountRow): UserProfile {
  return { id: a.id, nickname: a.nickname, aiPoints: toPoints(a.points_tenths), createdAt: a.created_at };
}

export type MediaUrl = (file: string) => string;

export function taskRecord(t: TaskRow, media: MediaUrl): TaskRecord {
  const rec: TaskRecord = {
    id: t.id,
    status: t.status,
    brief: JSON.parse(t.brief_json) as TaskRecord['brief'],
    valueProp: t.value_prop,
    market: t.market,
    duration: t.duration,
    aiPointsUsed: toPoints(t.used_tenths),
    createdAt: t.created_at,
    updatedAt: t.updated_at,
  };
  if (t.first_frame_file) {
    rec.firstFrameUrl = media(t.first_frame_file);
    rec.firstFrameAiPoints = toPoints(t.frame_charge_tenths);
  }
  if (t.video_file) rec.finalVideoUrl = media(t.video_file);
  if (t.thumbnail_file) rec.thumbnailUrl = media(t.thumbnail_file);
  if (t.completed_at) rec.completedAt = t.completed_at;
  if (t.error_message) rec.errorMessage = t.error_message;
  return rec;
}

export function workItem(t: TaskRow, media: MediaUrl): WorkItem {
  const item: WorkItem = {
    id: t.id,
    valueProp: t.value_prop,
    market: t.market,
    duration: t.duration,
    status: t.status,
  };
  if (t.thumbnail_file) item.thumbnailUrl = media(t.thumbnail_file);
  if (t.completed_at) item.completedAt = t.completed_at;
  return item;
}
