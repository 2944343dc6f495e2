// Pictures from other programs, dropped on the window or pasted with Ctrl+V.
// WebKitGTK lets a drop from outside reach the page's drop handling, but its
// DataTransfer never carries files on this port (file access is compiled out
// for all but Apple's), and a paste's neither. So the host reads the dropped
// URI list or the clipboard itself and hands the page the file through the
// same events a browser would have fired: a drop where the page takes drops,
// a paste where the focus is.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "linux/gtk_platform.hpp"
#include "linux/handed_files.hpp"

namespace tavrilon::gtk {
namespace {

// Builds the file in the page and fires the events. A picture too big to
// carry keeps its size (the page refuses it by that); one that could not be
// read carries the reason as `readFailure`, which the page reads as a failed
// read of the file.
constexpr const char* kHandOverScript = R"JS(((f, at) => {
  const bytes = f.data === undefined ? []
    : [Uint8Array.fromBase64 ? Uint8Array.fromBase64(f.data) : Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))];
  const file = new File(bytes, f.name, { type: f.type });
  if (f.state === "too_big") Object.defineProperty(file, "size", { value: f.size });
  if (f.state === "unreadable") Object.defineProperty(file, "readFailure", { value: f.failure });
  const data = new DataTransfer();
  data.items.add(file);
  const init = { bubbles: true, cancelable: true, composed: true };
  if (at === null) {
    (document.activeElement || document.body).dispatchEvent(new ClipboardEvent("paste", { ...init, clipboardData: data }));
    return;
  }
  const target = document.elementFromPoint(at.x, at.y);
  if (!target) return;
  const drag = { ...init, dataTransfer: data, clientX: at.x, clientY: at.y };
  target.dispatchEvent(new DragEvent("dragenter", drag));
  const over = new DragEvent("dragover", drag);
  target.dispatchEvent(over);
  // As with any drop: it lands only where the page said it takes one.
  target.dispatchEvent(new DragEvent(over.defaultPrevented ? "drop" : "dragleave", drag));
}))JS";

// Whether a Ctrl+V is the page's own text paste: a text field has the focus.
constexpr const char* kTextFieldFocusedScript = R"JS((() => {
  const a = document.activeElement;
  if (!a) return false;
  if (a.isContentEditable || a instanceof HTMLTextAreaElement) return true;
  return a instanceof HTMLInputElement
    && !["button", "checkbox", "radio", "file", "submit", "reset", "image", "range", "color", "hidden"].includes(a.type);
})())JS";

const char* state_name(HandedFile::State state) {
  switch (state) {
    case HandedFile::State::read: return "read";
    case HandedFile::State::too_big: return "too_big";
    case HandedFile::State::unreadable: return "unreadable";
  }
  return "";
}

// Runs `job` on the main loop.
void on_main_loop(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

}  // namespace

void GtkPlatform::connect_drops_and_pastes() {
  // Before WebKit's own handlers, which run last; both see every signal.
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                  guint, guint, gpointer self) {
                     auto* p = static_cast<GtkPlatform*>(self);
                     if (atom_name(gtk_selection_data_get_target(data)) != "text/uri-list") return;
                     const gint length = gtk_selection_data_get_length(data);
                     const auto* bytes = gtk_selection_data_get_data(data);
                     p->track_drag(context);
                     p->drag_uris_.assign(reinterpret_cast<const char*>(bytes), length > 0 ? length : 0);
                   }),
                   this);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                  gpointer self) -> gboolean {
                     auto* p = static_cast<GtkPlatform*>(self);
                     // A drag that started in the page is the page's own.
                     if (context == p->drag_context_ && !gtk_drag_get_source_widget(context))
                       p->hand_over_files(parse_uri_list(p->drag_uris_), Point{x, y});
                     p->track_drag(nullptr);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkPlatform*>(self)->track_drag(nullptr);
                   }),
                   this);
  g_signal_connect(view_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     const auto mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                                       GDK_SUPER_MASK | GDK_META_MASK);
                     if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V))
                       static_cast<GtkPlatform*>(self)->paste_picture();
                     return FALSE;  // the page gets the key as ever
                   }),
                   this);
}

