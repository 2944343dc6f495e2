import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { bridgeReady as ready, freshHome, hostBinary, invoke, waitFor, withApp } from "../harness.mjs";

const openPattern = "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";
const patternFailure = `Scoped command argument at position 0 was found, but failed regex validation ${openPattern}`;

// A home whose default https handler is a script that records what it got.
function homeWithUrlHandler() {
  const home = freshHome();
  const apps = join(home, "data", "applications");
  const config = join(home, "config");
  mkdirSync(apps, { recursive: true });
  mkdirSync(config, { recursive: true });
  const record = join(home, "opened.txt");
  const handler = join(home, "record-url.sh");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(handler, 0o755);
  writeFileSync(
    join(apps, "tavrilon-test-open.desktop"),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${handler} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\nNoDisplay=true\n`,
  );
  const mimeapps =
    "[Default Applications]\nx-scheme-handler/https=tavrilon-test-open.desktop\n" +
    "x-scheme-handler/http=tavrilon-test-open.desktop\nx-scheme-handler/mailto=tavrilon-test-open.desktop\n";
  writeFileSync(join(config, "mimeapps.list"), mimeapps);
  return { home, record, env: { XDG_CONFIG_HOME: config } };
}

test("the bridge object is fixed and answers granted commands only", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await ready(browser);
    const fixed = await browser.execute(() => {
      const before = window.__HOST_BRIDGE__;
      try { window.__HOST_BRIDGE__ = {}; } catch {}
      try { delete window.__HOST_BRIDGE__; } catch {}
      try { window.__HOST_BRIDGE__.invoke = null; } catch {}
      return {
        same: window.__HOST_BRIDGE__ === before,
        invoke: typeof window.__HOST_BRIDGE__.invoke,
        labels: [before.windowLabel, before.webviewLabel],
        source: String(before.invoke) + String(before.registerCallback),
      };
    });
    assert.equal(fixed.same, true);
    assert.equal(fixed.invoke, "function");
    assert.deepEqual(fixed.labels, ["main", "main"]);
    assert.doesNotMatch(fixed.source, /[0-9a-f]{64}/); // the key never shows

    assert.deepEqual(await invoke(browser, "plugin:shell|execute", {}), {
      ok: false,
      failure: "Command plugin:shell|execute not allowed by ACL",
    });
    assert.deepEqual(await invoke(browser, "plugin:tray|new", {}), { ok: false, failure: "plugin tray not found" });
    assert.deepEqual(await invoke(browser, "plugin:resources|close", { rid: 12345 }), {
      ok: false,
      failure: "The resource id 12345 is invalid.",
    });
    assert.deepEqual(await invoke(browser, "plugin:app|version", {}), { ok: true, value: "0.1.6" });
  });
});

test("system-open hands web addresses to the default handler and refuses the rest", async (t) => {
  const { home, record, env } = homeWithUrlHandler();
  await withApp(t, { home, env }, async ({ browser }) => {
    await ready(browser);
    const url = "https://example.com/成品/video.mp4?x=1";
    assert.deepEqual(await invoke(browser, "plugin:shell|open", { path: url }), { ok: true, value: null });
    await waitFor(() => existsSync(record) && readFileSync(record, "utf8").includes("example.com"), {
      what: "the URL handler",
    });
    for (const path of ["file:///etc/hostname", "https://a", "FTP://example.com"]) {
      assert.deepEqual(await invoke(browser, "plugin:shell|open", { path }), { ok: false, failure: patternFailure });
    }
    // Links with target _blank go to the system as well; others stay in the page.
    await browser.execute(() => {
      const add = (href, target) => {
        const a = Object.assign(document.createElement("a"), { href, textContent: href });
        if (target) a.target = target;
        const inner = document.createElement("span");
        inner.textContent = "inner";
        a.append(inner);
        document.body.append(a);
        return inner;
      };
      add("https://example.org/from-link", "_blank").click();
      add("https://example.org/same-tab").addEventListener("click", (e) => e.preventDefault());
      document.querySelector('a[href="https://example.org/same-tab"] span').click();
    });
    await waitFor(() => readFileSync(record, "utf8").includes("from-link"), { what: "the intercepted link" });
    await new Promise((r) => setTimeout(r, 500));
    const lines = readFileSync(record, "utf8").trim().split("\n");
    assert.equal(lines.length, 2);
    assert.equal(decodeURI(lines[0]), url);
    assert.equal(lines[1], "https://example.org/from-link");
  });
});

test("clipboard text written is read back", async (t) => {
  await withApp(t, {}, async ({ browser }) => {
    await ready(browser);
    const text = "成品链接 https://example.com/1 ✓";
    assert.deepEqual(await invoke(browser, "plugin:clipboard-manager|write_text", { text }), { ok: true, value: null });
    assert.deepEqual(await invoke(browser, "plugin:clipboard-manager|read_text", {}), { ok: true, value: text });
  });
});

test("a wrong key or a page of another origin reaches nothing", async (t) => {
  await withApp(t, {}, async ({ browser, host }) => {
    await ready(browser);
    const calls = await browser.execute(async () => {
      const calls = [];
      const bridge = window.__HOST_BRIDGE__;
      const ok = bridge.registerCallback((v) => calls.push(["ok", v]), true);
      const fail = bridge.registerCallback((v) => calls.push(["fail", v]), true);
      const handler = window.webkit.messageHandlers.tavrilonBridge;
      for (const key of [undefined, "", "0".repeat(64)])
        handler.postMessage(JSON.stringify({ command: "plugin:process|exit", arguments: { code: 9 }, success: ok, failure: fail, key }));
      await new Promise((r) => setTimeout(r, 1000));
      return calls;
    });
    assert.deepEqual(calls, []);
    assert.equal(host.proc.exitCode, null);

    // A page of another origin gets no bridge and no key; what it sends is dropped.
    await browser.url("about:blank");
    const other = await browser.execute(() => {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrilonBridge;
      if (handler)
        for (const key of [undefined, "guess"])
          handler.postMessage(JSON.stringify({ command: "plugin:process|exit", arguments: { code: 9 }, success: 1, failure: 2, key }));
      return { href: location.href, bridge: typeof window.__HOST_BRIDGE__, handler: typeof handler };
    });
    assert.deepEqual(other, { href: "about:blank", bridge: "undefined", handler: "object" });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(host.proc.exitCode, null);

    await browser.url("tavrilon://localhost/");
    await ready(browser);
    assert.deepEqual(await invoke(browser, "plugin:app|name", {}), { ok: true, value: "Tavrilon" });
  });
});

test("process exit ends the host with the given status", async (t) => {
  await withApp(t, {}, async (app) => {
    await ready(app.browser);
    await app.browser.execute(() => {
      setTimeout(() => window.__HOST_BRIDGE__.invoke("plugin:process|exit", { code: 7 }), 100);
    });
    const { code } = await app.host.exited;
    assert.equal(code, 7);
    await app.quit(); // stops the driver
  });
});

function processesWithArgs(args) {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
      if (cmdline.length === args.length + 1 && args.every((a, i) => cmdline[i + 1] === a)) found.push(Number(pid));
    } catch {}
  }
  return found;
}

test("restart starts the same program with the same arguments and the old one ends with 0", async (t) => {
  const args = [`--restart-probe-${process.pid}-${Date.now()}`, "第二个 参数"];
  await withApp(t, { args }, async (app) => {
    await ready(app.browser);
    const oldPid = app.host.proc.pid;
    await app.browser.execute(() => {
      setTimeout(() => window.__HOST_BRIDGE__.invoke("plugin:process|restart"), 100);
    });
    const { code } = await app.host.exited;
    assert.equal(code, 0);
    await app.quit(); // stops the driver
    const [pid] = await waitFor(() => {
      const pids = processesWithArgs(args).filter((p) => p !== oldPid);
      return pids.length ? pids : null;
    }, { what: "the new instance" });
    try {
      const exe = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      assert.equal(exe, hostBinary);
    } finally {
      process.kill(pid, "SIGKILL");
    }
  });
});

test("channel messages from a worker arrive in order, large ones whole", async (t) => {
  // The measurement hooks of automation builds pump a channel from a worker.
  await withApp(t, { env: { TAVRILON_BENCH_BRIDGE: "1" } }, async ({ browser }) => {
    await ready(browser);
    await browser.setTimeout({ script: 60000 });
    const got = await browser.execute(`
      const bridge = window.__HOST_BRIDGE__;
      const pump = (count, size) => new Promise((resolve) => {
        const seen = [];
        const id = bridge.registerCallback((p) => {
          if (p.end) { bridge.unregisterCallback(id); resolve({ seen, end: p.index }); }
          else seen.push([p.index, typeof p.message === "string" ? p.message.length + p.message[0] + p.message.slice(-1) : p.message]);
        });
        window.webkit.messageHandlers.benchChannel.postMessage(JSON.stringify({ id, count, size }));
      });
      const objects = new Promise((resolve) => {
        const seen = [];
        const id = bridge.registerCallback((p) => {
          if (p.end) { bridge.unregisterCallback(id); resolve(seen); }
          else seen.push([Object.keys(p.message), Object.getPrototypeOf(p.message) === Object.prototype, p.message.__proto__]);
        });
        window.webkit.messageHandlers.benchChannel.postMessage(JSON.stringify({ id, count: 2, object: true }));
      });
      return Promise.all([pump(3000, 0), pump(3, 8 << 20), objects]);
    `);
    const [small, large, objects] = got;
    // A "__proto__" member stays a member.
    assert.deepEqual(objects, [[["__proto__"], true, { i: 0 }], [["__proto__"], true, { i: 1 }]]);
    assert.equal(small.end, 3000);
    assert.deepEqual(small.seen, Array.from({ length: 3000 }, (_, i) => [i, i]));
    assert.equal(large.end, 3);
    assert.deepEqual(large.seen, [[0, `${8 << 20}aa`], [1, `${8 << 20}bb`], [2, `${8 << 20}cc`]]);
  });
});
