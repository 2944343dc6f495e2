import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chooseFile, signIn, startService, waitForValue, withApp } from "../harness.mjs";

let service;
let photo;
before(async () => {
  service = await startService();
  photo = join(mkdtempSync(join(tmpdir(), "tavrilon-photo-")), "lipstick.png");
  execFileSync("convert", ["-size", "480x480", "xc:white", "-fill", "#cc785c", "-draw", "circle 240,240 240,90", photo]);
});
after(() => service?.stop());

const text = async (selector, browser) => (await (await browser.$(selector)).getText()).trim();

test("from a product photo to a finished video, then the work in the gallery", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    const generate = await browser.$("button=生成 Brief 草稿");
    assert.equal(await generate.isEnabled(), false);

    await chooseFile(browser, '[data-testid="image-picker"]', photo);
    await browser.waitUntil(async () => (await text('[data-testid="upload-state"]', browser)) === "✅ 已上传 · 点击更换");

    const sellingPoint = await browser.$("textarea");
    await sellingPoint.addValue(" 显白");
    await waitForValue(browser, sellingPoint, " 显白");
    assert.equal(await generate.isEnabled(), false); // two characters once trimmed
    await sellingPoint.addValue("不挑皮肤 ");
    await waitForValue(browser, sellingPoint, " 显白不挑皮肤 ");
    assert.equal(await text("div*=/ 200", browser), "8 / 200");
    await (await browser.$("button*=海外英文")).click();
    await generate.click();

    // The editor shows the brief; ask for the first frame (0.5).
    const editor = await browser.$("#brief-json");
    await editor.waitForDisplayed();
    const brief = JSON.parse(await editor.getValue());
    await app.screenshot("brief editor");
    assert.equal(brief.recommended_hook.length > 0, true);
    await (await browser.$("button*=生成首帧")).click();
    await (await browser.$("h3=Seedream 生成首帧中")).waitForDisplayed();

    // The service finishes the frame; the poll brings the review.
    await (await browser.$("h2=审核首帧")).waitForDisplayed({ timeout: 30000 });
    assert.match(await text("p*=已扣", browser), /^已扣 0.5 AI 点\./);
    await app.screenshot("first-frame review");
    assert.equal(await text('[data-testid="balance"]', browser), "剩余 2.5 AI 点");
    await (await browser.$("button*=继续生成视频")).click();
    await (await browser.$("h3=Kling Omni 生成视频中")).waitForDisplayed();

    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed({ timeout: 60000 });
    assert.equal(await text("p*=本次任务共扣", browser), "本次任务共扣 1.5 AI 点");
    assert.equal(await text('[data-testid="balance"]', browser), "剩余 1.5 AI 点");
    const video = await browser.$("video");
    await browser.waitUntil(async () => (await video.getProperty("readyState")) >= 1, {
      timeoutMsg: "the player never loaded the video",
    });
    await app.screenshot("video result");

    // The gallery lists it; opening it shows the result again.
    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$("p*=个已完成")).waitForDisplayed();
    assert.equal(await text("p*=个已完成", browser), "1 个已完成 · 点击查看 / 下载");
    const card = await browser.$('[data-testid="work-card"]');
    assert.match(await card.getText(), /海外 · 15s/);
    await app.screenshot("works gallery");
    await card.click();
    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed();
    assert.equal(await (await browser.$("button=✨ 新建")).getAttribute("aria-pressed"), "true");
  });
});

test("a refused first frame shows the service's text and keeps the editor", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await signIn(browser, await service.accountCode());
    await chooseFile(browser, '[data-testid="image-picker"]', photo);
    await browser.waitUntil(async () => (await text('[data-testid="upload-state"]', browser)) === "✅ 已上传 · 点击更换");
    await (await browser.$("textarea")).addValue("一句足够长的卖点");
    await waitForValue(browser, await browser.$("textarea"), "一句足够长的卖点");
    await (await browser.$("button=生成 Brief 草稿")).click();
    const editor = await browser.$("#brief-json");
    await editor.waitForDisplayed();

    // Break the JSON: both buttons turn off at once.
    await editor.click();
    await browser.keys(["End", "x"]);
    await (await browser.$("p*=JSON 解析失败")).waitForDisplayed();
    assert.equal(await (await browser.$("button*=生成首帧")).isEnabled(), false);
    assert.equal(await (await browser.$("button=保存 Brief")).isEnabled(), false);
    await browser.keys(["Backspace"]);
    await browser.waitUntil(async () => (await browser.$("button*=生成首帧")).isEnabled());

    await service.fault({ path: "/api/generate/brief/*", method: "POST", kind: "status", status: 402, message: "AI 点不足" });
    await (await browser.$("button*=生成首帧")).click();
    const alert = await browser.$('[role="alert"]');
    await alert.waitForDisplayed();
    assert.equal(await alert.getText(), "AI 点不足");
    assert.equal(await editor.isDisplayed(), true);
  });
});
