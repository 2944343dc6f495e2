// The host's save commands. The page says what to save; where it goes is
// chosen by the person in the system's own dialogs, which the host shows.
import { HostChannel, invokeHost } from "../../bridge/index.ts";

export type SaveKind = "video" | "frame";

/** What the host reports while a save runs; the first message carries the save's id. */
export interface SaveProgress {
  id: number;
  received: number;
  total: number | null;
}

export interface SaveWhat {
  url: string;
  kind: SaveKind;
  sellingPoint: string;
}

export type DialogSave = { saved: false } | { saved: true; id: number; name: string };

function progressChannel(onProgress: (p: SaveProgress) => void): HostChannel<SaveProgress> {
  return new HostChannel<SaveProgress>(onProgress);
}

async function withChannel<T>(onProgress: (p: SaveProgress) => void, send: (channel: HostChannel<SaveProgress>) => Promise<T>): Promise<T> {
  const channel = progressChannel(onProgress);
  try {
    return await send(channel);
  } catch (failure) {
    // A refused request never uses its channel.
    window.__HOST_BRIDGE__?.unregisterCallback(channel.id);
    throw failure;
  }
}

/** The system's save dialog, then the download into the chosen file. */
export function saveWithDialog(what: SaveWhat, account: string | undefined, onProgress: (p: SaveProgress) => void): Promise<DialogSave> {
  return withChannel(onProgress, (channel) =>
    invokeHost<DialogSave>("plugin:save|save", { ...what, ...(account ? { account } : {}), onProgress: channel }),
  );
}

/** The system's folder chooser: the chosen folder's handle, or null when the person cancelled. */
export async function chooseFolder(account: string | undefined): Promise<number | null> {
  const chosen = await invokeHost<{ id: number } | null>("plugin:save|choose_folder", account ? { account } : {});
  return chosen ? chosen.id : null;
}

/** Saves into a chosen folder under a name of the host's, never replacing a file there. */
export function saveInto(folder: number, what: SaveWhat, onProgress: (p: SaveProgress) => void): Promise<{ id: number; name: string }> {
  return withChannel(onProgress, (channel) => invokeHost("plugin:save|save_into", { folder, ...what, onProgress: channel }));
}

export async function cancelSave(id: number): Promise<void> {
  await invokeHost("plugin:save|cancel", { id });
}

/** Shows the saved file in the file manager. */
export async function revealSaved(id: number): Promise<void> {
  await invokeHost("plugin:save|reveal", { id });
}

/** Lets the host drop a save or folder it keeps for the page. */
export function releaseSaved(id: number): void {
  invokeHost("plugin:resources|close", { rid: id }).catch(() => {});
}
