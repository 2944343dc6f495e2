/** Wall-clock time in milliseconds; tests pass their own to move time on without waiting. */
export interface Clock {
  now(): number;
}

export const systemClock: Clock = { now: () => Date.now() };
