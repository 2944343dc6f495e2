import { expect, it } from "vitest";
import { MAX_THUMBNAIL_CHARS } from "../productRecord.ts";
import { smallestFitting } from "./productThumbnail.ts";

const url = (length: number) => `data:image/jpeg;base64,${"A".repeat(length - 23)}`;

it.each<[what: string, lengths: number[], kept: number | null]>([
  ["the first quality that fits", [MAX_THUMBNAIL_CHARS + 900, MAX_THUMBNAIL_CHARS - 10, 800], MAX_THUMBNAIL_CHARS - 10],
  ["the best quality when it fits at once", [1200, 900, 600], 1200],
  ["nothing when none fits", [9000, 8000, 7000, 6000], null],
])("keeps %s", (_what, lengths, kept) => {
  const asked: number[] = [];
  const got = smallestFitting((quality) => {
    asked.push(quality);
    return url(lengths[asked.length - 1] ?? 99_999);
  });
  expect(got.length || null).toBe(kept);
  expect(asked[0]).toBeGreaterThan(asked.at(-1)! - 1e-9); // falling qualities
});

it("keeps nothing an engine could not encode (a canvas without JPEG gives another type or nothing)", () => {
  expect(smallestFitting(() => "data:,")).toBe("");
});
