/*
 * Keeps a most-recent-first list of account keys and folders in one JSON file, with no copy in
 * memory between calls. `get` scans the list as read from disk; `remember` reads it, moves the
 * account to the front, trims the tail and replaces the file whole. Both hold the lock across
 * their file work, so two calls on one object cannot interleave a read with a write.
 */
#include "core/save/last_folders.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/os/os.hpp"

namespace tavrilon::save {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;  // most recent first

constexpr std::size_t kMaxFileBytes = 256 * 1024;

fs::path file_in(const std::string& data_folder) {
  return os::path_from_utf8(data_folder) / kLastFoldersFile;
}

// A missing, foreign or damaged file counts as an empty one.
Entries read(const fs::path& path) {
  Entries entries;
  auto file = os::read_private_file(path, kMaxFileBytes);
  if (!file || file->state != os::PrivateFile::State::Read) return entries;
  const auto doc = nlohmann::json::parse(file->bytes.begin(), file->bytes.end(), nullptr, false);
  // Parsing without exceptions yields a discarded value on bad JSON, which is no object, so the
  // tests must run in this order before `folders` is indexed.
  if (!doc.is_object() || !doc.contains("folders") || !doc["folders"].is_array()) return entries;
  for (const auto& row : doc["folders"]) {
    // One malformed row is skipped alone; the rows around it still count.
    if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_string()) continue;
    if (!valid_account_key(row[0].get<std::string>())) continue;
    entries.emplace_back(row[0].get<std::string>(), row[1].get<std::string>());
  }
  return entries;
}

}  // namespace

bool valid_account_key(const std::string& key) {
  return !key.empty() && key.size() <= 128 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string LastFolders::get(const std::string& account) {
  const std::string data = data_folder_();
  if (data.empty() || !valid_account_key(account)) return {};
  std::lock_guard lock(mutex_);
  for (const auto& [key, folder] : read(file_in(data)))
    if (key == account) return folder;
  return {};
}

void LastFolders::remember(const std::string& account, const std::string& folder) {
  const std::string data = data_folder_();
  // An empty folder is not stored, because `get` uses the empty string for "none known".
  if (data.empty() || !valid_account_key(account) || folder.empty()) return;
  std::lock_guard lock(mutex_);
  const fs::path path = file_in(data);
  Entries entries = read(path);
  // With a, b, c stored, remembering c gives c, a, b; a 33rd account pushes out the last row.
  std::erase_if(entries, [&](const auto& e) { return e.first == account; });
  entries.insert(entries.begin(), {account, folder});
  if (entries.size() > kRememberedAccounts) entries.resize(kRememberedAccounts);
  nlohmann::json doc = {{"folders", nlohmann::json::array()}};
  for (const auto& [key, value] : entries) doc["folders"].push_back({key, value});
  // A folder name that is not UTF-8 is kept damaged rather than failing the save.
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)os::replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tavrilon::save
