import { create } from "zustand";
import { persist } from "zustand/middleware";
import type { MarketOption, VideoBrief } from "@contract";
import {
  isBlank,
  MAX_PRODUCTS,
  newProductId,
  PRODUCTS_KEY_PREFIX,
  PRODUCTS_VERSION,
  productStorage,
  readProducts,
  flushProductWrites,
  STARTED_KEEP,
  type StoredProducts,
} from "./productRecord.ts";

export type TaskId = string | number;

export interface DraftFields {
  productImageUrl: string;
  productImagePreview: string;
  productImageName: string;
  valueProp: string;
  duration: number;
  market: MarketOption;
  brief: VideoBrief | null;
  taskId: TaskId | null;
  /** The task was opened (a work, an unfinished task, a notice), not started from this draft. */
  taskOpened: boolean;
  /** The service no longer knows the task the draft started; said until the draft moves on. */
  taskGone: boolean;
  /** The same for an opened task; said until another task is followed. */
  openedTaskGone: boolean;
}

/** What was last read of a product's task. */
export interface TaskSeen {
  status: string;
  /** The service's reason, for a task that failed or was cancelled. */
  errorMessage?: string;
  /** Credits the task had used when it was last read. */
  used?: number;
  /** Credits it had used before the step it generates (or generated last) was asked for. */
  usedBefore?: number;
}

/** One product of the seller's list: a draft of its own, and its task. */
export interface Product extends DraftFields {
  id: string;
  /** A small copy of the photo as a data URL, kept across restarts; empty while there is none. */
  thumbnail: string;
  /** The tasks started from this product, newest first. */
  started: TaskId[];
  seen: TaskSeen | null;
}

export interface DraftState extends DraftFields {
  /** The product in view, whose draft the fields above are. */
  productId: string;
  /** All products, newest first. */
  products: Product[];
  setProductImage: (url: string, preview: string, name: string) => void;
  setValueProp: (text: string) => void;
  setDuration: (seconds: number) => void;
  setMarket: (market: MarketOption) => void;
  setBrief: (brief: VideoBrief | null) => void;
  setTaskId: (id: TaskId | null) => void;
  patchBrief: (members: Partial<VideoBrief>) => void;
  patchProductAnalysis: (members: Record<string, unknown>) => void;
  patchKlingParams: (members: Record<string, unknown>) => void;
  patchVirtualCreator: (members: Record<string, unknown>) => void;
  /** Back to one empty product. */
  reset: () => void;
  /** A new empty product, shown at once; none past the limit. */
  addProduct: () => string | null;
  showProduct: (id: string) => void;
  /** Removes a product; its task goes on at the service. The list always keeps one. */
  removeProduct: (id: string) => void;
}

const initial: DraftFields = {
  productImageUrl: "",
  productImagePreview: "",
  productImageName: "",
  valueProp: "",
  duration: 15,
  market: "cn",
  brief: null,
  taskId: null,
  taskOpened: false,
  taskGone: false,
  openedTaskGone: false,
};
const FIELDS = Object.keys(initial) as (keyof DraftFields)[];

type Nested = "product_analysis" | "kling_params" | "virtual_creator";

export const sameTask = (a: TaskId | null | undefined, b: TaskId | null | undefined): boolean =>
  a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

export const blankProduct = (): Product => ({ ...initial, id: newProductId(), thumbnail: "", started: [], seen: null });

function draftOf(p: Product): DraftFields {
  const fields = {} as Record<keyof DraftFields, unknown>;
  for (const f of FIELDS) fields[f] = p[f];
  return fields as unknown as DraftFields;
}

/** The state that shows `products` with `shown` in view. */
function showing(products: Product[], shown: Product) {
  return { products, productId: shown.id, ...draftOf(shown) };
}

/**
 * The change that applies `patch` to one product; the fields of the store's
 * top level follow when it is the product in view. Nothing for a product no
 * longer in the list.
 */
function patched(s: DraftState, id: string, patch: Partial<Product> | ((p: Product) => Partial<Product> | null)) {
  const at = s.products.findIndex((p) => p.id === id);
  if (at < 0) return s;
  const old = s.products[at]!;
  const change = typeof patch === "function" ? patch(old) : patch;
  if (!change) return s;
  const next = { ...old, ...change };
  const products = s.products.slice();
  products[at] = next;
  return id === s.productId ? showing(products, next) : { products };
}

