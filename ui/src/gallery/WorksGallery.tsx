import { useQueryClient } from "@tanstack/react-query";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { errorText } from "../api/errorText.ts";
import { getVideoLink, marketShortLabel, useProductOfTask, useUnfinishedList, type TaskId } from "../create/index.ts";
import { SaveAllButton, SaveButton, type SaveItem } from "../save/index.ts";
import { Centered } from "../theme/Centered.tsx";
import { useWorks, worksKey, type Work as WorkItem } from "./api/getWorks.ts";
import { InProgressRow } from "./InProgressRow.tsx";
import { formatCompletedAt } from "./formatCompletedAt.ts";
import { setListDrawing, useGalleryThumbnail } from "./galleryThumbnails.ts";
import { ALL_WORKS, arrangeWorks, narrows, type Arrangement } from "./arrangeWorks.ts";

// A card off screen is neither laid out nor painted; it keeps the room it
// took when it was, or the room its row was given before it was drawn.
const OFF_SCREEN_SKIPPED = "[contain-intrinsic-size:auto_320px] [content-visibility:auto]";
// The rows of the cards still to come, at the height an off-screen card takes.
const ROWS_TO_COME = "h-[calc(var(--to-come)/var(--columns)*336px)]";
// One of --columns equal columns with CARD_GAP between them.
const CARD_WIDTH = "w-[calc((100%-(var(--columns)-1)*16px)/var(--columns))]";

