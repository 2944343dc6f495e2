import { useIsMutating } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { codePointLength, VALUE_PROP_MAX_LENGTH, VALUE_PROP_MIN_LENGTH } from "@contract";
import { errorText } from "../../api/errorText.ts";
import { useCanonicalField, type Edited } from "../../theme/canonicalField.ts";
import { looks } from "../../theme/looks.ts";
import { briefRequestKey, useGenerateBrief } from "../api/generateBrief.ts";
import { useDraftStore } from "../draftStore.ts";
import { MARKETS, videoPoints } from "../model.ts";
import { ImageUploader } from "./ImageUploader.tsx";

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/**
 * What the selling point becomes when an edit turns `before` into `next`,
 * the caret at `caret`: lengths count characters as a user sees them (code
 * points), as the service does. What the edit put in is kept as far as it
 * fits, so typing past the maximum is refused and a paste is cut where the
 * room ends; the text around it stays.
 */
function limitValueProp(next: string, caret: number, before: string): Edited {
  if (codePointLength(next) <= VALUE_PROP_MAX_LENGTH) return { value: next, caret };
  // The edit ends at the caret: what follows it is the text it left alone.
  let tail = 0;
  const tailMax = Math.min(next.length - caret, before.length);
  while (tail < tailMax && next[next.length - 1 - tail] === before[before.length - 1 - tail]) tail++;
  let head = 0;
  const headMax = Math.min(next.length, before.length) - tail;
  while (head < headMax && next[head] === before[head]) head++;
  // Never between the two halves of one character.
  if (head > 0 && isHigh(next.charCodeAt(head - 1))) head--;
  if (tail > 0 && isLow(next.charCodeAt(next.length - tail))) tail--;
  const kept = next.slice(0, head) + next.slice(next.length - tail);
  const room = Math.max(0, VALUE_PROP_MAX_LENGTH - codePointLength(kept));
  const fits = Array.from(next.slice(head, next.length - tail)).slice(0, room).join("");
  const value = next.slice(0, head) + fits + next.slice(next.length - tail);
  return { value, caret: head + fits.length };
}

function Block({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <section>
      <div className="mb-2 text-xs font-medium uppercase tracking-wide text-text-faint">{label}</div>
      {children}
    </section>
  );
}

function MarketPicker() {
  const market = useDraftStore((s) => s.market);
  const setMarket = useDraftStore((s) => s.setMarket);
  return (
    <div className="flex gap-2">
      {MARKETS.map((m) => (
        <button
          key={m.value}
          type="button"
          aria-pressed={market === m.value}
          onClick={() => setMarket(m.value)}
          className={`flex-1 rounded-xl bg-surface px-3 py-2.5 transition-colors duration-150 ${
            market === m.value ? "border-[1.5px] border-coral" : "border border-border hover:border-coral/40"
          }`}
        >
          <div className="font-flag text-base">{m.flag}</div>
          <div
            className={`mt-0.5 text-xs font-medium ${market === m.value ? "text-coral" : "text-text-muted"}`}
          >
            {m.label}
          </div>
        </button>
      ))}
    </div>
  );
}

function DurationCard() {
  return (
    <div className="rounded-xl border border-border bg-surface px-3 py-2.5">
      <div className="text-sm font-semibold tracking-tight text-coral">15 秒</div>
      <div className="mt-0.5 text-xs text-text-faint">1 AI 点 · Kling Omni 单镜头硬限</div>
    </div>
  );
}

/** The draft of the product in view; another product gets a panel of its own. */
export function CreationPanel() {
  const productId = useDraftStore((s) => s.productId);
  return <ProductPanel key={productId} productId={productId} />;
}

function ProductPanel({ productId }: { productId: string }) {
  const key = useDraftStore((s) => s.productImageUrl);
  const valueProp = useDraftStore((s) => s.valueProp);
  const duration = useDraftStore((s) => s.duration);
  const setValueProp = useDraftStore((s) => s.setValueProp);
  const valuePropField = useCanonicalField(valueProp, limitValueProp, setValueProp);
  const generate = useGenerateBrief(productId);
  // A request asked before the product was left and shown again still runs.
  const asking = useIsMutating({ mutationKey: briefRequestKey(productId) }) > 0;
  const taskGone = useDraftStore((s) => s.taskGone);
  const enabled =
    key !== "" && codePointLength(valueProp.trim()) >= VALUE_PROP_MIN_LENGTH && !asking;
  const points = videoPoints(duration);

  const ask = () => {
    if (!enabled) return;
    const d = useDraftStore.getState();
    generate.mutate({
      product_image_url: d.productImageUrl,
      value_prop: d.valueProp,
      duration: d.duration,
      market: d.market,
    });
  };

  return (
    <div className="flex flex-col gap-6">
      {taskGone && (
        <div role="alert" className={looks.errorBox}>
          这个任务已不存在 (可能已被删除), 请重新上传产品图开始
        </div>
      )}
      <Block label="产品图">
        <ImageUploader />
      </Block>
      <Block label={<>一句卖点 <span className="normal-case">(≥ 5 字)</span></>}>
        <textarea
          rows={3}
          value={valueProp}
          {...valuePropField}
          placeholder="例: 眼下卡粉的人, 真的可以试试这个妆前小动作"
          className={`${looks.textField} w-full resize-none px-3.5 py-2.5 text-sm`}
        />
        <div className="text-right text-[10px] text-text-faint">
          {codePointLength(valueProp)} / {VALUE_PROP_MAX_LENGTH}
        </div>
      </Block>
      <Block label="目标市场">
        <MarketPicker />
      </Block>
      <Block label="视频时长">
        <DurationCard />
      </Block>
      {generate.isError && !generate.isPending && (
        <div role="alert" className={looks.errorBox}>
          {errorText(generate.error)}
        </div>
      )}
      <div className="mt-1">
        <button
          type="button"
          onClick={ask}
          disabled={!enabled}
          className={`${looks.primaryButton} w-full py-3 tracking-tight`}
        >
          {asking ? "🤖 AI 生成中…" : "生成 Brief 草稿"}
        </button>
        <p className="mt-2 text-center text-[11px] leading-relaxed text-text-faint">
          免费 · LLM 出 VideoBrief (商品分析 + 达人 + 提示词)
          <br />
          后续: 首帧 0.5 点 + 视频 {points} 点 (共 {0.5 + points} 点)
        </p>
      </div>
    </div>
  );
}