/** The new photo's small copy is made afresh; the same photo keeps its copy. */
const imageChange = (p: Product, url: string, preview: string, name: string): Partial<Product> => ({
  productImageUrl: url,
  productImagePreview: preview,
  productImageName: name,
  thumbnail: preview === p.productImagePreview ? p.thumbnail : "",
  taskGone: false,
});

/** A task started from the product: it follows it from now on. */
const startedChange = (p: Product, id: TaskId): Partial<Product> => ({
  taskId: id,
  taskOpened: false,
  taskGone: false,
  openedTaskGone: false,
  started: [id, ...p.started.filter((t) => !sameTask(t, id))].slice(0, STARTED_KEEP),
  seen: sameTask(p.taskId, id) ? p.seen : null,
});

// The account whose list is held (its key names the record); none yet
// before the first account is known, null for nobody's list.
let heldAccount: string | null | undefined;
let firstHold = false;

/**
 * The products of this run and of the account signed in. The product in
 * view is mirrored in the top-level fields, which the views and every
 * single-draft operation use. A brief is never changed in place: every
 * change makes a new value, so views can tell it changed.
 */
export function createDraftStore() {
  return create<DraftState>()(
    persist(
      (set, get) => {
        const setCurrent = (patch: Partial<Product> | ((p: Product) => Partial<Product> | null)) =>
          set((s) => patched(s, s.productId, patch));
        const patchNested = (member: Nested) => (members: Record<string, unknown>) =>
          setCurrent((p) => {
            if (!p.brief) return null;
            const inner = p.brief[member];
            const base = inner !== null && typeof inner === "object" ? inner : {};
            return { brief: { ...p.brief, [member]: { ...base, ...members } } };
          });
        const first = blankProduct();
        return {
          ...showing([first], first),
          setProductImage: (url, preview, name) => setCurrent((p) => imageChange(p, url, preview, name)),
          setValueProp: (valueProp) => setCurrent({ valueProp }),
          setDuration: (duration) => setCurrent({ duration }),
          setMarket: (market) => setCurrent({ market }),
          setBrief: (brief) => setCurrent({ brief }),
          setTaskId: (taskId) => setCurrent((p) => (taskId === null ? { taskId, seen: null } : startedChange(p, taskId))),
          patchBrief: (members) => setCurrent((p) => (p.brief ? { brief: { ...p.brief, ...members } } : null)),
          patchProductAnalysis: patchNested("product_analysis"),
          patchKlingParams: patchNested("kling_params"),
          patchVirtualCreator: patchNested("virtual_creator"),
          reset: () => {
            const fresh = blankProduct();
            set(showing([fresh], fresh));
          },
          addProduct: () => {
            if (get().products.length >= MAX_PRODUCTS) return null;
            const fresh = blankProduct();
            set((s) => showing([fresh, ...s.products], fresh));
            return fresh.id;
          },
          showProduct: (id) =>
            set((s) => {
              const p = s.products.find((q) => q.id === id);
              return p && id !== s.productId ? showing(s.products, p) : s;
            }),
          removeProduct: (id) =>
            set((s) => {
              const at = s.products.findIndex((p) => p.id === id);
              if (at < 0) return s;
              const products = s.products.filter((p) => p.id !== id);
              if (products.length === 0) {
                const fresh = blankProduct();
                return showing([fresh], fresh);
              }
              if (id !== s.productId) return { products };
              return showing(products, products[Math.min(at, products.length - 1)]!);
            }),
        };
      },
      {
        name: "",
        version: PRODUCTS_VERSION,
        storage: productStorage,
        skipHydration: true,
        partialize: (s): StoredProducts => ({ products: s.products }),
        migrate: (state, version) => ({ products: readProducts(state, version) }),
        merge: (stored, current) => {
          const adopt = firstHold;
          firstHold = false;
          const products = stored ? readProducts(stored, PRODUCTS_VERSION) : [];
          // The first account known takes the draft begun before it was known.
          if (!stored && adopt) return current;
          // A start of the run shows an empty draft, as a single draft would
          // be; the list keeps everything else. Empty ones are not kept twice.
          const kept = products.filter((p) => !isBlank(p));
          // An empty draft in view stays as it is: what the page drew first
          // is not drawn again.
          const shown = current.products.find((p) => p.id === current.productId);
          const empty = shown && isBlank(shown) ? shown : blankProduct();
          if (kept.length === 0 && current.products.length === 1 && shown === empty) return current;
          return { ...current, ...showing([empty, ...kept.slice(0, MAX_PRODUCTS - 1)], empty) };
        },
      },
    ),
  );
}

