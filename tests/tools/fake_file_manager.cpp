// fake_file_manager: the file manager's interface on the session bus
// (org.freedesktop.FileManager1) for the end-to-end tests. Prints "ready" once
// it owns the name, then one line per request: the method and its URIs,
// separated by blanks. Ends when its standard input closes or says "quit".
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

// GDBus checks the arguments of a call against this XML before on_call runs. All three methods
// take the same pair, an array of strings and a string, so one handler can unpack them all.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

// Global because on_input and the name-lost callback both have to stop it.
GMainLoop* loop = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  GVariantIter* uris;
  const gchar* startup;
  // "as" allocates an iterator that must be freed below, while "&s" only borrows from params, so
  // neither startup nor the URIs are freed.
  g_variant_get(params, "(as&s)", &uris, &startup);
  std::string line = method;
  const gchar* uri;
  while (g_variant_iter_next(uris, "&s", &uri)) line += std::string(" ") + uri;
  g_variant_iter_free(uris);
  std::printf("%s\n", line.c_str());
  // A piped stdout is block-buffered, so without the flush a waiting test would not see the line.
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(call, nullptr);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  const GIOStatus status = g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr);
  // End of input and read errors count as quit. The line read keeps its newline, hence the
  // comparison of four characters only.
  const bool quit = status != G_IO_STATUS_NORMAL || (text && std::strncmp(text, "quit", 4) == 0);
  g_free(text);
  if (!quit) return G_SOURCE_CONTINUE;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so whoever sees the name appear also finds the
  // object.
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  // Without queueing, a name that is already owned leads to the second callback instead of a wait.
  // Both callbacks run from the main loop.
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
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 0;
}