// Memoised: each batch of cards drawn leaves the cards already there alone.
const WorkCard = memo(function WorkCard({ work, onOpen }: { work: WorkItem; onOpen: (id: TaskId) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const thumbnail = useGalleryThumbnail(work.thumbnailUrl ?? "", box);
  const product = useProductOfTask(work.id);
  // Download links expire: each save asks for a fresh one.
  const link = useCallback(() => getVideoLink(work.id), [work.id]);
  return (
    <div className={`flex flex-col gap-1.5 ${CARD_WIDTH} ${OFF_SCREEN_SKIPPED}`}>
      <button
        type="button"
        data-testid="work-card"
        onClick={() => onOpen(work.id)}
        className="group w-full overflow-hidden rounded-xl border border-border bg-surface text-left transition-colors duration-150 hover:border-coral hover:shadow-md"
      >
        <div ref={box} className="relative aspect-[9/16] bg-surface-alt">
          {work.thumbnailUrl ? (
            // Always in place, hidden until its image comes: showing it then
            // repaints the card alone, where adding it would lay out the list.
            <img
              src={thumbnail ?? undefined}
              alt={work.valueProp}
              loading="lazy"
              decoding="async"
              className={`h-full w-full object-cover ${thumbnail ? "" : "invisible"}`}
            />
          ) : (
            <div className="flex h-full items-center justify-center text-3xl text-text-faint">🎬</div>
          )}
          <div className="absolute inset-0 flex items-center justify-center transition-colors duration-150 group-hover:bg-black/30">
            <span className="hidden text-3xl text-white group-hover:block">▶</span>
          </div>
          <span className="absolute top-2 left-2 rounded bg-black/50 px-1.5 py-0.5 text-[10px] text-white">
            {marketShortLabel(work.market)}
            {work.duration === null ? "" : ` · ${work.duration}s`}
          </span>
        </div>
        <div className="p-2.5">
          <div className="line-clamp-2 text-xs leading-snug font-medium">{work.valueProp}</div>
          <div className="mt-1 text-[10px] text-text-faint">{formatCompletedAt(work.completedAt)}</div>
          {product && (
            <div data-testid="work-product" className="mt-1.5 flex items-center gap-1.5 text-[10px] text-text-muted">
              {product.thumbnail && <img src={product.thumbnail} alt="" className="h-4 w-4 shrink-0 rounded object-cover" />}
              <span className="truncate">来自商品: {product.sellingPoint || "未填卖点"}</span>
            </div>
          )}
        </div>
      </button>
      <SaveButton kind="video" sellingPoint={work.valueProp} url={link} />
    </div>
  );
});

/** The shown works' videos, for 保存全部. */
const saveItemsOf = (works: WorkItem[]): SaveItem[] =>
  works.map((w) => ({
    key: String(w.id),
    label: w.valueProp || "作品",
    kind: "video",
    sellingPoint: w.valueProp,
    url: () => getVideoLink(w.id),
  }));

// The unfinished tasks when the gallery last looked. One gone from them has
// ended (or is no longer known): finished, it belongs among the works.
let unfinishedSeen = new Set<string>();

/** Reads the works again when a task followed as unfinished ends, shown or not at the time. */
function useWorksAfterTasksEnd() {
  const client = useQueryClient();
  const tasks = useUnfinishedList();
  useEffect(() => {
    const now = new Set(tasks.map((t) => String(t.id)));
    const ended = [...unfinishedSeen].some((id) => !now.has(id));
    unfinishedSeen = now;
    // A read in flight already answers for it.
    if (ended) void client.invalidateQueries({ queryKey: worksKey, exact: true }, { cancelRefetch: false });
  }, [client, tasks]);
}

export function WorksGallery({ onOpen }: { onOpen: (id: TaskId) => void }) {
  useWorksAfterTasksEnd();
  return (
    <div className="flex h-full flex-col">
      <InProgressRow onOpen={onOpen} />
      <div className="min-h-0 flex-1">
        <FinishedWorks onOpen={onOpen} />
      </div>
    </div>
  );
}

// Cards added in one turn. The first batches are drawn in view, and eight
// of them made a frame longer than one that scrolls the list.
const CARDS_AT_ONCE = 4;

/**
 * How many of `total` cards to draw: none in the frame that shows the list
 * (it paints the whole view anew already), then a few more on each
 * following turn of the page's loop, so a long list never holds the page up
 * for longer than a frame. The thumbnails' copies wait until the last batch
 * is in.
 */
function useCardsDrawn(total: number): number {
  const [drawn, setDrawn] = useState(0);
  useEffect(() => {
    setListDrawing(drawn < total);
    if (drawn >= total) return;
    const next = setTimeout(() => setDrawn((n) => n + CARDS_AT_ONCE), 0);
    return () => clearTimeout(next);
  }, [drawn, total]);
  useEffect(() => () => setListDrawing(false), []);
  return Math.min(drawn, total);
}

const CARD_MIN_WIDTH = 150;
const CARD_GAP = 16;
// The list's padding on either side (p-7).
const LIST_PADDING = 28;
const columnsFor = (width: number) => Math.max(1, Math.floor((width + CARD_GAP) / (CARD_MIN_WIDTH + CARD_GAP)));
let columnsShown: number | undefined;

/**
 * The cards in rows of equal columns as wide as the list allows, each at
 * least 150 px. Rows of a flexible box rather than a grid: a grid lays out
 * every card again whenever one card is added, which cost each batch a
 * repaint of the whole list. The room for the cards still to come is one
 * box as tall as their rows will be, so the scroll bar is right from the
 * start without a box per card; it arrives with the second batch, so the
 * frame that draws the first cards holds them alone.
 */
function WorkList({ works, drawn, onOpen }: { works: WorkItem[]; drawn: number; onOpen: (id: TaskId) => void }) {
  const list = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    // The count the list had last time, or one from the window's width, so
    // that reading the list's own width does not lay the page out here; the
    // observer corrects it after layout, before the paint.
    element.style.setProperty("--columns", String(columnsShown ?? columnsFor(window.innerWidth - 2 * LIST_PADDING)));
    if (typeof ResizeObserver === "undefined") return;
    const resized = new ResizeObserver(([entry]) => {
      if (!entry) return;
      columnsShown = columnsFor(entry.contentRect.width);
      element.style.setProperty("--columns", String(columnsShown));
    });
    resized.observe(element);
    return () => resized.disconnect();
  }, []);
  return (
    <div ref={list} className="mt-5 flex flex-wrap gap-4">
      {works.slice(0, drawn).map((work) => (
        <WorkCard key={String(work.id)} work={work} onOpen={onOpen} />
      ))}
      {drawn > CARDS_AT_ONCE && drawn < works.length && (
        <div
          aria-hidden="true"
          data-testid="cards-to-come"
          style={{ "--to-come": works.length - drawn } as CSSProperties}
          className={`basis-full ${ROWS_TO_COME}`}
        />
      )}
    </div>
  );
}

