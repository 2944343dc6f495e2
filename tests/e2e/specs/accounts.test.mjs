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
  service = await startService();
  photo = join(mkdtempSync(join(tmpdir(), "tavrilon-photo-")), "a-lipstick.png");
  execFileSync("convert", ["-size", "480x480", "xc:white", "-fill", "#cc785c", "-draw", "circle 240,240 240,90", photo]);
});
after(() => service?.stop());

const text = async (browser, selector) => (await (await browser.$(selector)).getText()).trim();

// Whether the page's video is playing, and what it was told to do.
const player = (browser) =>
  browser.execute(() => {
    const v = document.querySelector("video");
    return v && { paused: v.paused, time: v.currentTime, controls: v.controls, muted: v.muted, playing: window.__playing === true };
  });

// Everything of the page a user could see or reach: texts, fields, and the
// addresses of images, media and links.
const pageContent = (browser) =>
  browser.execute(() => {
    const values = [...document.querySelectorAll("input, textarea")].map((e) => e.value);
    const addresses = [...document.querySelectorAll("[src], [href], [poster]")].flatMap((e) =>
      ["src", "href", "poster"].map((a) => e.getAttribute(a) ?? ""),
    );
    return [document.body.innerText, document.documentElement.outerHTML, ...values, ...addresses].join("\n");
  });

test("another account finds nothing of the first one; the finished video plays by itself", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    const codeA = await service.accountCode();
    await signIn(browser, codeA);

    // Account A makes a video.
    await chooseFile(browser, '[data-testid="image-picker"]', photo);
    await browser.waitUntil(async () => (await text(browser, '[data-testid="upload-state"]')) === "✅ 已上传 · 点击更换");
    const sellingPoint = "甲的独家卖点不外传";
    const field = await browser.$("textarea");
    await field.addValue(sellingPoint);
    await waitForValue(browser, field, sellingPoint);
    await (await browser.$("button=生成 Brief 草稿")).click();
    const editor = await browser.$("#brief-json");
    await editor.waitForDisplayed();
    const brief = JSON.parse(await editor.getValue());
    const preview = await (await browser.$('img[alt="预览"]')).getAttribute("src");
    await (await browser.$("button*=生成首帧")).click();
    await (await browser.$("h2=审核首帧")).waitForDisplayed({ timeout: 30000 });
    const frameUrl = await (await browser.$('img[alt="生成的首帧图"]')).getAttribute("src");

    // Counted from here: the result comes up by the poll, long after the
    // last click, so nothing but the web view's policy lets it play.
    await browser.execute(() => {
      window.__playing = false;
      document.addEventListener("playing", () => (window.__playing = true), true);
    });
    await (await browser.$("button*=继续生成视频")).click();
    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed({ timeout: 60000 });
    await browser.waitUntil(async () => (await player(browser))?.playing, {
      timeout: 20000,
      timeoutMsg: `the video did not start by itself: ${JSON.stringify(await player(browser))}`,
    });
    const state = await player(browser);
    assert.equal(state.controls, true);
    assert.equal(state.muted, false);
    await browser.waitUntil(async () => (await player(browser)).time > 0, { timeoutMsg: "the video does not advance" });
    const videoUrl = await (await browser.$("video")).getAttribute("src");

    // The work in the gallery, opened again.
    await (await browser.$("button=🎬 我的作品")).click();
    const card = await browser.$('[data-testid="work-card"]');
    await card.waitForDisplayed();
    assert.ok((await card.getHTML()).includes(sellingPoint));
    await card.click();
    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed();

    // A signs out; B signs in on the same machine.
    await (await browser.$('button[title="退出登录"]')).click();
    await (await browser.$("#account-code")).waitForDisplayed();
    await signIn(browser, await service.accountCode());
    assert.equal(await text(browser, '[data-testid="balance"]'), "剩余 3.0 AI 点");
    await (await browser.$("h3*=填好左侧")).waitForDisplayed();
    const home = await pageContent(browser);
    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$("h3=还没有完成的作品")).waitForDisplayed();
    const gallery = await pageContent(browser);

    const marks = {
      sellingPoint,
      hook: brief.recommended_hook,
      identification: brief.product_analysis?.identification,
      preview: preview.slice(0, 64),
      frameUrl,
      videoUrl,
      photoName: "a-lipstick.png",
    };
    for (const [name, mark] of Object.entries(marks)) {
      assert.ok(mark, `A's ${name} is known`);
      assert.equal(home.includes(mark), false, `A's ${name} on B's home view`);
      assert.equal(gallery.includes(mark), false, `A's ${name} in B's gallery`);
    }
    assert.equal(await (await browser.$("video")).isExisting(), false);
    await app.screenshot("another account after sign-out");
  });
});

test("the session stored at sign-in survives closing the window at once", async (t) => {
  const home = freshHome();
  await withApp(t, { home }, async (app) => {
    await signIn(app.browser, await service.accountCode());
    const closed = await app.quit();
    assert.equal(closed.code, 0);
  });
  await withApp(t, { home }, async ({ browser }) => {
    const balance = await browser.$('[data-testid="balance"]');
    await balance.waitForDisplayed();
    assert.equal((await balance.getText()).trim(), "剩余 3.0 AI 点");
  });
});
