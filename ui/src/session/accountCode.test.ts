import { describe, expect, it } from "vitest";
import { isCompleteAccountCode, normalizeAccountCode } from "./accountCode.ts";

describe("account codes", () => {
  it.each([
    ["", "TAVRILON-"],
    ["TAVRILON-", "TAVRILON-"],
    ["tavrilon abcd efgh jkmn", "TAVRILON-ABCD-EFGH-JKMN"],
    ["abcdefghjkmn", "TAVRILON-ABCD-EFGH-JKMN"],
    ["ABCD-EFGH-JKMN-PQRS", "TAVRILON-ABCD-EFGH-JKMN"],
    ["ab", "TAVRILON-AB"],
    ["abcde", "TAVRILON-ABCD-E"],
    ["  t a v r i l o n - 2345!6789?", "TAVRILON-2345-6789"],
    ["TAVRILON-ABCD-EFGH-JKM", "TAVRILON-ABCD-EFGH-JKM"],
    ["ｔａｖｒｉｌｏｎ　ＡＢＣＤ－ｅｆｇｈ－２３４５", "TAVRILON-ABCD-EFGH-2345"], // full width
  ])("%j is shown as %j", (typed, shown) => {
    expect(normalizeAccountCode(typed)).toBe(shown);
  });

  it.each([
    ["TAVRILON-ABCD-EFGH-JKMN", true],
    ["TAVRILON-abcd-efgh-jkmn", true],
    ["TAVRILON-ABCD-EFGH-JKM", false],
    ["TAVRILON-ABCD-EFGH-JKMO", false],
    ["TAVRILON-ABCD-EFGH-JKMI", false],
    ["TAVRILON-ABCD-EFGH-JKM0", false],
    ["TAVRILON-ABCD-EFGH-JKM1", false],
    ["TAVRILON-ABCDEEFGHJJKMN", false],
  ])("%s complete: %s", (code, complete) => {
    expect(isCompleteAccountCode(code)).toBe(complete);
  });
});
