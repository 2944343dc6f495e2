// The interface's client of the host's updater commands.
import { HostChannel, invokeHost } from "../bridge";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface CheckOptions {
  headers?: HeadersInit;
  timeout?: number;
  proxy?: string;
  target?: string;
  allowDowngrades?: boolean;
}

export interface DownloadOptions {
  headers?: HeadersInit;
  timeout?: number;
}

export interface UpdateSummary {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

// As the web view's header list iterates them: lower-case names in order,
// values of a repeated name joined by ", ".
export function headerPairs(headers: HeadersInit): Array<[string, string]> {
  return [...new Headers(headers)];
}

function withOptions(base: Record<string, unknown>, options: CheckOptions | DownloadOptions | undefined) {
  const args: Record<string, unknown> = { ...base };
  if (!options) return args;
  for (const [key, value] of Object.entries(options)) {
    if (value === undefined) continue;
    args[key] = key === "headers" ? headerPairs(value as HeadersInit) : value;
  }
  return args;
}

export class UpdateHandle {
  readonly rid: number;
  readonly available = true;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;
  downloadedBytes: number | undefined;

  constructor(summary: UpdateSummary) {
    this.rid = summary.rid;
    this.currentVersion = summary.currentVersion;
    this.version = summary.version;
    this.date = summary.date;
    this.body = summary.body;
    this.rawJson = summary.rawJson;
  }

  async download(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void> {
    const channel = new HostChannel<DownloadEvent>(onEvent);
    this.downloadedBytes = await invokeHost<number>(
      "plugin:updater|download",
      withOptions({ onEvent: channel, rid: this.rid }, options),
    );
  }

  async install(): Promise<void> {
    if (this.downloadedBytes === undefined) throw new Error("Update.install called before Update.download");
    await invokeHost("plugin:updater|install", { updateRid: this.rid, bytesRid: this.downloadedBytes });
    this.downloadedBytes = undefined;
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void> {
    const channel = new HostChannel<DownloadEvent>(onEvent);
    await invokeHost("plugin:updater|download_and_install", withOptions({ onEvent: channel, rid: this.rid }, options));
  }

  async close(): Promise<void> {
    if (this.downloadedBytes !== undefined) await invokeHost("plugin:resources|close", { rid: this.downloadedBytes });
    await invokeHost("plugin:resources|close", { rid: this.rid });
  }
}

export async function check(options?: CheckOptions): Promise<UpdateHandle | null> {
  const summary = await invokeHost<UpdateSummary | null>("plugin:updater|check", withOptions({}, options));
  return summary ? new UpdateHandle(summary) : null;
}

export async function restart(): Promise<void> {
  await invokeHost("plugin:process|restart");
}