void GtkPlatform::track_drag(GdkDragContext* context) {
  // Weakly: a drag that left without a drop must not lend its files to a
  // later one that GTK happens to allocate at the same address.
  if (drag_context_)
    g_object_remove_weak_pointer(G_OBJECT(drag_context_), reinterpret_cast<gpointer*>(&drag_context_));
  drag_context_ = context;
  drag_uris_.clear();
  if (context) g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&drag_context_));
}

void GtkPlatform::hand_over_files(std::vector<std::string> uris, std::optional<Point> at) {
  if (uris.empty()) return;
  // Reading waits on the disk: off the main thread.
  std::thread([this, uris = std::move(uris), at] {
    auto file = first_picture(uris);
    if (!file) return;
    on_main_loop([this, file = std::move(*file), at] { hand_over(file, at); });
  }).detach();
}

void GtkPlatform::hand_over(const HandedFile& file, std::optional<Point> at) {
  if (!view_ || !dispatcher_) return;
  // The file is the interface's only: never another page's.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !dispatcher_->is_local(uri)) return;
  json f = {{"name", file.name}, {"type", file.type}, {"state", state_name(file.state)}, {"size", file.size}};
  if (file.state == HandedFile::State::unreadable) f["failure"] = file.failure;
  if (file.state == HandedFile::State::read) {
    gchar* data = g_base64_encode(file.bytes.data(), file.bytes.size());
    f["data"] = data;
    g_free(data);
  }
  const json point = at ? json{{"x", at->x}, {"y", at->y}} : json(nullptr);
  const std::string script = std::string(kHandOverScript) + "(" +
                             f.dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                             point.dump() + ");";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkPlatform::paste_picture() {
  if (!view_) return;
  // In a text field Ctrl+V pastes text, and the host stays out of it.
  webkit_web_view_evaluate_javascript(
      view_, kTextFieldFocusedScript, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer self) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        const bool text_field = !value || jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        if (text_field) return;
        gtk_clipboard_request_targets(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer self) {
              std::vector<std::string> targets;
              for (gint i = 0; i < count; ++i) targets.push_back(atom_name(atoms[i]));
              static_cast<GtkPlatform*>(self)->paste_from(clipboard_choices(targets));
            },
            self);
      },
      this);
}

// Asks the clipboard for each choice in turn until one gives a picture.
void GtkPlatform::paste_from(std::vector<ClipboardChoice> choices) {
  if (choices.empty()) return;
  struct Job {
    GtkPlatform* self;
    std::vector<ClipboardChoice> choices;
  };
  const std::string target = choices.front().target;
  gtk_clipboard_request_contents(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(target.c_str(), FALSE),
      [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        const auto choice = job->choices.front();
        job->choices.erase(job->choices.begin());
        const gint length = data ? gtk_selection_data_get_length(data) : -1;
        const auto* bytes = length > 0 ? gtk_selection_data_get_data(data) : nullptr;
        if (!bytes) return job->self->paste_from(std::move(job->choices));
        if (choice.kind == ClipboardChoice::Kind::picture) {
          job->self->hand_over(picture_from_bytes(choice.target, {bytes, bytes + length}), std::nullopt);
          return;
        }
        const std::string_view text(reinterpret_cast<const char*>(bytes), length);
        auto uris = choice.kind == ClipboardChoice::Kind::uri_list ? parse_uri_list(text)
                                                                   : parse_copied_files(text);
        // Copied files without a picture among them: the picture data, if any.
        std::thread([self = job->self, uris = std::move(uris), rest = std::move(job->choices)]() mutable {
          auto file = first_picture(uris);
          on_main_loop([self, file = std::move(file), rest = std::move(rest)]() mutable {
            if (file) self->hand_over(*file, std::nullopt);
            else self->paste_from(std::move(rest));
          });
        }).detach();
      },
      new Job{this, std::move(choices)});
}

}  // namespace tavrilon::gtk
