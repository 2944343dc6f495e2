// Product photos from other programs: dragged with the real X pointer from
// another X client onto the window, or copied there and pasted with Ctrl+V.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { signIn, startService, waitFor, windowTitle, withApp, x11Close } from "../harness.mjs";

// Built beside x11_close.
const tool = (name) => join(dirname(x11Close), name);

let service;
let dir;
before(async () => {
  service = await startService();
  dir = mkdtempSync(join(tmpdir(), "tavrilon-drops-"));
  execFileSync("convert", ["-size", "640x640", "plasma:", join(dir, "shoe.png")]);
  copyFileSync(join(dir, "shoe.png"), join(dir, "口红 #1.png"));
  writeFileSync(join(dir, "notes.txt"), "not a photo");
  // One byte over the limit; it is refused before anything reads it.
  writeFileSync(join(dir, "big.png"), Buffer.alloc(10 * 1024 * 1024 + 1));
  mkdirSync(join(dir, "album.png"));
});
after(() => service?.stop());

// Drags the files from another program to the point of the window and lets
// go; resolves with how the drag ended for that program.
function drag(at, ...files) {
  return new Promise((resolve, reject) =>
    execFile(tool("drag_source"), [windowTitle, `${Math.round(at.x)},${Math.round(at.y)}`, ...files],
      { timeout: 30000 }, (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout.trim()))),
  );
}

async function centreOf(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForDisplayed();
  return browser.execute((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, element);
}

const stateLine = async (browser) => (await (await browser.$('[data-testid="upload-state"]')).getText()).trim();

async function expectPhoto(browser, name) {
  await browser.waitUntil(async () => (await stateLine(browser)) === "✅ 已上传 · 点击更换", {
    timeoutMsg: "the photo was not uploaded",
  });
  assert.equal(await browser.execute(() => document.querySelector('[data-testid="image-card"] .truncate')?.textContent), name);
}

// What the page would show if something happened: nothing, for a while.
async function expectUnchanged(browser) {
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await browser.getUrl(), "tavrilon://localhost/");
  assert.equal(await (await browser.$("#root")).getAttribute("data-marker"), "still-here");
  assert.equal(await (await browser.$('[data-testid="drop-zone"]')).isDisplayed(), true);
  assert.equal(await (await browser.$('[data-testid="image-card"]')).isExisting(), false);
}

test("a photo dragged from another program onto the drop zone becomes the draft's photo; one over 10 MiB is refused", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    const zone = await centreOf(browser, '[data-testid="drop-zone"]');

    assert.equal(await drag(zone, join(dir, "big.png")), "drop accepted");
    await browser.waitUntil(async () => (await browser.getAlertText().catch(() => null)) === "图片超过 10MB, 请压缩后再传", {
      timeoutMsg: "no message box for the large file",
    });
    await browser.acceptAlert();
    assert.equal(await (await browser.$('[data-testid="drop-zone"]')).isDisplayed(), true);

    // Several files: the first picture, under its own name.
    assert.equal(await drag(zone, join(dir, "notes.txt"), join(dir, "口红 #1.png"), join(dir, "shoe.png")), "drop accepted");
    await expectPhoto(browser, "口红 #1.png");
    assert.equal(await (await browser.$("button=生成 Brief 草稿")).isExisting(), true);
    await app.screenshot("photo dropped from another program");
  });
});

test("a drop beside the zone, or one that brings no photo, changes nothing; a vanished photo reads as a failure", async (t) => {
  await withApp(t, {}, async (app) => {
    const { browser } = app;
    await signIn(browser, await service.accountCode());
    await browser.execute(() => (document.getElementById("root").dataset.marker = "still-here"));

    // The right column takes no drops: WebKit would open the file there.
    await drag(await centreOf(browser, "h3*=填好左侧"), join(dir, "shoe.png"));
    await expectUnchanged(browser);

    const zone = await centreOf(browser, '[data-testid="drop-zone"]');
    await drag(zone, join(dir, "album.png"), "https://shop.example/shoe.png", join(dir, "notes.txt"));
    await expectUnchanged(browser);

    await drag(zone, join(dir, "gone.png"));
    await (await browser.$("p=No such file or directory")).waitForDisplayed({ timeoutMsg: "no read failure shown" });
    assert.equal(await (await browser.$('[data-testid="drop-zone"]')).isDisplayed(), true);
    assert.equal(await browser.getUrl(), "tavrilon://localhost/");
  });
});

// Ctrl+V from the X keyboard (XTest), into the window.
function pressCtrlV() {
  execFileSync("xdotool", ["search", "--sync", "--name", `^${windowTitle}$`, "windowfocus", "--sync", "key", "ctrl+v"]);
}

// Owns the clipboard with what it is given until it is ended.
async function copy(...args) {
  const owner = spawn(tool("clipboard_owner"), args, { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  owner.stdout.on("data", (d) => (out += d));
  await waitFor(() => out.includes("ready") || owner.exitCode !== null, { what: "the clipboard owner" });
  assert.equal(owner.exitCode, null, "the clipboard owner ended");
  return owner;
}

test("Ctrl+V outside a text field takes a copied picture or a copied picture file; in a text field it pastes text", async (t) => {
  const owners = [];
  try {
    await withApp(t, {}, async (app) => {
      const { browser } = app;
      await signIn(browser, await service.accountCode());
      const text = "眼下卡粉的人, 真的可以试试";
      owners.push(await copy("--picture", join(dir, "shoe.png"), "image/png", "--text", text));

      const field = await browser.$("textarea");
      await field.click();
      pressCtrlV();
      await browser.waitUntil(async () => (await field.getValue()) === text, { timeoutMsg: "the text was not pasted" });
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await (await browser.$('[data-testid="image-card"]')).isExisting(), false);

      // Away from the field (a label takes no focus), the picture goes.
      await browser.execute(() => document.activeElement.blur());
      pressCtrlV();
      await expectPhoto(browser, "image.png");

      // A file manager's copy of a picture file replaces it.
      owners.push(await copy("--files", join(dir, "notes.txt"), join(dir, "口红 #1.png"), "--text", "x"));
      pressCtrlV();
      await browser.waitUntil(() =>
        browser.execute(() => document.querySelector('[data-testid="image-card"] .truncate')?.textContent === "口红 #1.png"),
      );
      await expectPhoto(browser, "口红 #1.png");
      assert.equal(await field.getValue(), text);
    });
  } finally {
    for (const owner of owners) owner.kill();
  }
});
