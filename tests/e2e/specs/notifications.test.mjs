// Desktop notifications: seen through a notification service of the test's
// own on the session bus, which records what the host asks it to show and
// clicks a notification the way a user would.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { chooseFile, hostBinary, invoke, signIn, startService, waitFor, waitForValue, withApp } from "../harness.mjs";

let service;
let photo;
before(async () => {
  // Long enough to look away while the frame is made.
  service = await startService({ TAVRILON_FRAME_DELAY: "10" });
  photo = join(mkdtempSync(join(tmpdir(), "tavrilon-photo-")), "lipstick.png");
  execFileSync("convert", ["-size", "320x320", "xc:white", "-fill", "#cc785c", "-draw", "circle 160,160 160,60", photo]);
});
after(() => service?.stop());

// The notification service; `notices` fills with what it was sent.
async function startNotificationService(args = []) {
  const proc = spawn(join(dirname(hostBinary), "fake_notification_daemon"), args, { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  proc.stdout.on("data", (d) => (output += d));
  await waitFor(() => output.includes("ready\n") || proc.exitCode !== null, { what: "the notification service" });
  assert.equal(proc.exitCode, null, "the notification service did not start");
  return {
    notices: () =>
      output
        .split("\n")
        .filter((l) => l.startsWith("{"))
        .map((l) => JSON.parse(l)),
    click: (id) => proc.stdin.write(`click ${id}\n`),
    stop: () => {
      proc.stdin.end("quit\n");
      proc.kill();
    },
  };
}

// Another X window takes the keyboard focus, as switching to another program does.
function otherWindow() {
  const proc = spawn("xmessage", ["-geometry", "320x80+1000+700", "another program"], { stdio: "ignore" });
  return {
    async focus() {
      await waitFor(() => {
        try {
          execFileSync("xdotool", ["search", "--sync", "--name", "^xmessage$", "windowfocus", "--sync"], { stdio: "ignore" });
          return true;
        } catch {
          return false;
        }
      }, { what: "the other window" });
    },
    close: () => proc.kill(),
  };
}

const focused = (browser) => browser.execute(() => document.hasFocus());

test("a first frame made while another window has the focus is announced; the click brings the window back to it", async (t) => {
  const notifications = await startNotificationService();
  const other = otherWindow();
  try {
    await withApp(t, {}, async (app) => {
      const { browser } = app;
      await signIn(browser, await service.accountCode());
      await chooseFile(browser, '[data-testid="image-picker"]', photo);
      await browser.waitUntil(async () => (await (await browser.$('[data-testid="upload-state"]')).getText()) === "✅ 已上传 · 点击更换");
      const sellingPoint = await browser.$("textarea");
      await sellingPoint.addValue("显白不挑皮肤");
      await waitForValue(browser, sellingPoint, "显白不挑皮肤");
      await (await browser.$("button=生成 Brief 草稿")).click();
      await (await browser.$("#brief-json")).waitForDisplayed();
      await (await browser.$("button*=生成首帧")).click();
      await (await browser.$("h3=Seedream 生成首帧中")).waitForDisplayed();

      // On the gallery the task is in the 进行中 row; the window is in use, so nothing is announced yet.
      await (await browser.$("button=🎬 我的作品")).click();
      const row = await browser.$('[data-testid="in-progress-task"]');
      await row.waitForDisplayed();
      assert.equal(await row.getProperty("textContent"), "显白不挑皮肤● 首帧生成中…");
      await app.screenshot("gallery in-progress row");
      assert.equal(await focused(browser), true);
      assert.deepEqual(notifications.notices(), []);

      await other.focus();
      await browser.waitUntil(async () => !(await focused(browser)), { timeoutMsg: "the window kept the focus" });
      const [notice] = await waitFor(() => (notifications.notices().length ? notifications.notices() : null), {
        timeout: 30000,
        what: "the host's notification request",
      });
      assert.deepEqual(
        { summary: notice.summary, body: notice.body, actions: notice.actions, app: notice.app },
        { summary: "首帧已生成", body: "显白不挑皮肤\n点击查看并审核首帧", actions: ["default", ""], app: "Tavrilon" },
      );

      // The click raises the window on that task: home, the review of its frame.
      notifications.click(notice.id);
      await (await browser.$("h2=审核首帧")).waitForDisplayed({ timeout: 10000 });
      await browser.waitUntil(() => focused(browser), { timeoutMsg: "the window did not come back to the front" });
      assert.equal(await (await browser.$("button=✨ 新建")).getAttribute("aria-pressed"), "true");
      assert.equal(notifications.notices().length, 1);
    });
  } finally {
    other.close();
    notifications.stop();
  }
});

test("without a notification service the request is answered and the app goes on", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await signIn(browser, await service.accountCode());
    const answer = await invoke(browser, "plugin:notification|notify", { title: "首帧已生成", body: "x", tag: "task-1" });
    assert.deepEqual(answer, { ok: true, value: false });
    await (await browser.$("button=🎬 我的作品")).click();
    await (await browser.$("h3=还没有完成的作品")).waitForDisplayed();
  });
});

test("a notification service that reads markup gets the page's text as text", async (t) => {
  const notifications = await startNotificationService(["--markup"]);
  try {
    await withApp(t, {}, async ({ browser }) => {
      await signIn(browser, await service.accountCode());
      const answer = await invoke(browser, "plugin:notification|notify", {
        title: "视频生成完成",
        body: 'A&B <b>"粗"</b>\n点击查看',
        tag: "task-2",
      });
      assert.deepEqual(answer, { ok: true, value: true });
      const [notice] = await waitFor(() => (notifications.notices().length ? notifications.notices() : null), {
        what: "the host's notification request",
      });
      assert.equal(notice.body, "A&amp;B &lt;b&gt;&quot;粗&quot;&lt;/b&gt;\n点击查看");
      assert.equal(notice.summary, "视频生成完成");
    });
  } finally {
    notifications.stop();
  }
});
