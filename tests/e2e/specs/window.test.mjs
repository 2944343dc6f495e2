import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import {
  freshHome,
  hostBinary,
  repo,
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

// An X server of its own at the given size, for a screen other than the
// suite's.
async function startXvfb(size) {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let number = "";
  proc.stdio[3].on("data", (d) => (number += d));
  await waitFor(() => number.endsWith("\n") || proc.exitCode !== null, { what: `Xvfb at ${size}` });
  assert.equal(proc.exitCode, null, `Xvfb at ${size} did not start`);
  return {
    display: `:${number.trim()}`,
    async stop() {
      proc.kill();
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.on("exit", r)));
    },
  };
}

// The main window on `display` as the X server has it: its place and size,
// and the minimum size it asks the window manager to keep.
function windowOnScreen(display) {
  const env = { ...process.env, DISPLAY: display };
  const info = spawnSync("xwininfo", ["-name", windowTitle], { env, encoding: "utf8" }).stdout;
  const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  const id = info.match(/Window id: (0x[0-9a-f]+)/)?.[1];
  if (!id) return null;
  const hints = spawnSync("xprop", ["-id", id, "WM_NORMAL_HINTS"], { env, encoding: "utf8" }).stdout;
  const least = hints.match(/minimum size: (\d+) by (\d+)/);
  return {
    box: [number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")],
    min: least ? [Number(least[1]), Number(least[2])] : null,
  };
}

test("on a small screen the window opens whole inside the work area, and can be made small enough", async (t) => {
  // The work area: the screen less the desktop's panels, as the desktop
  // announces it.
  const cases = [
    { screen: "1600x1000", client: [1280, 800], min: [1024, 700] },
    { screen: "1366x768", workArea: [0, 0, 1366, 728], client: [1280, 728], min: [1024, 700] },
    { screen: "1280x720", workArea: [0, 32, 1280, 688], client: [1280, 688], min: [1024, 688] },
  ];
  for (const c of cases) {
    await t.test(`${c.screen}${c.workArea ? `, work area ${c.workArea.join(",")}` : ""}`, async (t) => {
      const x = await startXvfb(c.screen);
      try {
        const [sw, sh] = c.screen.split("x").map(Number);
        const area = c.workArea ?? [0, 0, sw, sh];
        if (c.workArea) {
          const announced = spawnSync(join(repo, "build/x11_work_area"), area.map(String), {
            env: { ...process.env, DISPLAY: x.display },
          });
          assert.equal(announced.status, 0, String(announced.stderr));
        }
        await withApp(t, { env: { DISPLAY: x.display } }, async ({ browser }) => {
          // Placed, then moved in where it must be: wait for it to settle.
          const inside = ([x0, y0, w, h]) =>
            x0 >= area[0] && y0 >= area[1] && x0 + w <= area[0] + area[2] && y0 + h <= area[1] + area[3];
          let last;
          await waitFor(() => {
            last = windowOnScreen(x.display);
            return last?.box[2] === c.client[0] && last.box[3] === c.client[1] && inside(last.box);
          }, { what: "the window" }).catch(() =>
            assert.fail(`the window is ${JSON.stringify(last)}; wanted ${c.client.join("x")} inside ${area}`),
          );
          assert.deepEqual(last.min, c.min);
          // The web view fills the client area.
          assert.deepEqual(await browser.execute(() => [window.innerWidth, window.innerHeight]), c.client);
        });
      } finally {
        await x.stop();
      }
    });
  }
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
