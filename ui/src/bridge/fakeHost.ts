// For tests: a page-side bridge like the host's, with the host's answers
// scripted.
import type { HostBridge } from "./host";

export type Answer = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export function fakeHost(answer: Answer) {
  const callbacks = new Map<number, (v: unknown) => void>();
  let nextId = 1;
  const sent: Array<[string, Record<string, unknown>]> = [];
  const bridge: HostBridge = {
    invoke: (command, args = {}) => {
      // As the bridge serialises them: a channel becomes its id text.
      const sentArgs = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      sent.push([command, sentArgs]);
      return answer(command, sentArgs);
    },
    registerCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
    windowLabel: "main",
    webviewLabel: "main",
  };
  window.__HOST_BRIDGE__ = bridge;
  const deliver = (id: number, payload: unknown) => callbacks.get(id)?.(payload);
  // Sends a channel's messages in order, as the host does.
  const indexes = new Map<number, number>();
  const emit = (channel: string, message: unknown) => {
    const id = Number(channel.slice("__CHANNEL__:".length));
    const index = indexes.get(id) ?? 0;
    indexes.set(id, index + 1);
    deliver(id, { message, index });
  };
  return { callbacks, sent, deliver, emit };
}

// The host's answer to an update check that found version 0.1.7.
export const updateSummary = {
  rid: 7,
  currentVersion: "0.1.6",
  version: "0.1.7",
  date: null,
  body: null,
  rawJson: { version: "v0.1.7" },
};
