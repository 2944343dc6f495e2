// Starts the real host under the current X display and drives it through
// WebKitWebDriver, the way a user's clicks and keys would.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { remote } from "webdriverio";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const hostBinary = process.env.TAVRILON_HOST ?? join(repo, "build/tavrilon");
export const x11Close = process.env.TAVRILON_X11_CLOSE ?? join(repo, "build/x11_close");
export const artifacts = join(repo, ".e2e-artifacts");
export const windowTitle = "云帆鹿 · Tavrilon";

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

export async function waitFor(check, { timeout = 15000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export function portOpen(port) {
  return new Promise((done) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => (socket.destroy(), done(true)));
    socket.once("error", () => done(false));
  });
}

// A user's home of its own: fresh data and cache folders unless one is reused
// (a restart test passes the previous one).
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "tavrilon-e2e-"));
  mkdirSync(join(home, "data"));
  mkdirSync(join(home, "cache"));
  return home;
}

export function homeEnv(home) {
  return { XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") };
}

// Runs the host without WebDriver; resolves with its exit code and output.
export function startHost({ env = {}, args = [], command = hostBinary, commandArgs } = {}) {
  const proc = spawn(command, commandArgs ?? args, {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const out = { stdout: "", stderr: "" };
  proc.stdout.on("data", (d) => (out.stdout += d));
  proc.stderr.on("data", (d) => (out.stderr += d));
  const exited = new Promise((done) =>
    proc.on("exit", (code, signal) => done({ code, signal, ...out })),
  );
  return { proc, out, exited };
}

// The host's stderr without the session bus and accessibility chatter that
// test machines print.
export function hostLines(stderr) {
  return stderr
    .split("\n")
    .filter((l) => l && !/dbus-daemon|SpiRegistry|at-spi|AT-SPI/.test(l));
}

// WebDriver on a host already running with its inspector server on the
// given port.
export async function connectDriver(inspector, { pageLoadStrategy } = {}) {
  const driverPort = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspector}`], {
    stdio: "ignore",
  });
  await waitFor(() => portOpen(driverPort), { what: "WebKitWebDriver" });
  try {
    const browser = await remote({
      hostname: "127.0.0.1",
      port: driverPort,
      logLevel: "error",
      connectionRetryCount: 1,
      // Generous: two cores may be busy compiling beside the tests.
      waitforTimeout: 20000,
      // WebKitWebDriver speaks classic WebDriver only.
      capabilities: {
        browserName: "tavrilon",
        "wdio:enforceWebDriverClassic": true,
        ...(pageLoadStrategy ? { pageLoadStrategy } : {}),
      },
    });
    return { browser, driver };
  } catch (error) {
    driver.kill();
    throw error;
  }
}

// Whether the page's script has drawn: the document paints a first screen of
// its own, which the script takes over; a test typing into it before then
// would see its text replaced.
export async function pageScriptDrawn(browser) {
  return browser
    .execute(() => !!document.getElementById("root")?.firstChild && !document.querySelector("template#first-home"))
    .catch(() => false);
}

// `inspector`: the inspector server's port (default: a free one); a program
// the host starts inherits it. `waitForScript`: return once the page's script
// has drawn; a test of the document alone says false, and then commands do
// not wait for the page to finish loading either.
export async function launchApp({ home = freshHome(), env = {}, args = [], inspector, waitForScript = true } = {}) {
  inspector ??= await freePort();
  const host = startHost({
    args,
    env: { ...homeEnv(home), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...env },
  });
  let exitedEarly = null;
  host.exited.then((r) => (exitedEarly = r));
  await waitFor(async () => exitedEarly || (await portOpen(inspector)), {
    what: "the host's inspector server",
  });
  if (exitedEarly) throw new Error(`host exited at start: ${JSON.stringify(exitedEarly)}`);

  let browser, driver;
  try {
    ({ browser, driver } = await connectDriver(inspector, waitForScript ? {} : { pageLoadStrategy: "none" }));
  } catch (error) {
    host.proc.kill("SIGKILL");
    throw error;
  }
  let sessionOpen = true;
  if (waitForScript)
    await waitFor(() => pageScriptDrawn(browser), { timeout: 30000, what: "the page's script" }).catch((error) => {
      host.proc.kill("SIGKILL");
      driver.kill();
      throw error;
    });

  const app = {
    home,
    browser,
    host,
    get stdout() {
      return host.out.stdout;
    },
    exited: host.exited,
    // Closes the window through WebDriver, as the app's own close would,
    // and waits for the process to end.
    async quit() {
      if (sessionOpen) {
        sessionOpen = false;
        await browser.closeWindow().catch(() => {});
        await browser.deleteSession().catch(() => {});
      }
      const timer = setTimeout(() => host.proc.kill("SIGKILL"), 10000);
      const result = await host.exited;
      clearTimeout(timer);
      driver.kill();
      return result;
    },
    async kill() {
      host.proc.kill("SIGKILL");
      await app.quit();
    },
    async screenshot(name) {
      mkdirSync(artifacts, { recursive: true });
      const file = join(artifacts, `${name.replace(/[^\w.-]+/g, "_")}.png`);
      // WebKit takes the picture at the next repaint; a still page never has
      // one, so a 1-pixel flicker is kept going while it is taken.
      await browser.execute(() => {
        const dot = document.createElement("div");
        dot.id = "__screenshot_tick";
        dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
        document.body.append(dot);
        let n = 0;
        const tick = () => {
          if (!dot.isConnected) return;
          dot.style.opacity = n++ % 2 ? "0.01" : "0.02";
          requestAnimationFrame(tick);
        };
        tick();
      }).catch(() => {});
      await browser.saveScreenshot(file).catch((e) => console.warn(`screenshot ${name}: ${e.message}`));
      await browser.execute(() => document.getElementById("__screenshot_tick")?.remove()).catch(() => {});
      return file;
    },
  };
  return app;
}

// Runs `body` against a fresh app; a failure leaves a screenshot behind.
export async function withApp(t, options, body) {
  const app = await launchApp(options);
  try {
    await body(app);
  } catch (error) {
    await app.screenshot(t.fullName ?? t.name);
    throw error;
  } finally {
    if (app.host.proc.exitCode === null) await app.kill();
  }
}


// The local service on the port the development build of the host talks to,
// with a throw-away database and near-instant generation.
export const servicePort = Number(process.env.TAVRILON_SERVICE_PORT ?? 8787);

export async function startService(env = {}) {
  if (await portOpen(servicePort))
    throw new Error(`port ${servicePort} is taken; stop whatever runs there (a 'make run'?) first`);
  const data = mkdtempSync(join(tmpdir(), "tavrilon-service-"));
  const proc = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
    cwd: join(repo, "service"),
    env: {
      ...process.env,
      PORT: String(servicePort),
      TAVRILON_SERVICE_DATA: data,
      TAVRILON_SERVICE_DB: ":memory:",
      TAVRILON_FRAME_DELAY: "0.2",
      TAVRILON_VIDEO_DELAY: "0.5",
      TAVRILON_TEST_API: "1", // the /__test__/ helpers below
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  proc.stdout.on("data", (d) => (output += d));
  proc.stderr.on("data", (d) => (output += d));
  await waitFor(() => output.includes("listening on") || proc.exitCode !== null, {
    timeout: 30000,
    what: "the local service",
  });
  if (proc.exitCode !== null) throw new Error(`the local service did not start:\n${output}`);

  const base = `http://127.0.0.1:${servicePort}`;
  const call = async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: body ? { "Content-Type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return {
    base,
    call,
    accountCode: async () => (await call("POST", "/__test__/account-codes")).code,
    voucher: async (points) => (await call("POST", "/__test__/vouchers", points ? { points } : {})).code,
    fault: (rule) => call("POST", "/__test__/faults", rule),
    clearFaults: () => call("DELETE", "/__test__/faults"),
    async stop() {
      proc.kill("SIGTERM");
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.on("exit", r)));
    },
  };
}

