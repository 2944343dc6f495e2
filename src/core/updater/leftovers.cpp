#include "core/updater/leftovers.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

// The arguments of every process this user can see, for telling a folder
// that an installer still runs from. Empty where the system shows none.
std::vector<std::string> running_arguments() {
  std::vector<std::string> args;
#ifdef __linux__
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < cmdline.size();) {
      const auto end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
#endif
  return args;
}

// A real folder, never a link; on POSIX also one of this user's, as the
// temporary directory is shared.
bool own_folder(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
#else
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
#endif
}

std::string file_name(const fs::path& path) {
  const auto name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

bool is_installer_folder_name(std::string_view name, const std::string& product) {
  constexpr std::string_view kMiddle = "-updater-";
  constexpr std::size_t kSuffix = 6;
  if (!name.starts_with(product + "-") || name.size() < product.size() + 1 + 1 + kMiddle.size() + kSuffix)
    return false;
  const auto suffix = name.substr(name.size() - kSuffix);
  if (!std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return std::isalnum(c); })) return false;
  return name.substr(name.size() - kSuffix - kMiddle.size(), kMiddle.size()) == kMiddle;
}

std::vector<fs::path> installer_folders(const fs::path& temp_dir, const std::string& product) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp_dir, ec)) {
    if (is_installer_folder_name(file_name(entry.path()), product) && own_folder(entry.path()))
      found.push_back(entry.path());
  }
  return found;
}

std::size_t remove_stale_installers(const fs::path& temp_dir, const std::string& product) {
  const auto candidates = installer_folders(temp_dir, product);
  if (candidates.empty()) return 0;
  const auto args = running_arguments();
  std::size_t removed = 0;
  for (const auto& folder : candidates) {
    const std::string inside = folder.string() + "/";
    if (std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(inside); }))
      continue;
    std::error_code ignored;
    if (fs::remove_all(folder, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

void discard_new_installer_folders(const fs::path& temp_dir, const std::string& product,
                                   const std::vector<fs::path>& before) {
  for (const auto& folder : installer_folders(temp_dir, product)) {
    if (std::find(before.begin(), before.end(), folder) != before.end()) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace tavrilon::updater
