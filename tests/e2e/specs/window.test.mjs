import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import {
  freshHome,
  hostBinary,
  homeEnv,
  hostLines,
  startHost,
  waitFor,
  windowTitle,
  withApp,
  x11Close,
} from "../harness.mjs";

test("the window shows the embedded interface", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    assert.equal(await browser.getTitle(), windowTitle);
    assert.equal(await browser.getUrl(), "tavrilon://localhost/");
    const root = await browser.$("#root");
    await root.waitForExist();
    // The script ran: React drew into the root.
    await browser.waitUntil(async () => (await root.$$("*").length) > 0);
    const doc = await browser.execute(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      scripts: [...document.querySelectorAll("script")].map((s) => [s.type, s.crossOrigin, s.getAttribute("src")]),
      // The style sheet is in the document: no request before the first paint.
      styles: [...document.styleSheets].map((sheet) => [sheet.ownerNode.localName, sheet.href, sheet.ownerNode.textContent.includes(".bg-coral{")]),
      size: [window.innerWidth, window.innerHeight],
      heights: [document.documentElement.clientHeight, document.body.clientHeight, document.getElementById("root").clientHeight],
      scrolls: document.scrollingElement.scrollHeight > window.innerHeight,
    }));
    assert.equal(doc.lang, "zh-CN");
    assert.equal(doc.charset, "UTF-8");
    assert.equal(doc.scripts.length, 1);
    assert.match(doc.scripts[0][2], /^\/assets\/index-[\w-]{8}\.js$/);
    assert.deepEqual(doc.scripts[0].slice(0, 2), ["module", "anonymous"]);
    assert.deepEqual(doc.styles, [["style", null, true]]);
    assert.deepEqual(doc.size, [1280, 800]);
    assert.deepEqual(doc.heights, [800, 800, 800]);
    assert.equal(doc.scrolls, false);
  });
});

test("clicked links never take the window away from the interface", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await browser.$("#root *").waitForExist();
    await browser.execute(() => {
      const add = (id, href, target) => {
        const a = document.createElement("a");
        Object.assign(a, { id, href, textContent: id });
        if (target) a.target = target;
        a.style.cssText = "position:fixed;top:" + (20 + document.links.length * 30) + "px;left:20px;z-index:9";
        document.body.append(a);
      };
      add("away", "https://example.invalid/");
      add("file", "file:///etc/hostname");
      add("popup", "tavrilon://localhost/", "_blank");
      document.getElementById("root").dataset.marker = "still-here";
    });
    for (const id of ["away", "file", "popup"]) {
      await browser.$(`#${id}`).click();
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await browser.getUrl(), "tavrilon://localhost/", id);
      assert.equal((await browser.getWindowHandles()).length, 1, id);
    }
    // Same document, not a reload.
    assert.equal(await browser.$("#root").getAttribute("data-marker"), "still-here");
  });
});

test("closing the window with its close button ends the process with 0", async () => {
  const home = freshHome();
  const host = startHost({ env: homeEnv(home) });
  await waitFor(() => spawnSync(x11Close, [windowTitle]).status === 0, { what: "the window" });
  const { code } = await host.exited;
  assert.equal(code, 0);
});

test("closing the window through WebDriver ends the process with 0", async (t) => {
  await withApp(t, {}, async (app) => {
    await app.browser.$("#root *").waitForExist();
    const { code } = await app.quit();
    assert.equal(code, 0);
  });
});

test("start-up failures end the process with 101 and one line on stderr", async (t) => {
  const blocked = join(freshHome(), "not-a-folder");
  writeFileSync(blocked, "");
  const cases = [
    { name: "unusable data folder", env: { XDG_DATA_HOME: blocked }, line: /data folder/ },
    { name: "no display", env: { DISPLAY: "", WAYLAND_DISPLAY: "" }, line: /display/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const home = freshHome();
      const { code, stderr } = await startHost({ env: { ...homeEnv(home), ...c.env } }).exited;
      assert.equal(code, 101);
      const lines = hostLines(stderr);
      assert.equal(lines.length, 1, stderr);
      assert.match(lines[0], c.line);
    });
  }

  await t.test("web view runtime missing: an Error alert, then 101", async () => {
    const helpers = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1";
    // Hide the web view's helper programs from this one process.
    const host = startHost({
      env: homeEnv(freshHome()),
      command: "unshare",
      commandArgs: ["-m", "sh", "-c", `mount -t tmpfs none ${helpers} && exec "$0"`, hostBinary],
    });
    await waitFor(() => spawnSync(x11Close, ["Error"]).status === 0, { what: "the Error alert" });
    const { code, stderr } = await host.exited;
    assert.equal(code, 101);
    const lines = hostLines(stderr);
    assert.equal(lines.length, 1, stderr);
    assert.match(lines[0], /runtime/);
  });
});
