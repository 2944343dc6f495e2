import { useIsMutating } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";
import { codePointLength, VALUE_PROP_MIN_LENGTH, type MarketOption, type VideoBrief } from "@contract";
import { errorText } from "../../api/errorText.ts";
import { refreshProfile } from "../../session/index.ts";
import { looks } from "../../theme/looks.ts";
import { briefRequestKey } from "../api/generateBrief.ts";
import { useWatchTask } from "../api/getTask.ts";
import { useRetryTask } from "../api/retryTask.ts";
import { useDraftStore } from "../draftStore.ts";
import { BriefEditor } from "./BriefEditor.tsx";
import { FrameReview } from "./FrameReview.tsx";
import { nextSeen, pointsCameBack } from "./ProductWatch.tsx";
import { ProductTag } from "./ProductTag.tsx";
import { GeneratingView, HintView, TaskFailedView } from "./StatusViews.tsx";
import { VideoResult } from "./VideoResult.tsx";

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";
// What a saved file is named after.
const sellingPointOf = (record: object) => {
  const value = (record as { valueProp?: unknown }).valueProp;
  return typeof value === "string" ? value : "";
};

/** Starts the product's task again from its photo, selling point and the ended task's brief. */
function RetryTask({ productId, brief }: { productId: string; brief: unknown }) {
  const retry = useRetryTask(productId);
  const asking = useIsMutating({ mutationKey: briefRequestKey(productId) }) > 0;
  const key = useDraftStore((s) => s.productImageUrl);
  const valueProp = useDraftStore((s) => s.valueProp);
  const missing =
    key === "" ? "产品图已不在, 请在左侧重新上传" : codePointLength(valueProp.trim()) < VALUE_PROP_MIN_LENGTH ? "卖点至少 5 字" : null;
  return (
    <div className="mt-6">
      <button
        type="button"
        disabled={missing !== null || asking}
        onClick={() => retry.mutate(brief)}
        className={`${looks.primaryButton} w-full py-2.5`}
      >
        {asking ? "🤖 AI 生成中…" : "重试"}
      </button>
      <p className="mt-2 text-[11px] text-text-faint">
        {missing ?? "用同一产品图, 卖点和 Brief 新建任务 (Brief 免费)"}
      </p>
      {retry.isError && !asking && (
        <p role="alert" className={`${looks.errorLine} mt-1.5`}>
          {errorText(retry.error)}
        </p>
      )}
    </div>
  );
}

/** Credits that came back show in the header's balance. */
function BalanceRefresh() {
  useEffect(() => refreshProfile(), []);
  return null;
}

/** Follows the current task and shows the one view that fits its status, under the name of its product. */
export function TaskWorkspace() {
  const draftBrief = useDraftStore((s) => s.brief);
  const taskId = useDraftStore((s) => s.taskId);
  const productId = useDraftStore((s) => s.productId);
  const opened = useDraftStore((s) => s.taskOpened);
  const seen = useDraftStore((s) => s.products.find((p) => p.id === s.productId)?.seen ?? null);
  const draftMarket = useDraftStore((s) => s.market);
  const record = useWatchTask(taskId);
  const market: MarketOption = record?.market === "cn" || record?.market === "overseas" ? record.market : draftMarket;

  const view = ((): ReactNode => {
    // The record's brief is whatever JSON the user saved; the editor and the
    // cards take any value.
    const brief = record?.brief ? (record.brief as VideoBrief) : draftBrief;
    if (!brief) return <HintView hint="还没草稿" />;
    // A view's state (edits, failures, requests it waits on) belongs to one
    // task: another task gets views of its own.
    const key = String(taskId);

    const status: string = record ? record.status : "brief_done";
    switch (status) {
      case "brief_done":
        return <BriefEditor key={key} brief={brief} taskId={taskId} market={market} />;
      case "frame_generating":
        return <GeneratingView title="Seedream 生成首帧中" subtitle="~30-60 秒" />;
      case "video_generating":
        return <GeneratingView title="Kling Omni 生成视频中" subtitle="~5-7 分钟, 别关窗口" />;
      case "failed":
      case "cancelled": {
        const pointsBack = record ? pointsCameBack(nextSeen(seen, record)) : null;
        return (
          <TaskFailedView status={status} message={record?.errorMessage} pointsBack={pointsBack}>
            {pointsBack && <BalanceRefresh key={key} />}
            {!opened && <RetryTask key={key} productId={productId} brief={brief} />}
          </TaskFailedView>
        );
      }
    }
    if (status === "frame_done" && taskId !== null && nonEmpty(record?.firstFrameUrl))
      return (
        <FrameReview
          key={key}
          taskId={taskId}
          firstFrameUrl={record.firstFrameUrl}
          points={record.firstFrameAiPoints}
          sellingPoint={sellingPointOf(record)}
        />
      );
    if (status === "done" && taskId !== null && nonEmpty(record?.finalVideoUrl))
      return (
        <VideoResult
          key={key}
          taskId={taskId}
          finalVideoUrl={record.finalVideoUrl}
          points={record.aiPointsUsed}
          sellingPoint={sellingPointOf(record)}
        />
      );
    return <HintView hint={`未知状态: ${status}`} />;
  })();

  return (
    <div className="flex h-full flex-col">
      <ProductTag openedValueProp={record?.valueProp} />
      <div className="relative min-h-0 flex-1">
        <div className="absolute inset-0">{view}</div>
      </div>
    </div>
  );
}
