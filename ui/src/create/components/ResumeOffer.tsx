import { looks } from "../../theme/looks.ts";
import { openTask } from "../openTask.ts";
import { statusLine } from "../unfinishedTasks.ts";
import { useUnfinishedList } from "./TaskMemory.tsx";

/** The most recent unfinished task of this account, offered to go on with. */
export function ResumeOffer() {
  const [latest] = useUnfinishedList();
  if (!latest) return null;
  return (
    <section
      aria-labelledby="resume-offer-title"
      data-testid="resume-offer"
      className="mb-6 w-full rounded-xl border border-border bg-warm p-4 text-left"
    >
      <h4 id="resume-offer-title" className="text-xs font-medium uppercase tracking-wide text-text-faint">
        继续上次的任务
      </h4>
      <p className="mt-2 line-clamp-2 text-sm font-medium">{latest.valueProp || "(无卖点)"}</p>
      <p className="mt-1 text-xs text-text-muted">
        <span className="text-coral">●</span> {statusLine(latest.status)}
      </p>
      <button
        type="button"
        onClick={() => openTask(latest.id)}
        className={`${looks.primaryButton} mt-3 w-full py-2.5`}
      >
        继续 →
      </button>
    </section>
  );
}
