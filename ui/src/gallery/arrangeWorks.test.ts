import { describe, expect, it } from "vitest";
import type { Work } from "./api/getWorks.ts";
import { ALL_WORKS, arrangeWorks, type Arrangement } from "./arrangeWorks.ts";

const work = (id: number, valueProp: string, market: unknown, completedAt?: string | null): Work => ({
  id,
  valueProp,
  market,
  duration: 15,
  completedAt,
});
// In the service's order, newest first.
const works = [
  work(1, "夏季防晒霜 清爽不油腻", "cn", "2026-12-03T10:00:00Z"),
  work(2, "Waterproof SPF50 sunscreen", "overseas", "2026-12-02T10:00:00Z"),
  work(3, "防晒喷雾 SPF50", null, "2026-12-02T10:00:00Z"),
  work(4, "保湿面霜", "cn", "2026-12-01T10:00:00Z"),
  work(5, "Glow serum", "jp", null),
  work(6, "唇釉", "cn", "not a time"),
];
const ids = (arrangement: Partial<Arrangement>) => arrangeWorks(works, { ...ALL_WORKS, ...arrangement }).map((w) => w.id);

describe("arrangeWorks", () => {
  it.each<[string, Partial<Arrangement>, number[]]>([
    ["everything, newest first: the service's order", {}, [1, 2, 3, 4, 5, 6]],
    ["oldest first: the service's order turned round", { order: "oldest" }, [6, 5, 4, 3, 2, 1]],
    ["a word of the selling point", { query: "防晒" }, [1, 3]],
    ["every word must match, in any order", { query: "spf50 防晒" }, [3]],
    ["letter case and full-width forms do not matter", { query: "ＳＰＦ５０" }, [2, 3]],
    ["spaces alone narrow nothing", { query: "   " }, [1, 2, 3, 4, 5, 6]],
    ["国内 is cn alone", { market: "cn" }, [1, 4, 6]],
    ["海外 is every other market, none included", { market: "overseas" }, [2, 3, 5]],
    ["search, market and order together", { query: "spf50", market: "overseas", order: "oldest" }, [3, 2]],
    ["no match", { query: "口红" }, []],
  ])("%s", (_, arrangement, expected) => {
    expect(ids(arrangement)).toEqual(expected);
  });

  it("leaves the list it was given alone", () => {
    const before = works.map((w) => w.id);
    arrangeWorks(works, { ...ALL_WORKS, order: "oldest", query: "防晒" });
    expect(works.map((w) => w.id)).toEqual(before);
  });
});
