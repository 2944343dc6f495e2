// The card in the bottom-right corner that offers a new version, shows the
// download and offers the restart.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { looks } from "../theme/looks.ts";
import { useModalFocus } from "../theme/useModalFocus.ts";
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
  "fixed bottom-5 right-5 z-50 w-80 rounded-2xl border border-border bg-surface p-4 shadow-[0_20px_25px_-5px_rgb(0_0_0/0.1),0_8px_10px_-6px_rgb(0_0_0/0.1)]";
const title = "text-sm font-semibold tracking-tight";
const buttonSize = "px-3 py-2 text-xs!";

// A modal dialog for the keyboard and screen readers, drawn as the card; it
// stays the same element while its content changes with the state.
function Card(props: { titleId: string; onEscape: (() => void) | null; focusKey: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref, props.onEscape, props.focusKey);
  return (
    <div ref={ref} className={`${card} outline-none`} role="dialog" aria-modal="true" aria-labelledby={props.titleId} tabIndex={-1}>
      {props.children}
    </div>
  );
}

export function UpdatePrompt() {
  const [state, setState] = useState<PromptState>(() => (updatesOff() ? { kind: "off" } : { kind: "idle" }));
  const mounted = useRef(false);
  const titleId = useId();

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
        console.error("[updater] download/install failed:", error);
        setState({ kind: "available", handle, failure: String(error) });
      },
    );
  };

  if (state.kind === "idle" || state.kind === "dismissed") return null;

  const dismiss = () => setState({ kind: "dismissed" });
  // Esc stands for the card's own way out, where it has one.
  const onEscape = state.kind === "available" || state.kind === "off" ? dismiss : null;
  return (
    <Card titleId={titleId} onEscape={onEscape} focusKey={state.kind}>
      {content()}
    </Card>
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
          <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-warm">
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
            {failure !== undefined && <p className={`${looks.errorLine} mt-1 break-words`}>更新未完成：{failure}</p>}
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
