// A seller's catalogue: several products, each with its own draft and task,
// in the real window against the local service.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chooseFile, freshHome, signIn, startService, waitForValue, withApp } from "../harness.mjs";

const SHOTS = process.env.PRODUCT_SHOTS ?? "/tmp/shots";

let service;
const photos = {};
before(async () => {
  // A video takes long enough that both products' videos are generating at once.
  service = await startService({ TAVRILON_FRAME_DELAY: "1", TAVRILON_VIDEO_DELAY: "6" });
  const dir = mkdtempSync(join(tmpdir(), "tavrilon-photo-"));
  const draw = (name, colour, shape) => {
    photos[name] = join(dir, `${name}.png`);
    execFileSync("convert", ["-size", "360x360", "xc:white", "-fill", colour, "-draw", shape, photos[name]]);
  };
  draw("serum", "#a8604a", "rectangle 130,60 230,300");
  draw("cup", "#4a7da8", "circle 180,180 180,70");
  // A PNG signature and nothing a decoder can read: the service takes it,
  // and its first frame then fails and gives the charge back.
  photos.broken = join(dir, "broken.png");
  writeFileSync(photos.broken, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(64, 7)]));
});
after(() => service?.stop());

const SERUM = "一抹提亮 整天不暗沉";
const CUP = "保温十二小时的折叠杯";
const BROKEN = "这张图坏了也要试试";

const rowsOf = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('[data-testid="product-row"]')].map((row) => ({
      text: row.querySelector("button span span")?.textContent ?? "",
      state: row.querySelector('[data-testid="product-state"]')?.textContent ?? "",
      current: row.querySelector("[aria-current=true]") !== null,
      thumbnail: row.querySelector("img")?.getAttribute("src")?.slice(0, 15) ?? null,
    })),
  );
const statesOf = async (browser) => Object.fromEntries((await rowsOf(browser)).map((r) => [r.text, r.state]));
const waitStates = (browser, expected, timeout = 60000) =>
  browser.waitUntil(
    async () => {
      const states = await statesOf(browser);
      return Object.entries(expected).every(([name, state]) => states[name] === state);
    },
    { timeout, timeoutMsg: `the list never showed ${JSON.stringify(expected)}: ${JSON.stringify(null)}` },
  ).catch(async (e) => {
    throw new Error(`${e.message}; it shows ${JSON.stringify(await statesOf(browser))}`);
  });
const choose = async (browser, text) => {
  const row = await browser.$(`[data-testid="product-row"]*=${text}`);
  await (await row.$("button")).click();
  await browser.waitUntil(async () => (await (await browser.$("textarea")).getValue()) === text);
};
const tagText = (browser) =>
  browser.execute(() => document.querySelector('[data-testid="product-tag-text"]')?.textContent ?? null);

async function fill(browser, photo, sellingPoint) {
  await chooseFile(browser, '[data-testid="image-picker"]', photo);
  await browser.waitUntil(async () => (await (await browser.$('[data-testid="upload-state"]')).getText()) === "✅ 已上传 · 点击更换", {
    timeoutMsg: "the photo did not upload",
  });
  const field = await browser.$("textarea");
  await field.addValue(sellingPoint);
  await waitForValue(browser, field, sellingPoint);
  await (await browser.$("button=生成 Brief 草稿")).click();
  await (await browser.$("#brief-json")).waitForDisplayed();
}

async function shoot(app, name) {
  mkdirSync(SHOTS, { recursive: true });
  copyFileSync(await app.screenshot(name), join(SHOTS, `${name}.png`));
}

