import { looks } from "../../theme/looks.ts";
import { progressText } from "../useSave.ts";
import { useSaveAll, type SaveItem } from "../useSaveAll.ts";

const SMALL =
  "shrink-0 rounded-md border border-border px-2.5 py-1.5 text-xs text-text-muted transition-colors duration-150 enabled:hover:border-coral enabled:hover:text-coral disabled:opacity-40";

/** "保存全部": one folder chosen once, every item saved into it, then what failed. */
export function SaveAllButton({ items }: { items: SaveItem[] }) {
  const { state, start, cancel, reveal } = useSaveAll(items);

  if (state.step === "saving")
    return (
      <div className="flex items-center gap-2 text-xs text-text-muted" data-testid="save-all-progress">
        <span className="tabular-nums">
          {state.cancelling
            ? "正在停止…"
            : `正在保存 ${state.index + 1}/${state.count}: ${state.label} ${progressText(state.received, state.total)}`}
        </span>
        <button type="button" onClick={cancel} disabled={state.cancelling} className={SMALL}>
          取消
        </button>
      </div>
    );

  return (
    <div className="flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          data-testid="save-all-button"
          onClick={start}
          disabled={state.step === "choosing" || items.length === 0}
          className={SMALL}
        >
          💾 保存全部 ({items.length})
        </button>
        {state.step === "done" && state.summary.lastId !== null && (
          <button type="button" onClick={reveal} className={SMALL}>
            打开所在文件夹
          </button>
        )}
      </div>
      {state.step === "done" && <Summary {...state.summary} />}
      {state.step === "failed" && (
        <p role="alert" className={looks.errorLine}>
          {state.text}
        </p>
      )}
    </div>
  );
}

function Summary({ saved, failed, skipped }: { saved: number; failed: Array<{ label: string; text: string }>; skipped: number }) {
  const parts = [`已保存 ${saved} 个`];
  if (failed.length > 0) parts.push(`${failed.length} 个失败`);
  if (skipped > 0) parts.push(`${skipped} 个已取消`);
  return (
    <div className="text-[11px]" data-testid="save-all-summary">
      <p className={failed.length > 0 ? "text-red-600" : "text-green-700"}>{parts.join(", ")}</p>
      {failed.length > 0 && (
        <ul role="alert" className="mt-0.5 list-disc pl-4 text-red-600">
          {failed.map((f, i) => (
            <li key={i}>
              {f.label}: {f.text}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
