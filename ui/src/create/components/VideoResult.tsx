import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/errorText.ts";
import { openWithSystem } from "../../bridge/index.ts";
import { SaveButton } from "../../save/index.ts";
import { looks } from "../../theme/looks.ts";
import { getVideoLink } from "../api/getVideoLink.ts";
import type { TaskId } from "../draftStore.ts";
import { pointsBefore } from "../model.ts";

interface Props {
  taskId: TaskId;
  finalVideoUrl: string;
  points?: unknown;
  /** The product's selling point, which a saved file is named after. */
  sellingPoint?: string;
}

export function VideoResult({ taskId, finalVideoUrl, points, sellingPoint = "" }: Props) {
  const [failure, setFailure] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);
  // Links expire: each save asks for a fresh one.
  const link = useCallback(() => getVideoLink(taskId), [taskId]);
  const player = useRef<HTMLVideoElement>(null);
  // Leaving the result (for another product, or the gallery) stops the
  // player and lets its media go: otherwise the engine keeps its media
  // pipeline, threads and buffers until the element is collected. It takes
  // the player down on the page's thread, so that waits for the next turn
  // rather than lengthen the frame that shows where the seller went.
  useEffect(() => {
    const video = player.current;
    return () => {
      if (!video) return;
      video.pause();
      setTimeout(() => {
        video.removeAttribute("src");
        video.load();
      }, 0);
    };
  }, []);

  async function download() {
    setFailure(null);
    setPreparing(true);
    try {
      await openWithSystem(await getVideoLink(taskId));
    } catch (f) {
      setFailure(errorText(f));
    } finally {
      setPreparing(false);
    }
  }

  return (
    <div className="flex h-full flex-col p-7">
      <h2 className="text-base font-semibold tracking-tight">✅ 视频生成完成</h2>
      <p className="mt-1 text-xs text-text-muted">本次任务共扣 {pointsBefore(points)}AI 点</p>
      <div className="mt-4 flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-xl bg-black">
        <video ref={player} src={finalVideoUrl} controls autoPlay className="max-h-full max-w-full object-contain" />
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
      <div className="mt-2">
        <SaveButton size="wide" kind="video" sellingPoint={sellingPoint} url={link} />
      </div>
    </div>
  );
}
