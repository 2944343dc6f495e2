// Desktop notifications: GNotification, sent through a GApplication of this
// process, and what a click on one does.
#include <cstdlib>

#include "linux/gtk_platform.hpp"

namespace tavrilon::gtk {
namespace {

constexpr const char* kOpenAction = "open-notification";
constexpr std::size_t kKeptClicks = 32;

// The freedesktop service reports a click to the process that sent the
// notification, which is what a second instance or a build without a desktop
// file needs; the other backends would start the application by its bus name
// instead. Set before any thread runs, and only where the user chose none.
const bool kBackendChosen = [] {
  setenv("GNOTIFICATION_BACKEND", "freedesktop", 0);
  return true;
}();

struct Pending {
  GtkPlatform* platform;
  DesktopNotification notification;
  std::function<void()> on_click;
  std::function<void(bool)> done;
};

bool has_capability(GVariant* reply, const char* name) {
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  bool found = false;
  const gchar* cap;
  while (g_variant_iter_next(caps, "&s", &cap)) found = found || g_strcmp0(cap, name) == 0;
  g_variant_iter_free(caps);
  return found;
}

std::string escaped(const std::string& text) {
  gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(e);
  g_free(e);
  return out;
}

}  // namespace

GApplication* GtkPlatform::notification_sender() {
  if (notifier_) return notifier_.get();
  // The data folder is named after the application's identifier.
  gchar* id = g_path_get_basename(data_dir_.c_str());
  const bool valid = !data_dir_.empty() && g_application_id_is_valid(id);
  // Other instances may run at the same time: none owns the name.
  if (valid) notifier_.reset(g_application_new(id, G_APPLICATION_NON_UNIQUE));
  g_free(id);
  if (!notifier_) return nullptr;

  GSimpleAction* open = g_simple_action_new(kOpenAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* tag, gpointer self) {
                     static_cast<GtkPlatform*>(self)->notification_clicked(g_variant_get_string(tag, nullptr));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(notifier_.get()), G_ACTION(open));
  g_object_unref(open);
  GError* error = nullptr;
  if (!g_application_register(notifier_.get(), nullptr, &error)) {
    g_clear_error(&error);
    notifier_.reset();
  }
  return notifier_.get();
}

void GtkPlatform::notify(const DesktopNotification& notification, std::function<void()> on_click,
                         std::function<void(bool)> done) {
  (void)kBackendChosen;
  GApplication* app = notification_sender();
  GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr;
  if (!bus) return done(false);  // no session bus: no desktop to tell

  // Asking the service what it can do also finds out whether there is one
  // (and starts it where the bus starts services on demand). Without one the
  // notification is simply not shown.
  auto* pending = new Pending{this, notification, std::move(on_click), std::move(done)};
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return p->done(false);
        const bool markup = has_capability(reply, "body-markup");
        g_variant_unref(reply);
        p->platform->send_notification(p->notification, markup, std::move(p->on_click));
        p->done(true);
      },
      pending);
}

void GtkPlatform::send_notification(const DesktopNotification& n, bool markup, std::function<void()> on_click) {
  if (!notifier_) return;
  GNotification* notification = g_notification_new(n.title.c_str());
  // The text is the page's: where the service reads markup, it stays text.
  const std::string body = markup ? escaped(n.body) : n.body;
  if (!body.empty()) g_notification_set_body(notification, body.c_str());
  g_notification_set_default_action_and_target_value(notification, (std::string("app.") + kOpenAction).c_str(),
                                                     g_variant_new_string(n.tag.c_str()));
  g_application_send_notification(notifier_.get(), n.tag.c_str(), notification);
  g_object_unref(notification);

  // A newer notification of the same tag drops the former one's click.
  clicks_.erase(n.tag);
  if (clicks_.size() >= kKeptClicks) clicks_.erase(clicks_.begin());
  if (on_click) clicks_.emplace(n.tag, std::move(on_click));
}

void GtkPlatform::notification_clicked(const std::string& tag) {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
  auto it = clicks_.find(tag);
  if (it == clicks_.end()) return;
  auto click = std::move(it->second);
  clicks_.erase(it);
  click();
}

}  // namespace tavrilon::gtk
