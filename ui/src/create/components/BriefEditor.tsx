import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { errorText } from "../../api/errorText.ts";
import type { MarketOption, VideoBrief } from "@contract";
import { looks } from "../../theme/looks.ts";
import { saveBrief, useSaveBrief } from "../api/saveBrief.ts";
import { applyTaskStep, requestTaskStep } from "../api/taskStep.ts";
import { setBriefOf, type TaskId } from "../draftStore.ts";
import { BriefSummary } from "./BriefSummary.tsx";
import { VoicePicker } from "./VoicePicker.tsx";

const pretty = (brief: unknown) => JSON.stringify(brief, null, 2);

function parse(text: string): { value: unknown; failure: string | null } {
  try {
    return { value: JSON.parse(text), failure: null };
  } catch (e) {
    return { value: null, failure: `JSON 解析失败: ${e instanceof Error ? e.message : String(e)}` };
  }
}

interface Props {
  brief: VideoBrief;
  taskId: TaskId | null;
  /** The task's market, whose language the voice choice offers first. */
  market?: MarketOption;
}

export function BriefEditor({ brief, taskId, market = "cn" }: Props) {
  const queryClient = useQueryClient();
  // A newly given brief replaces the text; unsaved edits are dropped.
  const [given, setGiven] = useState(brief);
  const [text, setText] = useState(() => pretty(brief));
  if (given !== brief) {
    setGiven(brief);
    setText(pretty(brief));
  }
  const { value, failure: parseFailure } = parse(text);
  const present = !parseFailure && !!value;
  const [requestFailure, setRequestFailure] = useState<string | null>(null);

  const save = useSaveBrief();
  // Each request names its task, so what follows it lands on that task even
  // when another one is shown by then.
  const frame = useMutation({
    mutationFn: async ({ id, next, changed }: { id: TaskId; next: unknown; changed: boolean }) => {
      if (changed) {
        await saveBrief(id, next);
        setBriefOf(id, next as VideoBrief);
      }
      await requestTaskStep(id, "frame");
    },
    // Runs even when the editor is gone by then.
    onSuccess: (_answer, { id }) => applyTaskStep(queryClient, id, "frame"),
  });

  const busy = save.isPending || frame.isPending;
  const onSave = () => {
    if (!present || busy || taskId === null) return;
    save.mutate({ id: taskId, next: value }, {
      onSuccess: () => setRequestFailure(null),
      onError: (f) => setRequestFailure(errorText(f)),
    });
  };
  const onFrame = () => {
    if (!present || frame.isPending || taskId === null) return;
    const changed = JSON.stringify(value) !== JSON.stringify(brief);
    frame.mutate(
      { id: taskId, next: value, changed },
      {
        onSuccess: () => setRequestFailure(null),
        onError: (f) => setRequestFailure(errorText(f)),
      },
    );
  };

  return (
    <div className="flex h-full flex-col overflow-y-auto p-7">
      <h2 className="text-base font-semibold tracking-tight">编辑 Video Brief</h2>
      <p className="mt-1 text-xs text-text-muted">
        LLM 出的草稿. 直接改 JSON, 改完点 "生成首帧" 扣 0.5 AI 点.
      </p>
      <div className="mt-5">
        <BriefSummary brief={present ? value : brief} />
      </div>
      <VoicePicker value={parseFailure ? undefined : value} market={market} onChange={(next) => setText(pretty(next))} />
      <label
        htmlFor="brief-json"
        className="mt-5 mb-2 text-xs font-medium uppercase tracking-wide text-text-faint"
      >
        完整 Brief (JSON, 直接编辑)
      </label>
      <textarea
        id="brief-json"
        value={text}
        onChange={(e) => setText(e.target.value)}
        spellCheck={false}
        className={`min-h-[300px] flex-1 resize-none rounded-xl border bg-surface px-4 py-3 font-mono text-xs leading-relaxed outline-none ${
          parseFailure ? "border-red-300 focus:border-red-500" : "border-border focus:border-coral"
        }`}
      />
      {parseFailure && <p className={`${looks.errorLine} mt-1.5 font-mono`}>{parseFailure}</p>}
      {requestFailure && (
        <p role="alert" className={`${looks.errorLine} mt-1.5`}>
          {requestFailure}
        </p>
      )}
      <div className="mt-5 flex gap-3">
        <button
          type="button"
          onClick={onSave}
          disabled={!present || busy}
          className={`${looks.secondaryButton} px-4 py-2.5`}
        >
          {save.isPending ? "保存中…" : "保存 Brief"}
        </button>
        <button
          type="button"
          onClick={onFrame}
          disabled={!present || frame.isPending}
          className={`${looks.primaryButton} flex-1 py-2.5`}
        >
          {frame.isPending ? "提交中…" : "🎨 生成首帧 (扣 0.5 AI 点)"}
        </button>
      </div>
    </div>
  );
}
