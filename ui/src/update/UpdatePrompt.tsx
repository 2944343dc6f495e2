// The card in the bottom-right corner that offers a new version, shows the
// download and offers the restart. It never takes the focus: the seller may
// be typing when the check answers. It is reached by Tab, after the page.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { looks } from "../theme/looks.ts";
import { updateFailureLine } from "./failureLine.ts";
import { check, restart, type DownloadEvent, type UpdateHandle } from "./updater.ts";

type PromptState =
  | { kind: "idle" }
  | { kind: "available"; handle: UpdateHandle; failure?: string }
  | { kind: "downloading"; pct: number }
  | { kind: "installing" }
  | { kind: "ready" }
  | { kind: "dismissed" }
  | { kind: "off" };

// A build packaged without the update key can never verify a release.
const updatesOff = () => import.meta.env.VITE_UPDATES_OFF === "1";

// One check per run, however often the prompt is mounted.
let startCheck: Promise<UpdateHandle | null> | null = null;

export function forgetStartCheck() {
  startCheck = null;
}

const card =
  "fixed bottom-5 right-5 z-50 w-80 rounded-2xl border border-border bg-surface p-4 shadow-[0_20px_25px_-5px_rgb(0_0_0/0.1),0_8px_10px_-6px_rgb(0_0_0/0.1)] outline-none";
const title = "text-sm font-semibold tracking-tight";
const buttonSize = "px-3 py-2 text-xs!";

// What a screen reader says, once, when the card comes or changes: the
// state, not each step of the progress.
function announcement(state: PromptState): string {
  switch (state.kind) {
    case "available":
      return [`新版本可用, v${state.handle.version} 已发布`, state.failure].filter(Boolean).join(". ");
    case "downloading":
      return "下载更新中…";
    case "installing":
      return "正在安装更新…";
    case "ready":
      return "更新已下载, 重启应用以完成更新";
    case "off":
      return "自动更新已关闭";
    default:
      return "";
  }
}

const nothingFocused = () => document.activeElement === null || document.activeElement === document.body;

