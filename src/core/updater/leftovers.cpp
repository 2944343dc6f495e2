/*
 * Finds and removes the folders that installs leave in the temporary directory. A folder qualifies
 * by its name and by os::is_own_folder(), and both removal functions start from that same list.
 * One spares folders that running arguments still point into, the other those in a list taken
 * earlier.
 */
#include "core/updater/leftovers.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/os/os.hpp"

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

// Goes through UTF-8 so that the name compares with the UTF-8 product name on each platform.
std::string file_name(const fs::path& path) {
  const auto name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

bool is_installer_folder_name(std::string_view name, const std::string& product) {
  constexpr std::string_view kMiddle = "-updater-";
  constexpr std::size_t kSuffix = 6;
  // The minimum leaves room for one version character: 20 for the product "app". It keeps the
  // offsets below from wrapping and refuses "app-updater-abc123", where one hyphen would serve
  // twice.
  if (!name.starts_with(product + "-") || name.size() < product.size() + 1 + 1 + kMiddle.size() + kSuffix)
    return false;
  const auto suffix = name.substr(name.size() - kSuffix);
  if (!std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return std::isalnum(c); })) return false;
  return name.substr(name.size() - kSuffix - kMiddle.size(), kMiddle.size()) == kMiddle;
}

std::vector<fs::path> installer_folders(const fs::path& temp_dir, const std::string& product) {
  std::vector<fs::path> found;
  std::error_code ec;
  // If the directory cannot be opened, the iterator is at its end and the list stays empty.
  for (const auto& entry : fs::directory_iterator(temp_dir, ec)) {
    if (is_installer_folder_name(file_name(entry.path()), product) && os::is_own_folder(entry.path()))
      found.push_back(entry.path());
  }
  return found;
}

std::size_t remove_stale_installers(const fs::path& temp_dir, const std::string& product) {
  const auto candidates = installer_folders(temp_dir, product);
  if (candidates.empty()) return 0;
  const auto args = os::running_arguments();
  std::size_t removed = 0;
  for (const auto& folder : candidates) {
    const std::string inside = folder.string() + "/";
    // An installer started from its folder has a path below it among its arguments.
    if (std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(inside); }))
      continue;
    std::error_code ignored;
    // On failure remove_all() returns the largest value, which is also above 0, so the error code
    // must be checked too.
    if (fs::remove_all(folder, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

// `before` must come from installer_folders() with the same `temp_dir`, because whole paths are
// compared.
void discard_new_installer_folders(const fs::path& temp_dir, const std::string& product,
                                   const std::vector<fs::path>& before) {
  for (const auto& folder : installer_folders(temp_dir, product)) {
    if (std::find(before.begin(), before.end(), folder) != before.end()) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace tavrilon::updater
