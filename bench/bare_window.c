/* The reference for the start-up benchmark: a bare WebKitGTK window that
   loads a static page from memory and reports its first paint on stdout.
   BARE_PAGE names a file to show instead of the one-line page. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

/* Already holds a filled #root, the element the probe waits for. */
static const char *page =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>bare</title></head>"
    "<body><div id=\"root\"><p>bare window</p></div></body></html>";

/* Runs at document start, before #root exists, so it watches the whole document until #root has a
   child. It then disconnects, which keeps it to one report, and waits for an animation frame plus
   a zero timeout so that frame can be drawn before the clock is read. A missing timing entry
   becomes {}, and at() turns its undefined fields into 0. */
static const char *probe =
    "(() => {"
    "  const at = (t) => Math.round(t || 0);"
    "  let built = 0;"
    "  const report = () => requestAnimationFrame(() => setTimeout(() => {"
    "    const nav = performance.getEntriesByType('navigation')[0] || {};"
    "    const fcp = performance.getEntriesByName('first-contentful-paint')[0] || {};"
    "    window.webkit.messageHandlers.firstPaint.postMessage("
    "      `dom ${at(nav.domInteractive)} built ${at(built)} paint ${at(performance.now())} fcp ${at(fcp.startTime)} origin ${performance.timeOrigin}`);"
    "  }, 0));"
    "  const observer = new MutationObserver(() => {"
    "    const root = document.getElementById('root');"
    "    if (root && root.firstChild) { built = performance.now(); observer.disconnect(); report(); }"
    "  });"
    "  observer.observe(document, { childList: true, subtree: true });"
    "})();";

static void painted(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m, (void)d;
  /* The string is a fresh allocation, freed below; its name hides the file-level page here. */
  gchar *page = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("first-paint %s\n", page);
  /* The process stays in gtk_main after reporting and a piped stdout is block-buffered, so a
     reader would otherwise wait until exit. */
  fflush(stdout);
  g_free(page);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  /* Handler, signal and script must all be in place before the load, since the probe posts only
     once. */
  webkit_user_content_manager_register_script_message_handler(content, "firstPaint");
  g_signal_connect(content, "script-message-received::firstPaint", G_CALLBACK(painted), NULL);
  WebKitUserScript *script = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gchar *text = NULL;
  const char *file = g_getenv("BARE_PAGE");
  /* An unreadable file ends the run with status 1 rather than timing the built-in page. */
  if (file && !g_file_get_contents(file, &text, NULL, NULL)) return 1;
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), text ? text : page, "about:blank");
  g_free(text);
  gtk_main();
  return 0;
}
