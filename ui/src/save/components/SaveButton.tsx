import { looks } from "../../theme/looks.ts";
import { progressText, useSave, type SaveTarget } from "../useSave.ts";

const SMALL =
  "shrink-0 rounded border border-border px-2 py-1 text-xs text-text-muted transition-colors duration-150 enabled:hover:border-coral enabled:hover:text-coral disabled:opacity-40";

interface Props extends SaveTarget {
  /** "wide": a full-width button as the view's main action; "small": a quiet one beside others. */
  size?: "wide" | "small";
}

/** "保存到…": the system's save dialog, then the download with its progress, 取消, and 打开所在文件夹. */
export function SaveButton({ size = "small", ...target }: Props) {
  const { state, start, cancel, reveal } = useSave(target);
  const button = size === "wide" ? `${looks.secondaryButton} w-full py-2.5` : SMALL;

  if (state.step === "saving") {
    const percent = state.total ? Math.min(100, (state.received / state.total) * 100) : null;
    return (
      <div className={`flex flex-wrap items-center gap-x-2 gap-y-1 ${size === "wide" ? "w-full" : ""}`} data-testid="save-progress">
        <div
          role="progressbar"
          aria-label="保存进度"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent === null ? undefined : Math.floor(percent)}
          className="h-1.5 min-w-16 flex-1 overflow-hidden rounded-full bg-surface-alt"
        >
          <div className="h-full bg-coral transition-[width]" style={{ width: `${percent ?? 100}%` }} />
        </div>
        <span className="text-xs text-text-muted tabular-nums">
          {state.cancelling ? "正在取消…" : `保存中 ${progressText(state.received, state.total)}`}
        </span>
        <button type="button" onClick={cancel} disabled={state.cancelling || state.id === null} className={SMALL}>
          取消
        </button>
      </div>
    );
  }

  if (state.step === "saved")
    return (
      <div className={`flex flex-wrap items-center gap-2 ${size === "wide" ? "w-full" : ""}`}>
        <span className={`${looks.successLine} min-w-0 truncate`} title={state.name}>
          ✓ 已保存为 {state.name}
        </span>
        <button type="button" onClick={reveal} className={SMALL}>
          打开所在文件夹
        </button>
        <button type="button" onClick={start} className={SMALL}>
          再存一份…
        </button>
      </div>
    );

  return (
    <div className={`flex flex-col gap-1 ${size === "wide" ? "w-full" : ""}`}>
      <button
        type="button"
        data-testid="save-button"
        title="选择保存位置, 保存到这台电脑"
        onClick={start}
        disabled={state.step === "choosing"}
        className={button}
      >
        💾 保存到…
      </button>
      {state.step === "failed" && (
        <p role="alert" className={looks.errorLine}>
          {state.text}
        </p>
      )}
    </div>
  );
}
