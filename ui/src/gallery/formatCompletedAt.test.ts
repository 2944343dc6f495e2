import { expect, it } from "vitest";
import { formatCompletedAt } from "./formatCompletedAt.ts";

it.each([
  [new Date(2025, 2, 7, 9, 5).toISOString(), "2025/03/07 09:05"],
  [new Date(2024, 11, 31, 23, 59).getTime(), "2024/12/31 23:59"],
  [undefined, ""],
  [null, ""],
  ["", ""],
  ["next tuesday", "next tuesday"],
])("%j is shown as %j", (value, shown) => {
  expect(formatCompletedAt(value)).toBe(shown);
});
