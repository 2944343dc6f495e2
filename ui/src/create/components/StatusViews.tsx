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

export function TaskFailedView({ status, message }: { status: string; message?: unknown }) {
  return (
    <Centered>
      <div className="text-5xl">⚠️</div>
      <h3 className="mt-4 text-base font-semibold">
        {status === "cancelled" ? "任务已取消" : "任务失败"}
      </h3>
      {typeof message === "string" && message !== "" && (
        <p className="mt-2 font-mono text-xs text-text-muted">{message}</p>
      )}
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
