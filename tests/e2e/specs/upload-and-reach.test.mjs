// A slow upload that the user stops, and a service that goes away and comes back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chooseFile, signIn, startService, withApp } from "../harness.mjs";

// The accounts outlive a restart of the service.
const serviceEnv = { TAVRILON_SERVICE_DB: join(mkdtempSync(join(tmpdir(), "tavrilon-db-")), "service.sqlite") };
let service;
let photo;
before(async () => {
  service = await startService(serviceEnv);
  photo = join(mkdtempSync(join(tmpdir(), "tavrilon-photo-")), "shoe.png");
  execFileSync("convert", ["-size", "640x640", "plasma:", photo]);
});
after(() => service?.stop());

const text = async (browser, selector) => (await (await browser.$(selector)).getText()).trim();

test("a slow upload shows its progress and can be stopped, leaving the draft as it was", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    await service.fault({ path: "/api/upload/image", method: "POST", kind: "delay", delay_ms: 60000 });
    await chooseFile(browser, '[data-testid="image-picker"]', photo);
    const state = await browser.$('[data-testid="upload-state"]');
    await state.waitForDisplayed();
    assert.match(await state.getText(), /^⏳ 上传中…( \d+%)?$/);
    assert.equal(await (await browser.$('[role="progressbar"][aria-label="上传进度"]')).isDisplayed(), true);
    await app.screenshot("upload progress with cancel");

    await (await browser.$("button=取消")).click();
    await (await browser.$('[data-testid="drop-zone"]')).waitForDisplayed();
    assert.equal(await (await browser.$('[data-testid="image-card"]')).isExisting(), false);
    assert.equal(await (await browser.$("button=生成 Brief 草稿")).isEnabled(), false);

    // The next one goes through.
    await chooseFile(browser, '[data-testid="image-picker"]', photo);
    await browser.waitUntil(async () => (await text(browser, '[data-testid="upload-state"]')) === "✅ 已上传 · 点击更换");
    // The card draws a copy scaled down off the page's thread, not the photo.
    const drawn = await browser.waitUntil(() =>
      browser.execute(() => {
        const image = document.querySelector('img[alt="预览"]');
        return image?.complete && image.naturalWidth > 0
          ? { src: image.src, side: Math.min(image.naturalWidth, image.naturalHeight), needed: 56 * devicePixelRatio }
          : false;
      }),
    );
    assert.match(drawn.src, /^blob:/);
    assert.equal(drawn.side, Math.ceil(drawn.needed));
  });
});

test("while the service is out of reach a banner says so; once it is back, 重试 takes it away and the reads resume", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    await service.stop();
    await (await browser.$("button=🎬 我的作品")).click();
    const banner = await browser.$("span=⚠️ 无法连接到服务, 请检查网络");
    await banner.waitForDisplayed({ timeout: 15000 });
    await (await browser.$("p*=加载失败")).waitForDisplayed();
    await app.screenshot("service out of reach banner");

    service = await startService(serviceEnv);
    await (await browser.$("button=重试")).click();
    await banner.waitForDisplayed({ reverse: true, timeout: 15000 });
    await (await browser.$("h3=还没有完成的作品")).waitForDisplayed();
  });
});
