import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../api/errorText.ts";
import { accountKey } from "./api/accountKey.ts";
import { cancelSave, releaseSaved, revealSaved, saveWithDialog, type SaveKind, type SaveProgress } from "./api/hostSave.ts";

export type SaveState =
  | { step: "idle" }
  /** The link is asked for, or the save dialog is open. */
  | { step: "choosing" }
  | { step: "saving"; id: number | null; received: number; total: number | null; cancelling: boolean }
  | { step: "saved"; id: number; name: string }
  | { step: "failed"; text: string };

/** Where the work comes from: a link the page holds, or one asked for when the save starts. */
export type LinkSource = string | (() => Promise<string>);

export interface SaveTarget {
  kind: SaveKind;
  sellingPoint: string;
  url: LinkSource;
}

export const linkOf = (source: LinkSource) => (typeof source === "string" ? Promise.resolve(source) : source());

/** One work saved through the system's save dialog: its progress, cancel and the saved file. */
export function useSave(target: SaveTarget) {
  const [state, setState] = useState<SaveState>({ step: "idle" });
  const mounted = useRef(true);
  const kept = useRef<number | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (kept.current !== null) releaseSaved(kept.current);
    };
  }, []);

  const start = useCallback(async () => {
    if (kept.current !== null) releaseSaved(kept.current);
    kept.current = null;
    setState({ step: "choosing" });
    const onProgress = (p: SaveProgress) => {
      if (!mounted.current) return;
      setState((s) =>
        s.step === "choosing" || s.step === "saving"
          ? { step: "saving", id: p.id, received: p.received, total: p.total, cancelling: s.step === "saving" && s.cancelling }
          : s,
      );
    };
    try {
      const url = await linkOf(target.url);
      const answer = await saveWithDialog({ url, kind: target.kind, sellingPoint: target.sellingPoint }, await accountKey(), onProgress);
      if (!answer.saved) {
        if (mounted.current) setState({ step: "idle" });
        return;
      }
      if (!mounted.current) return releaseSaved(answer.id);
      kept.current = answer.id;
      setState({ step: "saved", id: answer.id, name: answer.name });
    } catch (failure) {
      if (mounted.current) setState({ step: "failed", text: errorText(failure) });
    }
  }, [target.kind, target.sellingPoint, target.url]);

  const cancel = useCallback(() => {
    setState((s) => {
      if (s.step !== "saving" || s.id === null || s.cancelling) return s;
      cancelSave(s.id).catch(() => {});
      return { ...s, cancelling: true };
    });
  }, []);

  const reveal = useCallback(async () => {
    if (state.step !== "saved") return;
    const saved = state;
    try {
      await revealSaved(saved.id);
    } catch (failure) {
      // The file stays saved; the line under it says why it could not be shown.
      if (mounted.current) setState({ step: "failed", text: errorText(failure) });
    }
  }, [state]);

  return { state, start, cancel, reveal };
}

/** "42%", or the megabytes so far when the size is not known. */
export function progressText(received: number, total: number | null): string {
  if (total !== null && total > 0) return `${Math.min(100, Math.floor((received / total) * 100))}%`;
  return `${(received / (1024 * 1024)).toFixed(1)} MB`;
}