export const useDraftStore = createDraftStore();

/**
 * Holds the list of `account`: read from its record, written to it from now
 * on. Nobody (signed out, or a user record without an id) changes nothing,
 * unless `again`: then what is held is dropped for an empty list kept in
 * memory only. `again` also reads the same account's record anew.
 */
export function holdProductsOf(account: string | null, again = false): void {
  if (!again && (account === null || account === heldAccount)) return;
  flushProductWrites();
  firstHold = heldAccount === undefined && !again;
  heldAccount = account;
  useDraftStore.persist.setOptions({ name: account === null ? "" : PRODUCTS_KEY_PREFIX + account });
  if (account === null) {
    firstHold = false;
    useDraftStore.getState().reset();
    return;
  }
  void useDraftStore.persist.rehydrate();
}

/** For tests: as at the start of a run, no account's list held. */
export function forgetHeldAccount(): void {
  flushProductWrites();
  heldAccount = undefined;
  useDraftStore.persist.setOptions({ name: "" });
  useDraftStore.getState().reset();
}

// ------------------------------------------------------------ by product

export const productById = (id: string): Product | undefined =>
  useDraftStore.getState().products.find((p) => p.id === id);

/** The product following the task now, else the one that started it. */
export function productOfTask(id: TaskId): Product | undefined {
  const { products } = useDraftStore.getState();
  return products.find((p) => sameTask(p.taskId, id)) ?? products.find((p) => p.started.some((t) => sameTask(t, id)));
}

export function patchProduct(id: string, patch: Partial<Product> | ((p: Product) => Partial<Product> | null)): void {
  useDraftStore.setState((s) => patched(s, id, patch));
}

export function setProductImageOf(id: string, url: string, preview: string, name: string, thumbnail?: string): void {
  patchProduct(id, (p) => ({ ...imageChange(p, url, preview, name), ...(thumbnail === undefined ? {} : { thumbnail }) }));
}

/** A brief arrived for a task asked for from a product: in one step its brief, then its task. */
export function startedFrom(productId: string, id: TaskId, brief: VideoBrief): void {
  patchProduct(productId, (p) => ({ brief, ...startedChange(p, id) }));
}

const following = (id: TaskId) => useDraftStore.getState().products.filter((p) => sameTask(p.taskId, id));

/** Sets the brief of a task, on the product that still follows it. */
export function setBriefOf(id: TaskId, brief: VideoBrief): void {
  for (const p of following(id)) patchProduct(p.id, { brief });
}

/** What was read of a task now, on the product that follows it. */
export function sawTask(id: TaskId, seen: (before: TaskSeen | null) => TaskSeen | null): void {
  for (const p of following(id))
    patchProduct(p.id, (q) => {
      const next = seen(q.seen);
      return next === q.seen ? null : { seen: next };
    });
}

/**
 * The service does not know a product's task (deleted, or another
 * account's): the product goes back to the upload step, keeping what was
 * typed. A task that was opened had nothing of the product's, which stays.
 */
export function dropMissingTask(id: TaskId): void {
  for (const p of following(id)) {
    if (p.taskOpened) patchProduct(p.id, { brief: null, taskId: null, taskOpened: false, openedTaskGone: true, seen: null });
    else
      patchProduct(p.id, {
        brief: null,
        taskId: null,
        productImageUrl: "",
        productImagePreview: "",
        productImageName: "",
        thumbnail: "",
        taskGone: true,
        seen: null,
      });
  }
}
