import { useDraftStore } from "../draftStore.ts";
import { ProductThumb } from "./ProductList.tsx";

/**
 * Names the product a workspace belongs to: its photo's small copy and its
 * selling point. A task opened from elsewhere is named by its own selling
 * point instead, as it is none of this product's.
 */
export function ProductTag({ openedValueProp }: { openedValueProp?: unknown }) {
  const opened = useDraftStore((s) => s.taskOpened);
  const thumbnail = useDraftStore((s) => s.products.find((p) => p.id === s.productId)?.thumbnail ?? "");
  const valueProp = useDraftStore((s) => s.valueProp);
  const text = opened ? (typeof openedValueProp === "string" ? openedValueProp : "") : valueProp.trim();
  return (
    <div
      data-testid="product-tag"
      className="flex shrink-0 items-center gap-2.5 border-b border-border bg-warm px-7 py-2 text-xs"
    >
      {opened ? (
        <span aria-hidden="true" className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-surface-alt">
          🎬
        </span>
      ) : (
        <ProductThumb src={thumbnail} size="sm" />
      )}
      <span className="shrink-0 text-text-faint">{opened ? "打开的作品" : "商品"}</span>
      <span data-testid="product-tag-text" className={`min-w-0 truncate font-medium ${text ? "" : "text-text-faint"}`}>
        {text || "未填卖点"}
      </span>
    </div>
  );
}
