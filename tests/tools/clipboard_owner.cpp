// clipboard_owner [--picture <file> <type>] [--files <path>...] [--text <text>]:
// another program's copy. It owns the clipboard and offers what it was given,
// as a browser's "copy image" (the picture's bytes, under its type) or a file
// manager's copy (a URI list and its own list of copied files) do, with the
// text for text fields. Prints "ready" once it owns the clipboard and keeps it
// until it is ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Offer {
  std::string picture, picture_type;
  std::vector<std::string> uris;
  std::string text;
};

enum Info : guint { kPicture, kUriList, kCopiedFiles, kText };

void give(GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
  const auto* offer = static_cast<Offer*>(p);
  std::string uris;
  for (const auto& u : offer->uris) uris += u + "\r\n";
  const auto set = [&](const std::string& bytes) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  };
  switch (info) {
    case kPicture: set(offer->picture); break;
    case kUriList: set(uris); break;
    case kCopiedFiles: {
      std::string list = "copy";
      for (const auto& u : offer->uris) list += "\n" + u;
      set(list);
      break;
    }
    case kText: gtk_selection_data_set_text(data, offer->text.c_str(), -1); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  static Offer offer;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--picture") && i + 2 < argc) {
      gchar* bytes = nullptr;
      gsize length = 0;
      if (!g_file_get_contents(argv[i + 1], &bytes, &length, nullptr)) return 2;
      offer.picture.assign(bytes, length);
      g_free(bytes);
      offer.picture_type = argv[i + 2];
      gtk_target_list_add(list, gdk_atom_intern(offer.picture_type.c_str(), FALSE), 0, kPicture);
      i += 2;
    } else if (!std::strcmp(argv[i], "--files")) {
      for (; i + 1 < argc && std::strncmp(argv[i + 1], "--", 2); ++i) {
        GFile* file = g_file_new_for_commandline_arg(argv[i + 1]);
        gchar* uri = g_file_get_uri(file);
        offer.uris.emplace_back(uri);
        g_free(uri);
        g_object_unref(file);
      }
      gtk_target_list_add(list, gdk_atom_intern("x-special/gnome-copied-files", FALSE), 0, kCopiedFiles);
      gtk_target_list_add_uri_targets(list, kUriList);
    } else if (!std::strcmp(argv[i], "--text") && i + 1 < argc) {
      offer.text = argv[++i];
      gtk_target_list_add_text_targets(list, kText);
    } else {
      std::fprintf(stderr, "usage: clipboard_owner [--picture <file> <type>] [--files <path>...] [--text <text>]\n");
      return 2;
    }
  }
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give, nullptr, &offer))
    return 2;
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
