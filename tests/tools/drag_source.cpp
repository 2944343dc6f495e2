// drag_source <window title> <x>,<y> <file or URI>...: another program's drag,
// done with the real X pointer. It shows a small window that offers the given
// files as a file manager does (a URI list, and their paths as text), then
// moves the pointer through XTest from there to the point (x, y) of the named
// window's client area, rests there a moment as a hand would, and lets go.
// Prints "drop accepted" or "drop refused" once the drag has ended; exit 2
// when the window is not found, 3 when the drag never ends.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "x11_window.hpp"

namespace {

struct Drag {
  std::string title;
  int x = 0, y = 0;
  std::vector<std::string> uris;
  GtkWidget* window = nullptr;
  Display* display = nullptr;
  int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  int step = 0;
  bool failed = false;
};

constexpr int kSteps = 30;  // pointer moves on the way, 25 ms apart
constexpr int kRest = 20;   // moves over the target before letting go

// One step of the hand's movement each time it is called.
gboolean move(gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  Display* d = drag->display;
  const int s = drag->step++;
  if (s == 0) {
    XTestFakeMotionEvent(d, -1, drag->from_x, drag->from_y, CurrentTime);
  } else if (s == 1) {
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
  } else if (s <= kSteps + 1) {
    const int i = s - 1;
    XTestFakeMotionEvent(d, -1, drag->from_x + (drag->to_x - drag->from_x) * i / kSteps,
                         drag->from_y + (drag->to_y - drag->from_y) * i / kSteps, CurrentTime);
  } else if (s <= kSteps + 1 + kRest) {
    XTestFakeMotionEvent(d, -1, drag->to_x + s % 2, drag->to_y, CurrentTime);
  } else {
    XTestFakeMotionEvent(d, -1, drag->to_x, drag->to_y, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    return G_SOURCE_REMOVE;
  }
  XFlush(d);
  return G_SOURCE_CONTINUE;
}

gboolean start(gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  Display* d = drag->display;
  const Window target = x11_window::find(d, DefaultRootWindow(d), drag->title);
  if (!target) {
    std::fprintf(stderr, "no window titled %s\n", drag->title.c_str());
    std::exit(2);
  }
  Window child;
  XTranslateCoordinates(d, target, DefaultRootWindow(d), drag->x, drag->y, &drag->to_x, &drag->to_y, &child);
  gint wx, wy, ww, wh;
  gtk_window_get_position(GTK_WINDOW(drag->window), &wx, &wy);
  gtk_window_get_size(GTK_WINDOW(drag->window), &ww, &wh);
  drag->from_x = wx + ww / 2;
  drag->from_y = wy + wh / 2;
  g_timeout_add(25, move, drag);
  return G_SOURCE_REMOVE;
}

void give_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer p) {
  auto* drag = static_cast<Drag*>(p);
  if (info == 0) {
    std::vector<gchar*> list;
    for (auto& u : drag->uris) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
    return;
  }
  std::string text;
  for (auto& u : drag->uris) {
    gchar* path = g_filename_from_uri(u.c_str(), nullptr, nullptr);
    text += (path ? path : u) + std::string("\n");
    g_free(path);
  }
  gtk_selection_data_set_text(data, text.c_str(), -1);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Drag drag;
  if (argc < 4 || std::sscanf(argv[2], "%d,%d", &drag.x, &drag.y) != 2) {
    std::fprintf(stderr, "usage: drag_source <window title> <x>,<y> <file or URI>...\n");
    return 2;
  }
  drag.title = argv[1];
  for (int i = 3; i < argc; ++i) {
    if (std::strstr(argv[i], "://")) {
      drag.uris.emplace_back(argv[i]);
      continue;
    }
    GFile* file = g_file_new_for_commandline_arg(argv[i]);
    gchar* uri = g_file_get_uri(file);
    drag.uris.emplace_back(uri);
    g_free(uri);
    g_object_unref(file);
  }
  drag.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());

  // Bottom right of the screen, away from the window under test.
  drag.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(drag.window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(drag.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(drag.window), 120, 80);
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  gtk_window_move(GTK_WINDOW(drag.window), screen.x + screen.width - 140, screen.y + screen.height - 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("photo"));
  gtk_container_add(GTK_CONTAINER(drag.window), box);

  const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give_data), &drag);
  g_signal_connect(box, "drag-failed",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer p) -> gboolean {
                     static_cast<Drag*>(p)->failed = true;
                     return TRUE;  // no snap-back animation
                   }),
                   &drag);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer p) {
                     std::printf("%s\n", static_cast<Drag*>(p)->failed ? "drop refused" : "drop accepted");
                     std::fflush(stdout);
                     // The target may still ask for the data it was dropped.
                     g_timeout_add(300, [](gpointer) -> gboolean {
                       gtk_main_quit();
                       return G_SOURCE_REMOVE;
                     }, nullptr);
                   }),
                   &drag);
  g_signal_connect(drag.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     g_timeout_add(200, start, p);
                     return FALSE;
                   }),
                   &drag);
  gtk_widget_show_all(drag.window);
  g_timeout_add_seconds(20, [](gpointer) -> gboolean {
    std::fprintf(stderr, "the drag did not end\n");
    std::exit(3);
  }, nullptr);
  gtk_main();
  return 0;
}
