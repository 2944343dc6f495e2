import type { ScaleAnswer, ScaleAsk } from "./scaleWorker.ts";

/**
 * The engine's worker and canvas are not in the test document: this worker
 * keeps what it is asked and answers when a case says so.
 */
export class FakeScaleWorker {
  static made: FakeScaleWorker[] = [];
  static latest = () => FakeScaleWorker.made.at(-1)!;
  onmessage: ((event: { data: ScaleAnswer }) => void) | null = null;
  onerror: (() => void) | null = null;
  asks: ScaleAsk[] = [];
  constructor() {
    FakeScaleWorker.made.push(this);
  }
  postMessage(ask: ScaleAsk) {
    this.asks.push(ask);
  }
  terminate() {}
  /** Answers the latest ask (or the one for `source`) with `small`. */
  answer(small: Blob | null, source?: ScaleAsk["source"]) {
    const ask = source === undefined ? this.asks.at(-1)! : [...this.asks].reverse().find((a) => a.source === source)!;
    this.onmessage?.({ data: { id: ask.id, small } });
  }
}
