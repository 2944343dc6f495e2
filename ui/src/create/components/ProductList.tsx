import { memo, useEffect, useState } from "react";
import { looks } from "../../theme/looks.ts";
import { useDraftStore } from "../draftStore.ts";
import { productState, type ProductState } from "../model.ts";
import { MAX_PRODUCTS } from "../productRecord.ts";

const STATE_LOOK: Record<ProductState, string> = {
  草稿: "bg-surface-alt text-text-muted",
  生成中: "bg-coral/10 text-coral-dark",
  待确认首帧: "bg-amber-100 text-amber-800",
  完成: "bg-green-50 text-green-700",
  失败: "bg-red-50 text-red-700",
  已取消: "bg-surface-alt text-text-muted",
};

/** The small copy of a product's photo, or a stand-in without one. */
export function ProductThumb({ src, size }: { src: string; size: "sm" | "md" }) {
  const box = size === "sm" ? "h-7 w-7 rounded-md" : "h-9 w-9 rounded-lg";
  return src ? (
    <img src={src} alt="" decoding="async" className={`${box} shrink-0 object-cover`} />
  ) : (
    <div aria-hidden="true" className={`${box} flex shrink-0 items-center justify-center bg-surface-alt text-sm`}>
      📦
    </div>
  );
}

/** How long the list waits for typing to pause before it shows the selling point typed. */
export const SETTLE_MS = 400;

/**
 * The selling point of the product in view as the list shows it: as typed
 * once typing has paused for SETTLE_MS, at once for a product just shown.
 */
function useTypedSellingPoint(shownId: string): string {
  const live = useDraftStore((s) => s.valueProp);
  const [settled, setSettled] = useState({ id: shownId, text: live });
  if (settled.id !== shownId) setSettled({ id: shownId, text: live });
  useEffect(() => {
    if (settled.id !== shownId || settled.text === live) return;
    const timer = setTimeout(() => setSettled({ id: shownId, text: live }), SETTLE_MS);
    return () => clearTimeout(timer);
  }, [live, shownId, settled]);
  return settled.id === shownId ? settled.text : live;
}

interface RowProps {
  id: string;
  thumbnail: string;
  sellingPoint: string;
  state: ProductState;
  failure: string | undefined;
  shown: boolean;
  onShow: (id: string) => void;
  onRemove: (id: string) => void;
}

// Rows are drawn again only when what they show changes: each keystroke in
// a selling point drew its row again, which cost the page's thread more
// than the keystroke itself; the row follows once typing pauses.
const ProductRow = memo(function ProductRow({ id, thumbnail, sellingPoint, state, failure, shown, onShow, onRemove }: RowProps) {
  const [asking, setAsking] = useState(false);
  const remove = () => (state === "生成中" ? setAsking(true) : onRemove(id));
  return (
    <li
      data-testid="product-row"
      className="group relative [contain-intrinsic-size:auto_56px] [content-visibility:auto]"
    >
      <button
        type="button"
        aria-current={shown ? "true" : undefined}
        onClick={() => onShow(id)}
        className={`flex w-full items-center gap-2.5 rounded-lg px-2 py-2 pr-7 text-left transition-colors duration-150 ${
          shown ? "bg-surface shadow-sm ring-1 ring-coral/40" : "hover:bg-surface/70"
        }`}
      >
        <ProductThumb src={thumbnail} size="md" />
        <span className="min-w-0 flex-1">
          <span className={`block truncate text-xs font-medium ${sellingPoint ? "" : "text-text-faint"}`}>
            {sellingPoint || "未填卖点"}
          </span>
          <span
            data-testid="product-state"
            title={failure}
            className={`mt-1 inline-block rounded px-1.5 py-px text-[10px] font-medium ${STATE_LOOK[state]}`}
          >
            {state}
          </span>
        </span>
      </button>
      <button
        type="button"
        aria-label="删除商品"
        title="删除商品"
        onClick={remove}
        className="absolute top-1.5 right-1 rounded px-1.5 text-sm text-text-faint opacity-0 transition-opacity duration-150 group-hover:opacity-100 hover:text-red-600 focus-visible:opacity-100"
      >
        ×
      </button>
      {asking && (
        <div role="alertdialog" aria-label="删除生成中的商品" className="mx-1 mb-2 rounded-lg border border-border bg-surface p-2.5 text-[11px] leading-relaxed">
          <p>任务还在生成: 删除商品后, 任务仍在服务端继续, 完成后留在 "我的作品".</p>
          <div className="mt-2 flex gap-2">
            <button
              type="button"
              onClick={() => onRemove(id)}
              className="flex-1 rounded-md bg-red-600 px-2 py-1 font-medium text-white hover:bg-red-700"
            >
              删除
            </button>
            <button
              type="button"
              onClick={() => setAsking(false)}
              className={`${looks.secondaryButton} flex-1 rounded-md px-2 py-1 text-[11px]`}
            >
              保留
            </button>
          </div>
        </div>
      )}
    </li>
  );
});

/** The seller's products beside the creation panel: one is in view; a new one starts empty. */
export function ProductList() {
  const products = useDraftStore((s) => s.products);
  const shownId = useDraftStore((s) => s.productId);
  const { addProduct, showProduct, removeProduct } = useDraftStore.getState();
  const typed = useTypedSellingPoint(shownId);
  const full = products.length >= MAX_PRODUCTS;
  return (
    // The column itself scrolls, its head staying on top: a list box that
    // stretched to the column's height was drawn again when the page's
    // script took the first screen over.
    <nav aria-label="商品" className="w-52 shrink-0 overflow-y-auto border-r border-border bg-warm">
      <div className="sticky top-0 z-10 border-b border-border bg-warm p-3">
        <div className="mb-2 flex items-baseline justify-between text-xs font-medium uppercase tracking-wide text-text-faint">
          <span>商品</span>
          <span data-testid="product-count" className="normal-case">
            {products.length}/{MAX_PRODUCTS}
          </span>
        </div>
        <button
          type="button"
          onClick={() => addProduct()}
          disabled={full}
          title={full ? `最多 ${MAX_PRODUCTS} 个商品, 删除一个再新建` : undefined}
          className={`${looks.secondaryButton} w-full bg-surface py-2 text-coral`}
        >
          ＋ 新建商品
        </button>
      </div>
      <ul className="space-y-1 p-2">
        {products.map((p) => (
          <ProductRow
            key={p.id}
            id={p.id}
            thumbnail={p.thumbnail}
            sellingPoint={(p.id === shownId ? typed : p.valueProp).trim()}
            state={productState(p.taskId, p.seen?.status)}
            failure={p.seen?.errorMessage}
            shown={p.id === shownId}
            onShow={showProduct}
            onRemove={removeProduct}
          />
        ))}
      </ul>
    </nav>
  );
}
