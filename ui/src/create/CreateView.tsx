import { useEffect } from "react";
import { refreshProfile } from "../session/index.ts";
import { looks } from "../theme/looks.ts";
import { CreationPanel } from "./components/CreationPanel.tsx";
import { ProductList } from "./components/ProductList.tsx";
import { ResumeOffer } from "./components/ResumeOffer.tsx";
import { TaskWorkspace } from "./components/TaskWorkspace.tsx";
import { useDraftStore } from "./draftStore.ts";

function WelcomeHint() {
  const openedTaskGone = useDraftStore((s) => s.openedTaskGone);
  return (
    <div className="flex h-full items-center justify-center">
      <div className="max-w-[384px] p-7 text-center">
        {openedTaskGone && (
          <div role="alert" className={`${looks.errorBox} mb-6`}>
            这个任务已不存在 (可能已被删除)
          </div>
        )}
        <ResumeOffer />
        <div className="text-5xl">🎬</div>
        <h3 className="mt-3 text-base font-semibold">填好左侧, 点 "生成 Brief 草稿"</h3>
        <p className="mt-2 text-xs text-text-muted">
          AI 出 Video Brief (商品分析 + 达人 + 提示词), 免费
          <br />→ 你审核改完 → 扣 0.5 点出首帧 → 满意 → 扣 1-2 点出视频
        </p>
      </div>
    </div>
  );
}

export function CreateView() {
  const hasTask = useDraftStore((s) => s.brief !== null || s.taskId !== null);
  // Each showing brings the balance up to date.
  useEffect(() => refreshProfile(), []);
  return (
    <div className="flex h-full">
      <ProductList />
      <div className="flex min-w-0 flex-1">
        <div className="w-2/5 overflow-y-auto border-r border-border bg-warm p-7 [contain:strict]">
          <CreationPanel />
        </div>
        <div className="relative w-3/5 overflow-hidden bg-surface">
          {hasTask ? <TaskWorkspace /> : <WelcomeHint />}
        </div>
      </div>
    </div>
  );
}
