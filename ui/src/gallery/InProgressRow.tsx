import { statusLine, useUnfinishedList, type TaskId } from "../create/index.ts";

/** The account's unfinished tasks, above the finished works; a click opens one. */
export function InProgressRow({ onOpen }: { onOpen: (id: TaskId) => void }) {
  const tasks = useUnfinishedList();
  if (tasks.length === 0) return null;
  return (
    <section aria-labelledby="in-progress-title" className="shrink-0 px-7 pt-7">
      <h2 id="in-progress-title" className="text-xs font-medium uppercase tracking-wide text-text-faint">
        进行中
      </h2>
      <ul className="mt-2 flex gap-3 overflow-x-auto pb-1">
        {tasks.map((task) => (
          <li key={String(task.id)} className="w-56 shrink-0">
            <button
              type="button"
              data-testid="in-progress-task"
              onClick={() => onOpen(task.id)}
              className="w-full rounded-xl border border-border bg-surface px-3 py-2.5 text-left transition-colors duration-150 hover:border-coral"
            >
              <span className="block truncate text-xs font-medium">{task.valueProp || "(无卖点)"}</span>
              <span className="mt-0.5 block text-[10px] text-text-muted">
                <span className="text-coral">●</span> {statusLine(task.status)}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
