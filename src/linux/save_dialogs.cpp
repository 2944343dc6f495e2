// Where saved works go: GTK's native file chooser (the desktop portal's
// dialog where there is one, GTK's own otherwise), and showing a saved file
// in the file manager.
#include "linux/gtk_platform.hpp"

namespace tavrilon::gtk {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

bool is_folder(const std::string& path) {
  return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// The folder a first save starts in: the user's videos, else downloads,
// else home.
std::string first_folder() {
  for (GUserDirectory dir : {G_USER_DIRECTORY_VIDEOS, G_USER_DIRECTORY_DOWNLOAD}) {
    const char* path = g_get_user_special_dir(dir);
    if (path && is_folder(path)) return path;
  }
  return g_get_home_dir();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A local path: the chooser offers local files only.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  (*done)(std::move(chosen));
  delete done;
  g_object_unref(dialog);
}

void show(GtkWidget* parent, GtkFileChooserAction action, const char* title, const char* accept,
          const std::string& start_folder, const std::string* name, Done done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent ? GTK_WINDOW(parent) : nullptr, action, accept, "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_current_folder(chooser, (is_folder(start_folder) ? start_folder : first_folder()).c_str());
  if (name) {
    // The dialog asks before it hands back a file that exists.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, name->c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::string error_text(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

void GtkPlatform::choose_save_path(const std::string& start_folder, const std::string& suggested_name,
                                   std::function<void(std::optional<std::string>)> done) {
  show(window_, GTK_FILE_CHOOSER_ACTION_SAVE, "保存到", "保存", start_folder, &suggested_name, std::move(done));
}

void GtkPlatform::choose_folder(const std::string& start_folder,
                                std::function<void(std::optional<std::string>)> done) {
  show(window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择保存作品的文件夹", "选择", start_folder, nullptr,
       std::move(done));
}

Status GtkPlatform::reveal_file(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  gchar* folder_uri = parent ? g_file_get_uri(parent) : nullptr;
  if (parent) g_object_unref(parent);
  g_object_unref(file);

  // The file manager's own interface selects the file in its folder.
  GError* error = nullptr;
  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  if (error) g_clear_error(&error);
  g_free(uri);
  if (shown) {
    g_free(folder_uri);
    return {};
  }
  // No file manager on the bus: its folder, in whatever opens folders.
  const bool opened = folder_uri && g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
  g_free(folder_uri);
  if (!opened) return Error{"无法打开所在文件夹: " + error_text(error, "没有能打开文件夹的程序")};
  return {};
}

}  // namespace tavrilon::gtk
