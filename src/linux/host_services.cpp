// What the core's commands ask of the system: the clipboard and opening
// addresses.
#include "linux/gtk_platform.hpp"

namespace tavrilon::gtk {

void GtkPlatform::read_clipboard(std::function<void(Result<std::string>)> done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  auto* job = new std::function<void(Result<std::string>)>(std::move(done));
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* job = static_cast<std::function<void(Result<std::string>)>*>(data);
        if (text) (*job)(std::string(text));
        else (*job)(Error{"The clipboard contents were not available or were not text"});
        delete job;
      },
      job);
}

Status GtkPlatform::write_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Keep the text available after the host ends, where a clipboard manager runs.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

Status GtkPlatform::open_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "the address could not be opened";
    if (error) g_error_free(error);
    return Error{std::move(text)};
  }
  return {};
}

Status GtkPlatform::open_with(const std::string& program, const std::string& uri) {
  // No shell: the program gets the address as its one argument.
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(uri.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "the program could not be started";
    if (error) g_error_free(error);
    return Error{std::move(text)};
  }
  return {};
}

}  // namespace tavrilon::gtk
