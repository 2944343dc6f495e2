import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../api/errorText.ts";
import { accountKey } from "./api/accountKey.ts";
import { cancelSave, chooseFolder, releaseSaved, revealSaved, saveInto, type SaveProgress } from "./api/hostSave.ts";
import { linkOf, type SaveTarget } from "./useSave.ts";

export interface SaveItem extends SaveTarget {
  key: string;
  /** How the summary names it. */
  label: string;
}

export interface SaveAllSummary {
  saved: number;
  failed: Array<{ label: string; text: string }>;
  /** Items left unsaved because the person stopped. */
  skipped: number;
  /** The last file saved, for 打开所在文件夹. */
  lastId: number | null;
}

export type SaveAllState =
  | { step: "idle" }
  | { step: "choosing" }
  | { step: "saving"; index: number; count: number; label: string; received: number; total: number | null; cancelling: boolean }
  | { step: "done"; summary: SaveAllSummary }
  | { step: "failed"; text: string };

/**
 * Saves every item into one folder chosen once, one after the other; the
 * host makes their names unique. One failure does not stop the others.
 */
export function useSaveAll(items: SaveItem[]) {
  const [state, setState] = useState<SaveAllState>({ step: "idle" });
  const mounted = useRef(true);
  const stop = useRef(false);
  const current = useRef<number | null>(null);
  const kept = useRef<number | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (kept.current !== null) releaseSaved(kept.current);
    };
  }, []);
  const show = (next: SaveAllState | ((s: SaveAllState) => SaveAllState)) => {
    if (mounted.current) setState(next);
  };

  const start = useCallback(async () => {
    if (kept.current !== null) releaseSaved(kept.current);
    kept.current = null;
    stop.current = false;
    const list = [...items];
    show({ step: "choosing" });
    let folder: number | null;
    try {
      folder = await chooseFolder(await accountKey());
    } catch (failure) {
      return show({ step: "failed", text: errorText(failure) });
    }
    if (folder === null) return show({ step: "idle" });
    const summary: SaveAllSummary = { saved: 0, failed: [], skipped: 0, lastId: null };
    for (const [index, item] of list.entries()) {
      if (stop.current) {
        summary.skipped = list.length - index;
        break;
      }
      show({ step: "saving", index, count: list.length, label: item.label, received: 0, total: null, cancelling: false });
      const onProgress = (p: SaveProgress) => {
        current.current = p.id;
        show((s) => (s.step === "saving" && s.index === index ? { ...s, received: p.received, total: p.total } : s));
      };
      try {
        const url = await linkOf(item.url);
        if (stop.current) {
          summary.skipped = list.length - index;
          break;
        }
        const saved = await saveInto(folder, { url, kind: item.kind, sellingPoint: item.sellingPoint }, onProgress);
        if (summary.lastId !== null) releaseSaved(summary.lastId);
        summary.lastId = saved.id;
        summary.saved += 1;
      } catch (failure) {
        // The one stopped midway counts as skipped, not failed.
        if (stop.current) summary.skipped = list.length - index;
        else summary.failed.push({ label: item.label, text: errorText(failure) });
        if (current.current !== null) releaseSaved(current.current);
        if (stop.current) break;
      } finally {
        current.current = null;
      }
    }
    releaseSaved(folder);
    kept.current = summary.lastId;
    show({ step: "done", summary });
  }, [items]);

  const cancel = useCallback(() => {
    stop.current = true;
    if (current.current !== null) cancelSave(current.current).catch(() => {});
    show((s) => (s.step === "saving" ? { ...s, cancelling: true } : s));
  }, []);

  const reveal = useCallback(async () => {
    if (state.step !== "done" || state.summary.lastId === null) return;
    try {
      await revealSaved(state.summary.lastId);
    } catch (failure) {
      show({ step: "failed", text: errorText(failure) });
    }
  }, [state]);

  return { state, start, cancel, reveal };
}