const FIELD =
  "rounded-md border border-border bg-surface px-2.5 py-1.5 text-xs text-text outline-none focus:border-coral";

/** Search by selling point, a market and the order: what the seller narrows a long list with. */
function Arranger({ value, onChange }: { value: Arrangement; onChange: (next: Arrangement) => void }) {
  return (
    <div className="mt-4 flex flex-wrap items-center gap-2">
      <input
        type="search"
        aria-label="搜索卖点"
        placeholder="搜索卖点"
        value={value.query}
        onChange={(e) => onChange({ ...value, query: e.currentTarget.value })}
        className={`${FIELD} w-56`}
      />
      <select
        aria-label="市场"
        value={value.market}
        onChange={(e) => onChange({ ...value, market: e.currentTarget.value as Arrangement["market"] })}
        className={FIELD}
      >
        <option value="all">全部市场</option>
        <option value="cn">国内</option>
        <option value="overseas">海外</option>
      </select>
      <select
        aria-label="排序"
        value={value.order}
        onChange={(e) => onChange({ ...value, order: e.currentTarget.value as Arrangement["order"] })}
        className={FIELD}
      >
        <option value="newest">最新在前</option>
        <option value="oldest">最早在前</option>
      </select>
    </div>
  );
}

function FinishedWorks({ onOpen }: { onOpen: (id: TaskId) => void }) {
  const { list, failure } = useWorks();
  const [arrangement, setArrangement] = useState(ALL_WORKS);
  const shown = useMemo(() => (list ? arrangeWorks(list.works, arrangement) : []), [list, arrangement]);
  const saveItems = useMemo(() => saveItemsOf(shown), [shown]);
  const drawn = useCardsDrawn(shown.length);

  if (failure)
    return (
      <Centered>
        <p className="text-sm text-red-600">⚠️ 加载失败: {errorText(failure.error)}</p>
      </Centered>
    );
  if (!list)
    return (
      <Centered>
        <p className="text-sm text-text-muted">⏳ 加载作品中…</p>
      </Centered>
    );
  if (list.works.length === 0 && list.leftOut === 0)
    return (
      <Centered>
        <div className="text-5xl">🎬</div>
        <h3 className="mt-4 text-base font-semibold">还没有完成的作品</h3>
        <p className="mt-1 text-xs text-text-muted">去 "✨ 新建" 生成你的第一条视频吧</p>
      </Centered>
    );
  return (
    <div className="h-full overflow-y-auto p-7 [contain:strict]">
      <h2 className="text-base font-semibold tracking-tight">我的作品</h2>
      <p className="mt-1 text-xs text-text-muted">
        {list.works.length} 个已完成 · 点击查看 / 下载
        {narrows(arrangement) && ` · 符合条件 ${shown.length} 个`}
      </p>
      {list.leftOut > 0 && (
        <p className="mt-1 text-xs text-red-600">另有 {list.leftOut} 个作品的数据有误, 无法显示</p>
      )}
      {list.works.length > 0 && <Arranger value={arrangement} onChange={setArrangement} />}
      {shown.length > 0 && (
        <div className="mt-3">
          <SaveAllButton items={saveItems} />
        </div>
      )}
      {shown.length === 0 && narrows(arrangement) ? (
        <p className="mt-8 text-center text-xs text-text-muted">
          没有符合条件的作品{" "}
          <button type="button" onClick={() => setArrangement(ALL_WORKS)} className="text-coral underline">
            清除筛选
          </button>
        </p>
      ) : (
        <WorkList works={shown} drawn={drawn} onOpen={onOpen} />
      )}
    </div>
  );
}
