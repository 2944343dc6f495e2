// Fixed lists both sides agree on: markets, account-code alphabet,
// narration voices and task statuses.
import type { MarketOption, TaskStatus, VoiceEntry } from './records.ts';

// ---------------------------------------------------------------- markets

/** The target markets in the order they are offered; `cn` is the default. */
export const MARKET_OPTIONS: readonly MarketOption[] = ['cn', 'overseas'];

// ---------------------------------------------------------------- accounts

/** "TAVRILON-" + three groups of four code symbols joined by "-". */
export const ACCOUNT_CODE_PREFIX = 'TAVRILON-';
export const ACCOUNT_CODE_LENGTH = 23;
/** Digits 2-9 and the capitals A-Z without I and O: 32 symbols. */
export const CODE_SYMBOLS = '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';

// ---------------------------------------------------------------- voices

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
