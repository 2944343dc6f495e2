import { useState } from "react";
import { errorText } from "../../api/errorText.ts";
import { openWithSystem } from "../../bridge/index.ts";
import { SaveButton } from "../../save/index.ts";
import { looks } from "../../theme/looks.ts";
import { useTaskStep, type TaskStep } from "../api/taskStep.ts";
import type { TaskId } from "../draftStore.ts";
import { pointsBefore } from "../model.ts";

interface Props {
  taskId: TaskId;
  firstFrameUrl: string;
  points?: unknown;
  /** The product's selling point, which a saved file is named after. */
  sellingPoint?: string;
}

export function FrameReview({ taskId, firstFrameUrl, points, sellingPoint = "" }: Props) {
  const [failure, setFailure] = useState<string | null>(null);
  const move = useTaskStep();
  const send = (step: TaskStep) =>
    move.mutate({ id: taskId, step }, {
      onSuccess: () => setFailure(null),
      onError: (f) => setFailure(errorText(f)),
    });
  const download = () => openWithSystem(firstFrameUrl).catch((f: unknown) => setFailure(errorText(f)));

  const button = (step: TaskStep, label: string, second: string, primary = false) => (
    <button
      type="button"
      disabled={move.isPending}
      onClick={() => send(step)}
      className={`${primary ? looks.primaryButton : looks.secondaryButton} flex-1 rounded-xl p-3 text-sm`}
    >
      <div>{move.isPending && move.variables?.step === step ? "提交中…" : label}</div>
      <div className={`mt-0.5 text-[10px] ${primary ? "text-white" : "text-text-faint"}`}>{second}</div>
    </button>
  );

  return (
    <div className="flex h-full flex-col overflow-y-auto p-7">
      <div className="mb-4 flex items-start gap-3">
        <div className="flex-1">
          <h2 className="text-base font-semibold tracking-tight">审核首帧</h2>
          <p className="mt-1 text-xs text-text-muted">
            已扣 {pointsBefore(points)}AI 点. 满意点 "继续生成视频", 不满意可重新生成或回到 Brief 编辑.
          </p>
        </div>
        <button
          type="button"
          title="在系统浏览器打开下载首帧图"
          onClick={download}
          className="shrink-0 rounded border border-border px-2 py-1 text-xs text-text-muted transition-colors duration-150 hover:border-coral hover:text-coral"
        >
          ⬇️ 下载首帧
        </button>
        <SaveButton kind="frame" sellingPoint={sellingPoint} url={firstFrameUrl} />
      </div>
      <div className="flex min-h-0 flex-1 items-center justify-center rounded-xl border border-border bg-warm p-4">
        <img
          src={firstFrameUrl}
          alt="生成的首帧图"
          className="max-h-full max-w-full rounded-lg object-contain shadow-md"
        />
      </div>
      {failure && (
        <div role="alert" className={`${looks.errorBox} mt-3`}>
          {failure}
        </div>
      )}
      <div className="mt-5 flex gap-3">
        {button("frame", "🔄 重新生成首帧", "再扣 0.5 点")}
        {button("reset", "✏️ 回到编辑 Brief", "不扣点")}
        {button("video", "🎬 继续生成视频", "扣 1 点", true)}
      </div>
    </div>
  );
}
