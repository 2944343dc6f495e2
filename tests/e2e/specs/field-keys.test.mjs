// The fields that correct what is typed, driven key by key in the real window:
// after every key the field shows the canonical text, the caret ("|") where
// the person typed.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { signIn, startService, withApp } from "../harness.mjs";

let service;
before(async () => (service = await startService()));
after(() => service?.stop());

// WebDriver's key values (WebDriver, "Keyboard actions").
const Key = {
  Backspace: "\uE003",
  Delete: "\uE017",
  End: "\uE010",
  Home: "\uE011",
  ArrowRight: "\uE014",
  Control: "\uE009",
};
const selectAll = [Key.Control, "a"];
const right = (n) => Array(n).fill(Key.ArrowRight);

// Presses the keys one after the other; an array is a chord. A pause
// between two presses: WebKit's driver drops the second of two equal keys
// sent back to back.
async function press(browser, keys) {
  const actions = [];
  for (const key of keys) {
    const chord = Array.isArray(key) ? key : [key];
    for (const k of chord) actions.push({ type: "keyDown", value: k });
    for (const k of [...chord].reverse()) actions.push({ type: "keyUp", value: k });
    actions.push({ type: "pause", duration: 20 });
  }
  await browser.performActions([{ type: "key", id: "keys", actions }]);
  await browser.releaseActions();
}

// The field's text with its caret, or its selection between two bars.
async function shown(browser, field) {
  return browser.execute((el) => {
    const [start, end, text] = [el.selectionStart, el.selectionEnd, el.value];
    return start === end ? `${text.slice(0, start)}|${text.slice(end)}` : `${text.slice(0, start)}|${text.slice(start, end)}|${text.slice(end)}`;
  }, field);
}

// Each row: the field, the keys, and what the field shows after them.
const codeRows = [
  [[Key.End, "a", "b", "c", "d"], "TAVRILON-ABCD|"],
  [[" "], "TAVRILON-ABCD|"], // a blank vanishes
  [["e", "f", "g", "h", "j", "k", "m", "n"], "TAVRILON-ABCD-EFGH-JKMN|"],
  [["p"], "TAVRILON-ABCD-EFGH-JKMN|"], // a 13th symbol is dropped
  [[Key.Home, ...right(11), "x"], "TAVRILON-ABX|C-DEFG-HJKM"],
  [[Key.Backspace], "TAVRILON-AB|CD-EFGH-JKM"],
  [[Key.End, "-"], "TAVRILON-ABCD-EFGH-JKM|"],
  [[selectAll, Key.Delete], "TAVRILON-|"],
  [[Key.Backspace], "TAVRILON-|"], // the prefix stays
  [["ａ", "２"], "TAVRILON-A2|"], // full width, as a Chinese input method types
  [[selectAll, Key.Backspace], "TAVRILON-|"],
];
const sellingPointRows = [
  [["a"], "好".repeat(199) + "a|"],
  [["b"], "好".repeat(199) + "a|"], // past the limit: refused
  [[[Key.Control, Key.Home], Key.ArrowRight, "c"], "好|" + "好".repeat(198) + "a"], // refused in the middle too
  [[selectAll, Key.Delete], "|"],
];
const voucherRows = [
  [["t", "v", "l", "n", "-", "１"], "tvln-1|"],
  [[Key.Home, ...right(4), "Ａ"], "tvlnA|-1"],
  [[selectAll, Key.Backspace], "|"],
];

async function run(browser, field, rows) {
  const seen = [];
  for (const [keys] of rows) {
    await press(browser, keys);
    seen.push(await shown(browser, field));
  }
  return seen;
}

test("the account code, the selling point and the voucher code show their canonical text after every key", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    const code = await browser.$("#account-code");
    await code.waitForDisplayed();
    await code.click();
    const seen = { code: await run(browser, code, codeRows) };

    await signIn(browser, await service.accountCode());
    const sellingPoint = await browser.$("textarea[placeholder^='例: 眼下卡粉的人']");
    await sellingPoint.waitForDisplayed();
    await sellingPoint.click();
    // 199 characters sent to the element, then the keys of the table.
    await sellingPoint.addValue("好".repeat(199));
    await browser.waitUntil(async () => (await sellingPoint.getValue()).length === 199);
    await press(browser, [Key.End]);
    seen.sellingPoint = await run(browser, sellingPoint, sellingPointRows);

    await (await browser.$("button=兑换码")).click();
    const voucher = await browser.$("input[placeholder='TVLN-XXXX-XXXX-XXXX']");
    await voucher.waitForDisplayed();
    seen.voucher = await run(browser, voucher, voucherRows);

    const expected = (rows) => rows.map(([, after]) => after);
    assert.deepEqual(seen, {
      code: expected(codeRows),
      sellingPoint: expected(sellingPointRows),
      voucher: expected(voucherRows),
    });
  });
});

test("the voucher dialog stays open after a drag from its field that ends over the overlay; a click there closes it", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await signIn(browser, await service.accountCode());
    await (await browser.$("button=兑换码")).click();
    const voucher = await browser.$("input[placeholder='TVLN-XXXX-XXXX-XXXX']");
    await voucher.waitForDisplayed();
    await voucher.addValue("tvln-abcd-efgh");
    const dialog = await browser.$('[role="dialog"]');

    // Selecting the text by dragging past the panel's edge, let go over the overlay.
    await browser.action("pointer").move({ origin: voucher, x: 40 }).down().move({ origin: "viewport", x: 10, y: 10, duration: 200 }).up().perform();
    await browser.pause(300);
    assert.equal(await dialog.isExisting(), true);
    assert.equal(await voucher.getValue(), "tvln-abcd-efgh");

    await browser.action("pointer").move({ origin: "viewport", x: 10, y: 10 }).down().up().perform();
    await dialog.waitForExist({ reverse: true, timeoutMsg: "a click on the overlay did not close the dialog" });
  });
});
