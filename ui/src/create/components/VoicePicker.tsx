import type { MarketOption } from "@contract";
import { genderLabel, voiceGroups } from "../model.ts";

type Members = Record<string, unknown>;
const asMembers = (v: unknown): Members | null =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Members) : null;

const UNSET = "";

interface Props {
  /** The brief as the text holds it now; none while the text does not parse. */
  value: unknown;
  market: MarketOption;
  /** The brief with the chosen voice written into it. */
  onChange: (next: Members) => void;
}

/**
 * The narration voice as a choice from the catalog, the market's language
 * first. Choosing writes the voice's id into the brief's kling_params; an
 * id the catalog does not know is offered as itself, so it stays chosen.
 */
export function VoicePicker({ value, market, onChange }: Props) {
  const brief = asMembers(value);
  const kling = asMembers(brief?.kling_params);
  const current = kling?.voice_id;
  const id = typeof current === "string" ? current : current === undefined || current === null ? UNSET : String(current);
  const groups = voiceGroups(market);
  const known = id === UNSET || groups.some((g) => g.voices.some((v) => v.voice_id === id));

  const choose = (chosen: string) => {
    if (!brief || chosen === UNSET) return;
    onChange({ ...brief, kling_params: { ...(kling ?? {}), voice_id: chosen } });
  };

  return (
    <div className="mt-5 flex items-center gap-3">
      <label htmlFor="brief-voice" className="shrink-0 text-xs font-medium uppercase tracking-wide text-text-faint">
        旁白声音
      </label>
      <select
        id="brief-voice"
        value={id}
        disabled={!brief}
        onChange={(e) => choose(e.target.value)}
        className="min-w-0 flex-1 rounded-lg border border-border bg-surface px-2.5 py-1.5 text-xs outline-none focus:border-coral disabled:opacity-40"
      >
        {id === UNSET && <option value={UNSET}>未选择</option>}
        {!known && <option value={id}>{id}</option>}
        {groups.map((g) => (
          <optgroup key={g.label} label={g.label}>
            {g.voices.map((v) => (
              <option key={v.voice_id} value={v.voice_id}>
                {v.name} · {genderLabel(v.gender)}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
    </div>
  );
}
