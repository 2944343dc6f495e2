// The page side of the command bridge. The host fills in the @NAME@ values
// and installs it before any script of an interface page runs.
(() => {
  const KEY = @KEY@, ORIGIN = @ORIGIN@, HANDLER = @HANDLER@, DELIVER = @DELIVER@, WEBVIEW2 = @WEBVIEW2@;
  if (location.protocol + "//" + location.host !== ORIGIN) return;
  if (Object.prototype.hasOwnProperty.call(window, "__HOST_BRIDGE__")) return;

  const callbacks = new Map();
  const ids = new Uint32Array(1);
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  const stringify = JSON.stringify;

  function registerCallback(fn, once = false) {
    let id;
    do { getRandomValues(ids); id = ids[0]; } while (callbacks.has(id));
    callbacks.set(id, once ? (value) => { callbacks.delete(id); return fn(value); } : fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  // The host hands over many deliveries in one script: one callback that
  // throws must not cost the others theirs.
  function deliver(id, payload) {
    const fn = callbacks.get(id);
    if (!fn) return;
    try {
      fn(payload);
    } catch (error) {
      console.error("[bridge] a callback failed:", error);
    }
  }

  const isPlain = (v) => {
    const proto = Object.getPrototypeOf(v);
    return proto === Object.prototype || proto === null;
  };
  function toIpc(value) {
    if (value === null || typeof value !== "object") return value;
    if (typeof value.__HOST_TO_IPC__ === "function") return value.__HOST_TO_IPC__();
    if (Array.isArray(value)) return value.map(toIpc);
    if (!isPlain(value)) return value;
    const out = {};
    for (const k of Object.keys(value)) out[k] = toIpc(value[k]);
    return out;
  }

  // Requests wait here until the message handler exists, then leave in order.
  // WebView2's port exists when the document is created; it is taken now,
  // before any script of the page could put another in its place.
  let handler = WEBVIEW2 ? (window.chrome && window.chrome.webview) || null : null;
  const queue = [];
  const transport = () => {
    if (!handler && !WEBVIEW2) {
      const handlers = window.webkit && window.webkit.messageHandlers;
      const h = handlers && handlers[HANDLER];
      if (h) handler = h;
    }
    return handler;
  };
  const flush = () => {
    const h = transport();
    if (!h) { setTimeout(flush, 50); return; }
    while (queue.length) h.postMessage(queue.shift());
  };
  const post = (text) => {
    if (queue.length === 0 && transport()) { handler.postMessage(text); return; }
    queue.push(text);
    if (queue.length === 1) setTimeout(flush, 50);
  };

  function invoke(command, args = {}, options) {
    return new Promise((resolve, reject) => {
      const success = registerCallback((v) => { unregisterCallback(failure); resolve(v); }, true);
      const failure = registerCallback((e) => { unregisterCallback(success); reject(e); }, true);
      post(stringify({ command, arguments: toIpc(args), success, failure, options, key: KEY }));
    });
  }

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__HOST_BRIDGE__", fixed(Object.freeze({
    invoke, registerCallback, unregisterCallback,
    windowLabel: "main", webviewLabel: "main",
  })));
  Object.defineProperty(window, DELIVER, fixed(deliver));
})();
