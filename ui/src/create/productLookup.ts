import { useMemo } from "react";
import { useDraftStore, type Product, type TaskId } from "./draftStore.ts";

/** Which of the seller's products a task came from, as another view names it. */
export interface ProductOfTask {
  id: string;
  /** The product's selling point as typed; may be empty. */
  sellingPoint: string;
  /** A small copy of its photo as a data URL; empty while it has none. */
  thumbnail: string;
}

// One index per list: each card of a long gallery finds its product at once.
const indexes = new WeakMap<readonly Product[], Map<string, Product>>();

function index(products: readonly Product[]): Map<string, Product> {
  let found = indexes.get(products);
  if (found) return found;
  found = new Map();
  // A task a product follows now wins over one it started before.
  for (const p of products) for (const t of p.started) if (!found.has(String(t))) found.set(String(t), p);
  for (const p of products) if (p.taskId !== null) found.set(String(p.taskId), p);
  indexes.set(products, found);
  return found;
}

/** The product a task belongs to, from the list held now. */
export function findProductOfTask(products: readonly Product[], taskId: TaskId): Product | undefined {
  return index(products).get(String(taskId));
}

/** The product of this account's list that a task came from; none when it came from none of them. */
export function useProductOfTask(taskId: TaskId | null | undefined): ProductOfTask | undefined {
  const product = useDraftStore((s) =>
    taskId === null || taskId === undefined ? undefined : findProductOfTask(s.products, taskId),
  );
  return useMemo(
    () => product && { id: product.id, sellingPoint: product.valueProp, thumbnail: product.thumbnail },
    [product],
  );
}
