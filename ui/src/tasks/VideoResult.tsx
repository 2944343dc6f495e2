import { useState } from "react";
import { errorText, InterfaceError } from "../api/errorText.ts";
import type { DownloadResponse } from "@contract";
import { openWithSystem } from "../bridge/index.ts";
import { serviceClient } from "../session/session.ts";
import { looks } from "../theme/looks.ts";
import type { TaskId } from "./draftStore.ts";

interface Props {
  taskId: TaskId;
  finalVideoUrl: string;
  points?: unknown;
}

export function VideoResult({ taskId, finalVideoUrl, points }: Props) {
  const [failure, setFailure] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);

  // A fresh link every time: the service's links expire.
  async function download() {
    setFailure(null);
    setPreparing(true);
    try {
      const answer = await serviceClient.get<Partial<DownloadResponse>>(
        `/api/tasks/${encodeURIComponent(String(taskId))}/download`,
      );
      const url = answer?.download_url;
      if (typeof url !== "string" || url === "") throw new InterfaceError("服务端未返回下载链接");
      await openWithSystem(url);
    } catch (f) {
      setFailure(errorText(f));
    } finally {
      setPreparing(false);
    }
  }

  return (
    <div className="flex h-full flex-col p-7">
      <h2 className="text-base font-semibold tracking-tight">✅ 视频生成完成</h2>
      <p className="mt-1 text-xs text-text-muted">本次任务共扣 {String(points ?? "")} AI 点</p>
      <div className="mt-4 flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-xl bg-black">
        <video src={finalVideoUrl} controls autoPlay className="max-h-full max-w-full object-contain" />
      </div>
      {failure && (
        <div role="alert" className={`${looks.errorBox} mt-3`}>
          {failure}
        </div>
      )}
      <button
        type="button"
        onClick={download}
        disabled={preparing}
        className={`${looks.primaryButton} mt-4 w-full py-2.5`}
      >
        {preparing ? "获取下载链接…" : "⬇️ 下载视频"}
      </button>
    </div>
  );
}
