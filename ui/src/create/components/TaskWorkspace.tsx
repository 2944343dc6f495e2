import type { VideoBrief } from "@contract";
import { useWatchTask } from "../api/getTask.ts";
import { useDraftStore } from "../draftStore.ts";
import { BriefEditor } from "./BriefEditor.tsx";
import { FrameReview } from "./FrameReview.tsx";
import { GeneratingView, HintView, TaskFailedView } from "./StatusViews.tsx";
import { VideoResult } from "./VideoResult.tsx";

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

/** Follows the current task and shows the one view that fits its status. */
export function TaskWorkspace() {
  const draftBrief = useDraftStore((s) => s.brief);
  const taskId = useDraftStore((s) => s.taskId);
  const record = useWatchTask(taskId);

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
      return <BriefEditor key={key} brief={brief} taskId={taskId} />;
    case "frame_generating":
      return <GeneratingView title="Seedream 生成首帧中" subtitle="~30-60 秒" />;
    case "video_generating":
      return <GeneratingView title="Kling Omni 生成视频中" subtitle="~5-7 分钟, 别关窗口" />;
    case "failed":
    case "cancelled":
      return <TaskFailedView status={status} message={record?.errorMessage} />;
  }
  if (status === "frame_done" && taskId !== null && nonEmpty(record?.firstFrameUrl))
    return (
      <FrameReview key={key} taskId={taskId} firstFrameUrl={record.firstFrameUrl} points={record.firstFrameAiPoints} />
    );
  if (status === "done" && taskId !== null && nonEmpty(record?.finalVideoUrl))
    return <VideoResult key={key} taskId={taskId} finalVideoUrl={record.finalVideoUrl} points={record.aiPointsUsed} />;
  return <HintView hint={`未知状态: ${status}`} />;
}
