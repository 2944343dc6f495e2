// Picking up unfinished work after the app was closed, and the theme's looks.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chooseFile, freshHome, signIn, startService, waitForValue, withApp } from "../harness.mjs";

let service;
let photo;
before(async () => {
  // The video takes long enough to close and start the app meanwhile.
  service = await startService({ TAVRILON_VIDEO_DELAY: "20" });
  photo = join(mkdtempSync(join(tmpdir(), "tavrilon-photo-")), "serum.png");
  execFileSync("convert", ["-size", "320x320", "xc:white", "-fill", "#a8604a", "-draw", "rectangle 120,60 200,260", photo]);
});
after(() => service?.stop());

const text = async (browser, selector) => (await (await browser.$(selector)).getText()).trim();

test("a video started before the app was closed is continued from the home view and seen", async (t) => {
  const home = freshHome();
  await withApp(t, { home }, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    await chooseFile(browser, '[data-testid="image-picker"]', photo);
    await browser.waitUntil(async () => (await text(browser, '[data-testid="upload-state"]')) === "✅ 已上传 · 点击更换");
    const sellingPoint = await browser.$("textarea");
    await sellingPoint.addValue("一抹提亮 整天不暗沉");
    await waitForValue(browser, sellingPoint, "一抹提亮 整天不暗沉");
    await (await browser.$("button=生成 Brief 草稿")).click();
    await (await browser.$("#brief-json")).waitForDisplayed();
    await (await browser.$("button*=生成首帧")).click();
    await (await browser.$("h2=审核首帧")).waitForDisplayed({ timeout: 30000 });
    await (await browser.$("button*=继续生成视频")).click();
    await (await browser.$("h3=Kling Omni 生成视频中")).waitForDisplayed();
    // Web storage is written within a second; then the window is closed.
    await browser.pause(1500);
    const closed = await app.quit();
    assert.equal(closed.code, 0);
  });

  await withApp(t, { home }, async (app) => {
    const { browser } = app;
    // Signed in from the stored session, on the home view with an empty draft.
    const offer = await browser.$('[data-testid="resume-offer"]');
    await offer.waitForDisplayed();
    assert.equal(await offer.getProperty("textContent"), "继续上次的任务一抹提亮 整天不暗沉● 视频生成中…继续 →");
    await app.screenshot("home resume offer");

    await (await offer.$("button=继续 →")).click();
    await (await browser.$("h3=Kling Omni 生成视频中")).waitForDisplayed();
    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed({ timeout: 60000 });
    const video = await browser.$("video");
    await browser.waitUntil(async () => (await video.getProperty("readyState")) >= 1, {
      timeoutMsg: "the player never loaded the video",
    });
    // The task has ended: it leaves the list.
    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$("p*=个已完成")).waitForDisplayed();
    assert.equal(await (await browser.$('[data-testid="in-progress-task"]')).isExisting(), false);
  });
});

test("labels are spaced 0.05em, the voucher dialog has the theme's large shadow, and the keyboard shows where it is", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    const label = await browser.execute(() => {
      const el = [...document.querySelectorAll("section > div")].find((d) => d.textContent === "产品图");
      const style = getComputedStyle(el);
      return [style.fontSize, style.letterSpacing];
    });
    assert.deepEqual(label, ["12px", "0.6px"]);

    // By keyboard alone: Tab to the voucher button, which shows the ring; open it, Esc, back on the button.
    const ring = async () => {
      // Buttons ease their colours in over 150 ms, the outline's too.
      await browser.pause(300);
      return browser.execute(() => {
        const style = getComputedStyle(document.activeElement);
        return [document.activeElement.textContent, style.outlineStyle, style.outlineColor, style.outlineWidth];
      });
    };
    const focusedText = () => browser.execute(() => document.activeElement.textContent);
    for (let i = 0; i < 20 && (await focusedText()) !== "兑换码"; i++) await browser.keys(["Tab"]);
    assert.deepEqual(await ring(), ["兑换码", "solid", "rgb(173, 92, 65)", "2px"]);
    await browser.keys(["Enter"]);
    const dialog = await browser.$('[role="dialog"][aria-modal="true"]');
    await dialog.waitForDisplayed();
    const looks = await browser.execute((d) => {
      const active = document.activeElement;
      return {
        shadow: getComputedStyle(d).boxShadow,
        name: document.getElementById(d.getAttribute("aria-labelledby")).textContent,
        focus: active.getAttribute("placeholder"),
      };
    }, dialog);
    assert.equal(looks.name, "🎟️ 兑换码");
    assert.equal(looks.focus, "TVLN-XXXX-XXXX-XXXX");
    assert.match(looks.shadow, /rgba\(0, 0, 0, 0\.1\) 0px 20px 25px -5px, rgba\(0, 0, 0, 0\.1\) 0px 8px 10px -6px$/);
    await browser.keys(["Tab"]);
    assert.deepEqual(await ring(), ["关闭", "solid", "rgb(173, 92, 65)", "2px"]);
    await app.screenshot("voucher dialog with keyboard focus");
    await browser.keys(["Escape"]);
    await dialog.waitForExist({ reverse: true });
    assert.equal(await browser.execute(() => document.activeElement.textContent), "兑换码");
  });
});
