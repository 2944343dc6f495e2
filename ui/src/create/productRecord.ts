import type { PersistStorage, StorageValue } from "zustand/middleware";
import { MARKET_OPTIONS, type MarketOption } from "@contract";
import type { Product, TaskId, TaskSeen } from "./draftStore.ts";

/*
 * The products of one account as web storage keeps them: one versioned
 * record per account. Kept are what a restart needs to show the list and go
 * on with each product: the photo's upload key and a small copy of it, the
 * selling point, the market, the task and what was last read of it. Not
 * kept: the photo itself (only its key), and the brief, which the service
 * holds with the task and sends with its record.
 *
 * Version 0 is the single draft, the store's fields as they were before
 * there were several products; version 1 is the list.
 */

export const PRODUCTS_KEY_PREFIX = "tavrilon-products:";
export const PRODUCTS_VERSION = 1;
/** How many products a seller keeps at most. */
export const MAX_PRODUCTS = 200;
/** How many of a product's started tasks are kept, newest first. */
export const STARTED_KEEP = 8;
/** The longest small copy kept; a longer one is not kept at all. */
export const MAX_THUMBNAIL_CHARS = 3000;
/** Writes wait this long, so typing or a run of reads makes one write. */
export const WRITE_DELAY_MS = 300;

/** What is kept of a product. */
export type StoredProduct = Omit<Product, "productImagePreview" | "brief">;

export interface StoredProducts {
  products: StoredProduct[];
}

type Members = Record<string, unknown>;
const isObject = (v: unknown): v is Members => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const isTaskId = (v: unknown): v is TaskId => (typeof v === "string" && v !== "") || (typeof v === "number" && Number.isFinite(v));
const market = (v: unknown): MarketOption => (MARKET_OPTIONS.includes(v as MarketOption) ? (v as MarketOption) : "cn");
const thumbnail = (v: unknown): string =>
  typeof v === "string" && v.startsWith("data:image/") && v.length <= MAX_THUMBNAIL_CHARS ? v : "";

function seenOf(v: unknown): TaskSeen | null {
  if (!isObject(v) || typeof v.status !== "string") return null;
  const seen: TaskSeen = { status: v.status };
  if (typeof v.errorMessage === "string") seen.errorMessage = v.errorMessage;
  if (typeof v.used === "number") seen.used = v.used;
  if (typeof v.usedBefore === "number") seen.usedBefore = v.usedBefore;
  return seen;
}

let lastId = 0;
/** A product's id: unique on this machine, never shown. */
export function newProductId(): string {
  const random = globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2);
  return `p${(++lastId).toString(36)}-${random.slice(0, 12)}`;
}

/** A product read back; whatever does not fit its field takes the field's value at start. */
function productOf(v: Members, id: string): Product {
  const key = text(v.productImageUrl);
  const small = key === "" ? "" : thumbnail(v.thumbnail);
  const taskId = isTaskId(v.taskId) ? v.taskId : null;
  const started = Array.isArray(v.started) ? v.started.filter(isTaskId).slice(0, STARTED_KEEP) : [];
  if (taskId !== null && !v.taskOpened && !started.some((t) => String(t) === String(taskId))) started.unshift(taskId);
  return {
    id,
    productImageUrl: key,
    // The photo itself is gone with the last run: its small copy shows it.
    productImagePreview: small,
    productImageName: key === "" ? "" : text(v.productImageName),
    thumbnail: small,
    valueProp: text(v.valueProp),
    duration: typeof v.duration === "number" && v.duration > 0 ? v.duration : 15,
    market: market(v.market),
    brief: null,
    taskId,
    taskOpened: taskId !== null && v.taskOpened === true,
    taskGone: v.taskGone === true,
    openedTaskGone: v.openedTaskGone === true,
    started: started.slice(0, STARTED_KEEP),
    seen: taskId === null ? null : seenOf(v.seen),
  };
}

/**
 * The products a stored record holds, in its order; none for a record that
 * cannot be read. Duplicate ids and products past the limit are dropped.
 */
export function readProducts(state: unknown, version: number): Product[] {
  if (!isObject(state)) return [];
  if (version === 0) return [productOf(state, newProductId())];
  if (version !== PRODUCTS_VERSION || !Array.isArray(state.products)) return [];
  const ids = new Set<string>();
  const products: Product[] = [];
  for (const v of state.products) {
    if (!isObject(v)) continue;
    const id = typeof v.id === "string" && v.id !== "" && !ids.has(v.id) ? v.id : newProductId();
    ids.add(id);
    products.push(productOf(v, id));
    if (products.length === MAX_PRODUCTS) break;
  }
  return products;
}

/** A product with nothing in it yet. */
export const isBlank = (p: Product): boolean =>
  p.productImageUrl === "" && p.productImagePreview === "" && p.valueProp === "" && p.taskId === null && p.brief === null;

export function toStored(p: Product): StoredProduct {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  const { productImagePreview, brief, ...kept } = p;
  return kept;
}

// Each product's text, made once: a product is never changed in place (a
// change makes a new one), so a write makes the text of what changed only,
// not 200 products' worth for a keystroke in one of them.
const storedTexts = new WeakMap<Product, string>();

function storedText(p: Product): string {
  let text = storedTexts.get(p);
  if (text === undefined) {
    text = JSON.stringify(toStored(p));
    storedTexts.set(p, text);
  }
  return text;
}

/** The record's text for a list; what the storage writes. */
export function recordText(products: readonly Product[]): string {
  return `{"state":{"products":[${products.map(storedText).join(",")}]},"version":${PRODUCTS_VERSION}}`;
}

function webStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

let pending: { name: string; products: readonly Product[] } | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;

/** Writes what waits to be written now: before another account's list is read, and when the page goes away. */
export function flushProductWrites(): void {
  clearTimeout(timer);
  timer = undefined;
  const write = pending;
  pending = null;
  if (!write) return;
  try {
    webStorage()?.setItem(write.name, recordText(write.products));
  } catch {
    // A full or missing web storage only costs the list at the next start.
  }
}

if (typeof window !== "undefined") {
  window.addEventListener("pagehide", flushProductWrites);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushProductWrites();
  });
}

/**
 * The storage of the persisted store. An empty name is nobody's list: kept
 * in memory only. A record that cannot be parsed reads as none.
 */
export const productStorage: PersistStorage<StoredProducts> = {
  getItem(name) {
    if (name === "") return null;
    if (pending?.name === name) flushProductWrites();
    try {
      const parsed: unknown = JSON.parse(webStorage()?.getItem(name) ?? "null");
      if (!isObject(parsed)) return null;
      return { state: parsed.state as StoredProducts, version: typeof parsed.version === "number" ? parsed.version : -1 };
    } catch {
      return null;
    }
  },
  setItem(name, value: StorageValue<StoredProducts>) {
    if (name === "") return;
    if (pending && pending.name !== name) flushProductWrites();
    pending = { name, products: value.state.products as Product[] };
    timer ??= setTimeout(flushProductWrites, WRITE_DELAY_MS);
  },
  removeItem(name) {
    if (pending?.name === name) pending = null;
    try {
      webStorage()?.removeItem(name);
    } catch {
      // nothing to remove then
    }
  },
};
