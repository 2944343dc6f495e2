// Automation builds only.
#include "linux/measurement_hooks.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tavrilon::gtk {
namespace {

// Reports the page's first paint on stdout when asked to, so that start-up
// can be timed from outside. Nothing is injected otherwise. The variable is
// "1" for the first content in #root, or a CSS selector that must match,
// so a screen counts only once its own content is there.
constexpr const char* kFirstPaintEnv = "TAVRILON_REPORT_FIRST_PAINT";
constexpr const char* kFirstPaintScript = R"JS(((selector) => {
  const ready = selector === null
    ? () => { const root = document.getElementById("root"); return root && root.firstChild; }
    : () => document.querySelector(selector);
  // The page's own clock goes along (ms from its navigation start): when the
  // document was parsed, when the screen was in the DOM, when the page was
  // free again after painting it, the engine's own mark of its first
  // contentful paint; and that start on the wall clock.
  const at = (t) => Math.round(t || 0);
  let built = 0;
  const report = () => requestAnimationFrame(() => setTimeout(() => {
    const nav = performance.getEntriesByType("navigation")[0] || {};
    const fcp = performance.getEntriesByName("first-contentful-paint")[0] || {};
    window.webkit.messageHandlers.firstPaint.postMessage(
      `dom ${at(nav.domInteractive)} built ${at(built)} paint ${at(performance.now())} fcp ${at(fcp.startTime)} origin ${performance.timeOrigin}`);
  }, 0));
  const observer = new MutationObserver(() => {
    if (ready()) { built = performance.now(); observer.disconnect(); report(); }
  });
  observer.observe(document, { childList: true, subtree: true });
}))JS";

#ifdef TAVRILON_BENCH_HOOKS
// A bare message-handler echo and a channel pump, so the bridge's cost can
// be measured against the transport alone. Only in builds that ask for them
// (TAVRILON_BENCH_HOOKS): they answer any page of the window.
constexpr const char* kBenchEnv = "TAVRILON_BENCH_BRIDGE";
#endif

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* page = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("first-paint %s\n", page);
  std::fflush(stdout);
  g_free(page);
}

void install_first_paint_probe(WebKitUserContentManager* content, const std::string& wanted) {
  webkit_user_content_manager_register_script_message_handler(content, "firstPaint");
  g_signal_connect(content, "script-message-received::firstPaint", G_CALLBACK(on_first_paint),
                   nullptr);
  const json selector = wanted == "1" ? json(nullptr) : json(wanted);
  const std::string source = std::string(kFirstPaintScript) + "(" + selector.dump() + ");";
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

#ifdef TAVRILON_BENCH_HOOKS
void on_bench_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* sink = static_cast<PageSink*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  const json message = json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("id")) return;
  const auto id = message.value("id", 0u);
  if (!message.contains("count")) {  // echo
    sink->deliver("main", id, nullptr);
    return;
  }
  const auto count = message.value("count", 0u);
  const auto size = message.value("size", 0u);  // string messages of this many bytes
  const bool object = message.value("object", false);
  std::thread([sink, id, count, size, object] {
    Channel channel(*sink, "main", id);
    for (unsigned i = 0; i < count; ++i) {
      if (size) channel.send(std::string(size, static_cast<char>('a' + i % 26)));
      else if (object) channel.send(json{{"__proto__", {{"i", i}}}});
      else channel.send(i);
    }
  }).detach();
}

#endif

}  // namespace

unsigned script_hold_ms() {
  const char* value = g_getenv("TAVRILON_HOLD_SCRIPT_MS");
  return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 0;
}

void install_measurement_hooks(WebKitUserContentManager* content, PageSink& sink,
                               const HostConfig& config) {
  if (const char* wanted = g_getenv(kFirstPaintEnv)) install_first_paint_probe(content, wanted);
#ifdef TAVRILON_BENCH_HOOKS
  if (config.automation && g_getenv(kBenchEnv)) {
    for (const char* name : {"benchEcho", "benchChannel"}) {
      webkit_user_content_manager_register_script_message_handler(content, name);
      g_signal_connect(content, (std::string("script-message-received::") + name).c_str(),
                       G_CALLBACK(on_bench_message), &sink);
    }
  }
#else
  (void)sink;
  (void)config;
#endif
}

}  // namespace tavrilon::gtk