// Types an account code's 12 symbols into the sign-in field, as a user
// copying it from a message would, and signs in. Text is typed with element
// send-keys: WebKit's key actions drop the second of two equal keys in a row.
export async function signIn(browser, code) {
  const field = await browser.$("#account-code");
  await field.waitForDisplayed();
  await field.addValue(code.slice("TAVRILON-".length));
  await waitForValue(browser, field, code);
  await (await browser.$("button[type=submit]")).click();
  await (await browser.$('[data-testid="balance"]')).waitForDisplayed();
}

// Waits until a field's value is what was typed.
export async function waitForValue(browser, element, expected) {
  let last;
  await browser
    .waitUntil(async () => (last = await element.getValue()) === expected, { timeout: 5000 })
    .catch(() => {
      throw new Error(`expected ${JSON.stringify(expected)}, the page shows ${JSON.stringify(last)}`);
    });
}

// Chooses a file in the page's (visually hidden) file picker: WebDriver can
// only hand a path to a file input it considers visible.
export async function chooseFile(browser, selector, path) {
  const input = await browser.$(selector);
  await browser.execute((el) => el.classList.remove("sr-only"), input);
  await input.setValue(path);
}

// Accepts the update offer and waits for the updater's console line of a
// failed download or install; returns that line.
export async function acceptUpdateExpectingFailure(browser) {
  await browser.execute(() => {
    window.__updateErrors = [];
    const original = console.error;
    console.error = (...args) => {
      window.__updateErrors.push(args.map(String).join(" "));
      original(...args);
    };
  });
  await (await browser.$("button=立即更新")).click();
  return waitFor(
    () => browser.execute(() => window.__updateErrors.find((l) => l.startsWith("[updater] download/install failed:"))),
    { what: "the updater's failure line", timeout: 30000 },
  );
}

// Runs a bridge call in the page: { ok, value } or { ok: false, failure }.
// (WebKit's driver takes a result with an `error` member for its own
// failure, hence `failure`.)
export async function invoke(browser, command, args) {
  return browser.execute(
    `return window.__HOST_BRIDGE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
      (value) => ({ ok: true, value: value === undefined ? null : value }),
      (error) => ({ ok: false, failure: String(error) }))`,
  );
}

// Waits for the page side of the bridge.
export async function bridgeReady(browser) {
  await browser.waitUntil(() => browser.execute(() => typeof window.__HOST_BRIDGE__ === "object"), {
    timeout: 15000,
  });
}
