#include "core/bridge/permissions.hpp"

namespace tavrilon {

Permissions default_permissions() {
  Permissions p;
  p.window = "main";
  p.granted = {
      // Application sets.
      "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_text",
      "plugin:shell|open",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
      "plugin:resources|close",
      // The session token's protection for web storage.
      "plugin:vault|protect",
      "plugin:vault|unprotect",
      // Read-only commands of the window shell's own sets. Only the
      // application's are implemented; the others answer "not found".
      "plugin:app|version",
      "plugin:app|name",
      "plugin:app|identifier",
      "plugin:window|title",
      "plugin:window|is_visible",
      "plugin:webview|get_all_webviews",
      "plugin:path|resolve_directory",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:image|size",
      "plugin:menu|items",
      // Granted, but the tray set is never registered.
      "plugin:tray|new",
      "plugin:tray|set_tooltip",
  };
  return p;
}

}  // namespace tavrilon