export function UpdatePrompt() {
  const [state, setState] = useState<PromptState>(() => (updatesOff() ? { kind: "off" } : { kind: "idle" }));
  const mounted = useRef(false);
  const titleId = useId();
  const cardRef = useRef<HTMLElement>(null);
  // Where the focus came from into the card, and the card's control that had it last.
  const cameFrom = useRef<HTMLElement | null>(null);
  const lastFocused = useRef<HTMLElement | null>(null);

  useEffect(() => {
    const onFocusIn = (event: FocusEvent) => {
      const inside = cardRef.current;
      if (!inside || !(event.target instanceof HTMLElement) || !inside.contains(event.target)) {
        lastFocused.current = null;
        return;
      }
      if (!(event.relatedTarget instanceof Node && inside.contains(event.relatedTarget)))
        cameFrom.current = event.relatedTarget instanceof HTMLElement ? event.relatedTarget : null;
      lastFocused.current = event.target;
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, []);

  // The control that had the focus went with the card's last content (a
  // pressed "立即更新"): the card keeps the focus, so that Tab goes on from it.
  useLayoutEffect(() => {
    const last = lastFocused.current;
    if (last && !last.isConnected && nothingFocused()) cardRef.current?.focus();
  }, [state.kind]);

  useEffect(() => {
    if (updatesOff()) return;
    mounted.current = true;
    // The warning belongs to the one check, not to each mount.
    startCheck ??= check().catch((error: unknown) => {
      console.warn("[updater] check failed:", error);
      return null;
    });
    void startCheck.then((handle) => {
      if (mounted.current && handle) setState((s) => (s.kind === "idle" ? { kind: "available", handle } : s));
    });
    return () => {
      mounted.current = false;
    };
  }, []);

  const update = (handle: UpdateHandle) => {
    // A new attempt: the last one's failure no longer applies.
    setState((s) => (s.kind === "available" ? { kind: "available", handle } : s));
    let received = 0;
    let total = 0;
    const onEvent = (e: DownloadEvent) => {
      if (e.event === "Started") {
        total = e.data.contentLength ?? 0;
        setState({ kind: "downloading", pct: 0 });
      } else if (e.event === "Progress") {
        received += e.data.chunkLength;
        setState({ kind: "downloading", pct: total > 0 ? Math.round((received / total) * 100) : 0 });
      } else {
        // Downloaded, but the check and the hand-off are still to come: a
        // restart now would start the old program again.
        setState({ kind: "installing" });
      }
    };
    handle.downloadAndInstall(onEvent).then(
      () => setState({ kind: "ready" }),
      (error: unknown) => {
        // The host's own words are for the developer.
        console.error("[updater] download/install failed:", error);
        setState({ kind: "available", handle, failure: updateFailureLine(error) });
      },
    );
  };

  // Closed from inside, the focus goes back to where it came from.
  const dismiss = () => {
    const back = cardRef.current?.contains(document.activeElement) ? cameFrom.current : null;
    lastFocused.current = null;
    setState({ kind: "dismissed" });
    if (back?.isConnected) back.focus();
  };
  // Esc, while the focus is in the card, stands for its own way out where it has one.
  const closable = state.kind === "available" || state.kind === "off";
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !closable || event.defaultPrevented) return;
    event.preventDefault();
    dismiss();
  };
  const shown = state.kind !== "idle" && state.kind !== "dismissed";

  return (
    <>
      {/* In the page from the start: a region that appears with its text
          in it is not reliably read out. */}
      <div role="status" aria-live="polite" className="sr-only">
        {announcement(state)}
      </div>
      {shown && (
        <section ref={cardRef} aria-labelledby={titleId} tabIndex={-1} className={card} onKeyDown={onKeyDown}>
          {content()}
        </section>
      )}
    </>
  );

  function content() {
    if (state.kind === "off")
      return (
        <>
          <p id={titleId} className={title}>
            自动更新已关闭
          </p>
          <p className="mt-0.5 text-xs text-text-muted">此版本未带更新签名密钥，无法验证和安装新版本。</p>
          <button type="button" className={`${looks.secondaryButton} ${buttonSize} mt-3 w-full`} onClick={dismiss}>
            知道了
          </button>
        </>
      );

    if (state.kind === "installing")
      return (
        <p id={titleId} className={title}>
          正在安装更新…
        </p>
      );

    if (state.kind === "downloading")
      return (
        <>
          <p id={titleId} className={title}>
            下载更新中… {state.pct}%
          </p>
          <div
            role="progressbar"
            aria-labelledby={titleId}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.min(state.pct, 100)}
            className="mt-2 h-1.5 overflow-hidden rounded-full bg-warm"
          >
            <div
              className="h-full rounded-full bg-coral transition-[width] duration-300 ease-[cubic-bezier(0.4,0,0.2,1)]"
              style={{ width: `${state.pct}%` }}
            />
          </div>
        </>
      );

    if (state.kind === "ready")
      return (
        <>
          <div className="flex items-start gap-3">
            <span className="text-2xl leading-none">✅</span>
            <div className="min-w-0 flex-1">
              <p id={titleId} className={title}>
                更新已下载
              </p>
              <p className="mt-0.5 text-xs text-text-muted">重启应用以完成更新</p>
            </div>
          </div>
          <button
            type="button"
            className={`${looks.primaryButton} ${buttonSize} mt-3 w-full`}
            onClick={() => void restart().catch(() => {})}
          >
            立即重启
          </button>
        </>
      );

    if (state.kind !== "available") return null;
    const { handle, failure } = state;
    const notes = handle.body ? ` · ${handle.body.slice(0, 60)}` : "";
    return (
      <>
        <div className="flex items-start gap-3">
          <span className="text-2xl leading-none">🎉</span>
          <div className="min-w-0 flex-1">
            <p id={titleId} className={title}>
              新版本可用
            </p>
            <p className="mt-0.5 text-xs text-text-muted">
              v{handle.version} 已发布{notes}
            </p>
            {failure !== undefined && <p className={`${looks.errorLine} mt-1 break-words`}>{failure}</p>}
          </div>
        </div>
        <div className="mt-3 flex gap-2">
          <button type="button" className={`${looks.secondaryButton} ${buttonSize} flex-1`} onClick={dismiss}>
            稍后
          </button>
          <button type="button" className={`${looks.primaryButton} ${buttonSize} flex-1`} onClick={() => update(handle)}>
            {failure === undefined ? "立即更新" : "重试"}
          </button>
        </div>
      </>
    );
  }
}