test("three products, two tasks at once, both in the works under their own product; a failed one is tried again; a restart keeps the list", async (t) => {
  const home = freshHome();
  await withApp(t, { home }, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    await fill(browser, photos.serum, SERUM);
    await (await browser.$("button=＋ 新建商品")).click();
    await (await browser.$('[data-testid="drop-zone"]')).waitForDisplayed();
    await fill(browser, photos.cup, CUP);
    await (await browser.$("button=＋ 新建商品")).click();
    await fill(browser, photos.broken, BROKEN);
    assert.equal(await tagText(browser), BROKEN);
    // The list shows a selling point once typing has paused.
    const listed = [
      [BROKEN, "草稿", true],
      [CUP, "草稿", false],
      [SERUM, "草稿", false],
    ];
    const sameList = async () => JSON.stringify((await rowsOf(browser)).map((r) => [r.text, r.state, r.current])) === JSON.stringify(listed);
    await browser.waitUntil(sameList, { timeoutMsg: `the list: ${JSON.stringify(await rowsOf(browser))}` });
    const rows = await rowsOf(browser);
    // The small copies of the two readable photos stand in the list.
    assert.deepEqual(rows.map((r) => r.thumbnail), [null, "data:image/jpeg", "data:image/jpeg"]);

    // The broken photo's first frame fails: the reason, the credit back, and 重试.
    await (await browser.$("button*=生成首帧")).click();
    await (await browser.$("h3=任务失败")).waitForDisplayed({ timeout: 30000 });
    assert.equal(await (await browser.$("p*=首帧生成失败")).getText(), "首帧生成失败, 已退还 AI 点");
    assert.equal(await (await browser.$('[data-testid="points-back"]')).getText(), "这一步扣的 AI 点已退还");
    await waitStates(browser, { [BROKEN]: "失败" });
    await browser.waitUntil(async () => (await (await browser.$('[data-testid="balance"]')).getText()) === "剩余 3.0 AI 点");
    await shoot(app, "products-failed");
    const taskOf = () =>
      browser.execute(() => {
        const key = Object.keys(localStorage).find((k) => k.startsWith("tavrilon-products:"));
        return JSON.parse(localStorage.getItem(key)).state.products.find((p) => p.valueProp === "这张图坏了也要试试");
      });
    await browser.pause(1000); // the list is written within a second
    const failed = await taskOf();
    await (await browser.$("button=重试")).click();
    await (await browser.$("#brief-json")).waitForDisplayed({ timeout: 30000 });
    await waitStates(browser, { [BROKEN]: "草稿" });
    await browser.pause(1000);
    const retried = await taskOf();
    assert.notEqual(retried.taskId, failed.taskId);
    assert.deepEqual(retried.started.slice(0, 2), [retried.taskId, failed.taskId]);

    // Two first frames at once, then two videos at once.
    await choose(browser, SERUM);
    assert.equal(await tagText(browser), SERUM);
    await (await browser.$("button*=生成首帧")).click();
    await (await browser.$("h3=Seedream 生成首帧中")).waitForDisplayed();
    await choose(browser, CUP);
    await (await browser.$("button*=生成首帧")).click();
    await waitStates(browser, { [SERUM]: "生成中", [CUP]: "生成中" }, 5000);
    await waitStates(browser, { [SERUM]: "待确认首帧", [CUP]: "待确认首帧" });
    await shoot(app, "products-frames-waiting");
    await (await browser.$("h2=审核首帧")).waitForDisplayed();
    assert.equal(await tagText(browser), CUP);
    await (await browser.$("button*=继续生成视频")).click();
    await (await browser.$("h3=Kling Omni 生成视频中")).waitForDisplayed();
    await choose(browser, SERUM);
    await (await browser.$("h2=审核首帧")).waitForDisplayed();
    await (await browser.$("button*=继续生成视频")).click();
    await waitStates(browser, { [SERUM]: "生成中", [CUP]: "生成中" }, 5000);
    await shoot(app, "products-two-generating");

    // Both finish: the one out of view is read on and shows 完成 too.
    await choose(browser, BROKEN);
    await waitStates(browser, { [SERUM]: "完成", [CUP]: "完成" }, 90000);
    await browser.waitUntil(async () => (await (await browser.$('[data-testid="balance"]')).getText()) === "剩余 0.0 AI 点");
    await shoot(app, "products-done");

    // The works: one card per product; each opens on its own product.
    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$("p*=个已完成")).waitForDisplayed();
    const cards = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="work-card"]')].map((c) => [
        c.querySelector("img[alt]:not([alt=''])")?.alt,
        c.querySelector('[data-testid="work-product"]')?.textContent,
      ]),
    );
    // Each card names the product it came from.
    assert.deepEqual(cards.sort(), [
      [CUP, `来自商品: ${CUP}`],
      [SERUM, `来自商品: ${SERUM}`],
    ].sort());
    await shoot(app, "products-gallery");
    for (const name of [CUP, SERUM]) {
      await (await browser.$(`[data-testid="work-card"]*=${name}`)).click();
      await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed();
      assert.equal(await tagText(browser), name);
      const current = (await rowsOf(browser)).find((r) => r.current);
      assert.deepEqual([current.text, current.state], [name, "完成"]);
      await (await browser.$("button=🎬 我的作品")).click();
      await (await browser.$("p*=个已完成")).waitForDisplayed();
    }
    await (await browser.$("button=✨ 新建")).click();
    await browser.pause(1500); // web storage writes land within a second
    assert.equal((await app.quit()).code, 0);
  });

  await withApp(t, { home }, async (app) => {
    const { browser } = app;
    // Signed in from the stored session: an empty draft in view, the list as it was.
    await (await browser.$('[data-testid="product-row"]')).waitForDisplayed();
    await browser.waitUntil(async () => (await rowsOf(browser)).length === 4);
    assert.deepEqual(
      (await rowsOf(browser)).map((r) => [r.text, r.state, r.current]),
      [
        ["未填卖点", "草稿", true],
        [BROKEN, "草稿", false],
        [CUP, "完成", false],
        [SERUM, "完成", false],
      ],
    );
    assert.equal(await (await browser.$("h3*=填好左侧")).isDisplayed(), true);
    await choose(browser, SERUM);
    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed();

    // A task the service cancels says so once its product is shown.
    const { taskId } = await browser.execute(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith("tavrilon-products:"));
      return JSON.parse(localStorage.getItem(key)).state.products.find((p) => p.valueProp === "这张图坏了也要试试");
    });
    await service.call("POST", `/__test__/tasks/${taskId}/status`, { status: "cancelled", message: "运营取消了这个任务" });
    await choose(browser, BROKEN);
    await (await browser.$("h3=任务已取消")).waitForDisplayed();
    assert.equal(await (await browser.$("p*=运营取消")).getText(), "运营取消了这个任务");
    await waitStates(browser, { [BROKEN]: "已取消", [CUP]: "完成", [SERUM]: "完成" });
    await shoot(app, "products-after-restart");
  });
});
