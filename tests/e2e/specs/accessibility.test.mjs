// The screens a person meets, audited in the real window by axe-core, the
// rule engine that browsers' accessibility audits run: sign-in, home, the
// voucher dialog, the brief editor, the first-frame review, the result and
// the gallery. No serious or critical finding is allowed on any of them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { chooseFile, signIn, startService, waitForValue, withApp } from "../harness.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let service;
let photo;
before(async () => {
  service = await startService();
  photo = join(mkdtempSync(join(tmpdir(), "tavrilon-photo-")), "lipstick.png");
  execFileSync("convert", ["-size", "480x480", "xc:white", "-fill", "#cc785c", "-draw", "circle 240,240 240,90", photo]);
});
after(() => service?.stop());

// Runs axe-core on the whole document as it stands; returns its serious and
// critical findings, one line per element.
async function audit(browser) {
  // Colours change over 150 ms; let the last change end first.
  await new Promise((r) => setTimeout(r, 300));
  const found = await browser.execute(
    `if (!window.axe) { ${axeSource}\n }
     return window.axe.run(document, { resultTypes: ["violations"] }).then((r) => r.violations
       .filter((v) => v.impact === "serious" || v.impact === "critical")
       .flatMap((v) => v.nodes.map((n) => {
         const data = n.any.concat(n.all, n.none).map((c) => c.data).find((d) => d && d.contrastRatio);
         const colours = data ? " " + data.fgColor + " on " + data.bgColor + " " + data.contrastRatio + ":1" : "";
         return v.id + " (" + v.impact + ") " + n.target.join(" ") + colours;
       })))`,
  );
  return found;
}

test("axe-core finds nothing serious on the screens of one video's road", async (t) => {
  const findings = {};
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    const text = async (selector) => (await (await browser.$(selector)).getText()).trim();

    await (await browser.$("#account-code")).waitForDisplayed();
    findings["sign-in"] = await audit(browser);

    await signIn(browser, await service.accountCode());
    findings.home = await audit(browser);

    await (await browser.$("button=兑换码")).click();
    await (await browser.$('[role="dialog"]')).waitForDisplayed();
    findings["voucher dialog"] = await audit(browser);
    await (await browser.$("button[aria-label=关闭]")).click();
    await (await browser.$('[role="dialog"]')).waitForDisplayed({ reverse: true });

    await chooseFile(browser, '[data-testid="image-picker"]', photo);
    await browser.waitUntil(async () => (await text('[data-testid="upload-state"]')) === "✅ 已上传 · 点击更换");
    const sellingPoint = await browser.$("textarea");
    await sellingPoint.addValue("显白不挑皮肤");
    await waitForValue(browser, sellingPoint, "显白不挑皮肤");
    findings["home with a photo"] = await audit(browser);
    await (await browser.$("button=生成 Brief 草稿")).click();
    await (await browser.$("#brief-json")).waitForDisplayed();
    findings["brief editor"] = await audit(browser);

    await (await browser.$("button*=生成首帧")).click();
    await (await browser.$("h2=审核首帧")).waitForDisplayed({ timeout: 30000 });
    findings.review = await audit(browser);

    await (await browser.$("button*=继续生成视频")).click();
    await (await browser.$("h2=✅ 视频生成完成")).waitForDisplayed({ timeout: 60000 });
    findings.result = await audit(browser);

    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$('[data-testid="work-card"]')).waitForDisplayed();
    findings.gallery = await audit(browser);
  });
  const screens = ["sign-in", "home", "voucher dialog", "home with a photo", "brief editor", "review", "result", "gallery"];
  assert.deepEqual(findings, Object.fromEntries(screens.map((s) => [s, []])));
});
