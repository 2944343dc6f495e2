import type { Work } from "./api/getWorks.ts";

export type WorkOrder = "newest" | "oldest";
export type MarketFilter = "all" | "cn" | "overseas";

export interface Arrangement {
  query: string;
  order: WorkOrder;
  market: MarketFilter;
}

export const ALL_WORKS: Arrangement = { query: "", order: "newest", market: "all" };

// Full-width letters and digits from Chinese input methods, and letter case,
// do not decide whether a work matches.
const folded = (text: string) => text.normalize("NFKC").toLowerCase();
// A market other than "cn", none included, is shown as overseas.
const inMarket = (work: Work, market: MarketFilter) => market === "all" || (work.market === "cn") === (market === "cn");

/** The works the gallery shows for `arrangement`, in its order; `works` is left as it is. */
export function arrangeWorks(works: readonly Work[], arrangement: Arrangement): Work[] {
  const words = folded(arrangement.query).split(/\s+/).filter(Boolean);
  const shown = works.filter((work) => {
    if (!inMarket(work, arrangement.market)) return false;
    const text = folded(work.valueProp);
    return words.every((word) => text.includes(word));
  });
  // The service lists its works newest first.
  return arrangement.order === "newest" ? shown : shown.reverse();
}

/** Whether `arrangement` can hide a work. */
export const narrows = (arrangement: Arrangement) => arrangement.query.trim() !== "" || arrangement.market !== "all";
