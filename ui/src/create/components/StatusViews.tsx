import type { ReactNode } from "react";
import { Centered } from "../../theme/Centered.tsx";

export function GeneratingView({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <Centered>
      <div className="animate-[pulse_2s_cubic-bezier(0.4,0,0.6,1)_infinite] text-5xl">⏳</div>
      <h3 className="mt-4 text-base font-semibold">{title}</h3>
      <p className="mt-2 text-xs leading-relaxed text-text-muted">{subtitle}</p>
    </Centered>
  );
}

interface FailedProps {
  status: string;
  message?: unknown;
  /** Whether the credits of the step that ended so came back; not said when unknown. */
  pointsBack?: boolean | null;
  /** A way on, such as starting the task again. */
  children?: ReactNode;
}

export function TaskFailedView({ status, message, pointsBack = null, children }: FailedProps) {
  return (
    <Centered>
      <div className="text-5xl">⚠️</div>
      <h3 className="mt-4 text-base font-semibold">
        {status === "cancelled" ? "任务已取消" : "任务失败"}
      </h3>
      {typeof message === "string" && message !== "" && (
        <p className="mt-2 font-mono text-xs text-text-muted">{message}</p>
      )}
      {pointsBack !== null && (
        <p data-testid="points-back" className="mt-2 text-xs text-text-muted">
          {pointsBack ? "这一步扣的 AI 点已退还" : "这一步扣的 AI 点未退还"}
        </p>
      )}
      {children}
    </Centered>
  );
}

export function HintView({ hint }: { hint: string }) {
  return (
    <Centered>
      <div className="text-5xl">🎬</div>
      <h3 className="mt-4 text-base font-semibold">{hint}</h3>
    </Centered>
  );
}
