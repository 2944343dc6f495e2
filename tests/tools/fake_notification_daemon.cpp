// fake_notification_daemon [--markup]: a desktop notification service on the
// session bus (org.freedesktop.Notifications) for the end-to-end tests.
// Prints "ready" once it owns the name, then one JSON line per notification
// it is sent. Reads commands on standard input: "click ID" sends the user's
// click (the "default" action) for notification ID; "quit" ends it.
// --markup advertises body markup, so senders must escape their text.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The handler relies on these signatures: GDBus refuses calls that do not match them, and the
// format strings in on_call must change along with them.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

bool markup = false;
// Incremented before use, so the first notification gets 1. Zero is never given out at the start,
// since a zero in Notify's second argument asks for a new ID.
guint32 last_id = 0;
// Global because the signals are sent both from on_call and from on_input.
GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;

std::string quoted(const char* text) {
  std::string out = "\"";
  // The unsigned type matters: as a negative plain char, a UTF-8 byte above 0x7f would pass the
  // test for control characters below.
  for (const unsigned char c : std::string(text)) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c == '\n') out += "\\n";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  // Dispatch is by name and the last branch takes whatever is left. That is Notify only as long as
  // every other method in kInterface has its own branch above it.
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"actions", "body", markup ? "body-markup" : "body-hyperlinks", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "tavrilon tests", "1", "1.2"));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    // No list of open notifications is kept, so the ID is echoed in the signal whatever it is. The
    // signal is sent before the reply.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, 3u),
                                  nullptr);
    g_dbus_method_invocation_return_value(call, nullptr);
  } else {  // Notify
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // The "&s" strings are borrowed from params. The action iterator and the hints dictionary are
    // owned here and are released once the line is built.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    // A replacement keeps its ID and leaves the counter alone: a new notification gets 1,
    // replacing 1 returns 1, and the next new one gets 2.
    const guint32 id = replaces ? replaces : ++last_id;
    std::string line = "{\"id\":" + std::to_string(id) + ",\"app\":" + quoted(app) +
                       ",\"summary\":" + quoted(summary) + ",\"body\":" + quoted(body) + ",\"actions\":[";
    const gchar* action;
    bool first = true;
    // The array is copied flat, in the order the sender gave it, with a comma before every entry
    // but the first.
    while (g_variant_iter_next(actions, "&s", &action)) {
      line += (first ? "" : ",") + quoted(action);
      first = false;
    }
    // The lookup leaves this null when the hint is missing or is not a string, and the line then
    // carries an empty desktopEntry. A found value points into hints, so it must be copied into
    // the line before hints is released.
    const gchar* entry = nullptr;
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    line += "],\"desktopEntry\":" + quoted(entry ? entry : "") + "}";
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    std::printf("%s\n", line.c_str());
    // Flushed before the reply, so the line is already written when the sender learns its ID.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  // End of input or a read error ends the daemon, so it does not outlive the test that holds the
  // other end of the pipe.
  if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  unsigned id = 0;
  // "click 7" emits ActionInvoked with 7 and "default", whether or not 7 was ever issued. A click
  // without a number fails the scan, and lines that match neither command are ignored.
  if (std::sscanf(text, "click %u", &id) == 1)
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, "default"),
                                  nullptr);
  else if (std::strncmp(text, "quit", 4) == 0)
    g_main_loop_quit(loop);
  g_free(text);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the object is registered, so the first GetCapabilities call already sees it. Only
  // the first argument is looked at.
  markup = argc > 1 && std::strcmp(argv[1], "--markup") == 0;
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The object has to be in place before the name is requested: "ready" tells the test that calls
  // will be answered.
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "the name %s is taken\n", kName);
        g_main_loop_quit(loop);
      },
      nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is watched as well, so that a closed pipe wakes on_input even with no data left to
  // read.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 0;
}
