// The interface's only contact with the native host: commands, channels,
// resource handles and system-open.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  registerCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  readonly windowLabel: string;
  readonly webviewLabel: string;
}

declare global {
  interface Window {
    __HOST_BRIDGE__?: HostBridge;
  }
}

const NO_BRIDGE = "the host bridge is not available";

function bridge(): HostBridge {
  const b = window.__HOST_BRIDGE__;
  if (!b) throw NO_BRIDGE;
  return b;
}

export function invokeHost<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options?: InvokeOptions,
): Promise<T> {
  const b = window.__HOST_BRIDGE__;
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.invoke(command, args, options) as Promise<T>;
}

type ChannelPayload = { message: unknown; index: number } | { end: true; index: number };

// An ordered stream of messages from the host. Messages may arrive in any
// order; the handler sees them by index, and the channel lets go of its
// callback once everything before the end has been handed over.
export class HostChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #early = new Map<number, T>();
  #end: number | null = null;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = bridge().registerCallback((payload) => this.#receive(payload as ChannelPayload));
  }

  #receive(payload: ChannelPayload) {
    if ("end" in payload) {
      if (payload.index === this.#next) this.#close();
      else this.#end = payload.index;
      return;
    }
    if (payload.index !== this.#next) {
      this.#early.set(payload.index, payload.message as T);
      return;
    }
    this.onmessage(payload.message as T);
    this.#next += 1;
    while (this.#early.has(this.#next)) {
      const message = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.onmessage(message);
      this.#next += 1;
    }
    if (this.#next === this.#end) this.#close();
  }

  #close() {
    window.__HOST_BRIDGE__?.unregisterCallback(this.id);
  }

  __HOST_TO_IPC__(): string {
    return `__CHANNEL__:${this.id}`;
  }

  toJSON(): string {
    return this.__HOST_TO_IPC__();
  }
}

// A host object kept between commands, referred to by its id.
export class HostResource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  async close(): Promise<void> {
    await invokeHost("plugin:resources|close", { rid: this.#rid });
  }
}

// Opens a web, mail or telephone address with the system's default handler.
export async function openWithSystem(path: string, withProgram?: string): Promise<void> {
  await invokeHost("plugin:shell|open", { path, with: withProgram });
}
