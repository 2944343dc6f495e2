import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freshHome, signIn, startService, waitFor, waitForValue, withApp } from "../harness.mjs";

let service;
before(async () => (service = await startService()));
after(() => service?.stop());

const text = async (el) => (await el.getText()).trim();

test("signing in with a typed code, redeeming a voucher, signing out", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    const field = await browser.$("#account-code");
    await field.waitForDisplayed();
    assert.equal(await field.getValue(), "TAVRILON-");
    const button = await browser.$("button[type=submit]");
    assert.equal(await text(button), "请输入完整激活码");
    assert.equal(await button.isEnabled(), false);

    // Typed in small letters with blanks: the field shows the canonical form.
    const code = await service.accountCode();
    const body = code.slice("TAVRILON-".length).toLowerCase().replaceAll("-", " ");
    await field.addValue(body);
    await waitForValue(browser, field, code);
    assert.equal(await text(button), "激活并进入");
    await button.click();

    const balance = await browser.$('[data-testid="balance"]');
    await balance.waitForDisplayed();
    assert.equal(await text(balance), "剩余 3.0 AI 点");
    await app.screenshot("signed-in frame");

    // A voucher with blanks around it; the dialog stays open with the result.
    await (await browser.$("button=兑换码")).click();
    const voucherField = await browser.$('input[placeholder="TVLN-XXXX-XXXX-XXXX"]');
    await voucherField.waitForDisplayed();
    const voucher = `  ${await service.voucher()}  `;
    await voucherField.addValue(voucher);
    await waitForValue(browser, voucherField, voucher);
    await (await browser.$("button=立即兑换")).click();
    const success = await browser.$("p*=兑换成功");
    await success.waitForDisplayed();
    assert.equal(await text(success), "✅ 兑换成功! 已加 10 AI 点, 当前共 13 点");
    assert.equal(await text(balance), "剩余 13.0 AI 点");
    assert.equal(await voucherField.getValue(), "");

    // The same voucher again: the service's own words, the field keeps the text.
    await voucherField.addValue("used-code");
    await waitForValue(browser, voucherField, "used-code");
    await (await browser.$("button=立即兑换")).click();
    const error = await browser.$('[role="dialog"] [role="alert"]');
    await error.waitForDisplayed();
    assert.ok((await text(error)).length > 0);
    assert.equal(await voucherField.getValue(), "used-code");
    await (await browser.$("button=关闭")).click();


    // Signing out on the gallery and back in lands on the gallery again.
    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$("h3=还没有完成的作品")).waitForDisplayed();
    await (await browser.$('button[title="退出登录"]')).click();
    await (await browser.$("#account-code")).waitForDisplayed();
    await app.screenshot("sign-in screen");
    await signIn(browser, code);
    await (await browser.$("h3=还没有完成的作品")).waitForDisplayed();
    assert.equal(await (await browser.$("button=🎬 我的作品")).getAttribute("aria-pressed"), "true");
  });
});

test("a failed sign-in shows the service's text and keeps the code", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await service.fault({ path: "/api/auth/activate", kind: "error_only", status: 503, error: "维护中" });
    const code = await service.accountCode();
    const field = await browser.$("#account-code");
    await field.waitForDisplayed();
    await field.addValue(code.slice("TAVRILON-".length));
    await waitForValue(browser, field, code);
    await (await browser.$("button[type=submit]")).click();
    const alert = await browser.$('[role="alert"]');
    await alert.waitForDisplayed();
    assert.equal(await text(alert), "维护中");
    assert.equal(await field.getValue(), code);
    assert.equal(await (await browser.$("button[type=submit]")).isEnabled(), true);
  });
});

test("a 401 to the profile refresh signs the user out", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await signIn(browser, await service.accountCode());
    await service.fault({ path: "/api/me", kind: "status", status: 401, message: "登录已过期" });
    // Coming back to the home view refreshes the profile.
    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$("button=✨ 新建")).click();
    await (await browser.$("#account-code")).waitForDisplayed();
    await waitFor(async () => !(await (await browser.$('[data-testid="balance"]')).isExisting()), {
      what: "the header to drop the balance",
    });
  });
});

test("the session survives a restart, with the token stored protected", async (t) => {
  const home = freshHome();
  await withApp(t, { home }, async (app) => {
    await signIn(app.browser, await service.accountCode());
    const entry = await waitFor(
      async () => {
        const text = await app.browser.execute(() => localStorage.getItem("tavrilon-auth"));
        const parsed = text && JSON.parse(text);
        return parsed?.state?.token ? parsed : null;
      },
      { what: "the stored session" },
    );
    assert.deepEqual(Object.keys(entry), ["state", "version"]);
    assert.deepEqual(Object.keys(entry.state), ["token", "user", "isLoggedIn"]);
    assert.equal(entry.version, 0);
    assert.match(entry.state.token, /^v1:/);
    assert.equal(entry.state.user.aiPoints, 3);
    const key = statSync(join(home, "data/com.tavrilon.app/session.key"));
    assert.equal(key.mode & 0o777, 0o600);
    // Web storage writes are batched; give them a moment before closing.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await app.quit()).code, 0);
  });

  await withApp(t, { home }, async ({ browser }) => {
    const balance = await browser.$('[data-testid="balance"]');
    await balance.waitForDisplayed();
    assert.equal(await (await browser.$("#account-code")).isExisting(), false);
  });
});
