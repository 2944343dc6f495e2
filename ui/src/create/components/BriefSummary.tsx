import type { ReactNode } from "react";
import { voiceName } from "../model.ts";

type Members = Record<string, unknown>;

const asMembers = (v: unknown): Members =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Members) : {};
const shown = (v: unknown): string =>
  v === undefined || v === null ? "" : typeof v === "object" ? JSON.stringify(v) : String(v);

function Card({ caption, first, second }: { caption: string; first: ReactNode; second?: ReactNode }) {
  return (
    <div className="min-w-0 rounded-xl border border-border bg-surface p-3 text-xs">
      <div className="mb-1 text-[10px] uppercase tracking-wide text-text-faint">{caption}</div>
      <div className="font-medium leading-snug">{first}</div>
      {second !== undefined && <div className="mt-0.5 truncate text-text-muted">{second}</div>}
    </div>
  );
}

/** Four cards over the brief; anything that is not an object shows empty cards. */
export function BriefSummary({ brief }: { brief: unknown }) {
  const b = asMembers(brief);
  const product = asMembers(b.product_analysis);
  const creator = asMembers(b.virtual_creator);
  const kling = asMembers(b.kling_params);
  return (
    <div className="grid grid-cols-2 gap-3">
      <Card
        caption="商品"
        first={shown(product.category)}
        second={shown(product.identification).slice(0, 50)}
      />
      <Card
        caption="达人"
        first={`${shown(creator.age)} 岁 ${creator.gender === "female" ? "女" : "男"} · ${shown(creator.ethnicity)}`}
        second={shown(creator.voice_tone)}
      />
      <Card
        caption="Kling 参数"
        first={`${shown(kling.model)} · ${shown(kling.mode)} · ${shown(kling.duration)}s`}
        second={`声音: ${kling.sound === "on" ? `开 (${voiceName(kling.voice_id)})` : "关 (静音)"}`}
      />
      <Card caption="推荐钩子" first={shown(b.recommended_hook)} />
    </div>
  );
}
