#pragma once
// The folder each account saved into last, kept by the host in its data
// folder. The page names an account only by an opaque key; the folders are
// ones the person chose in the system's dialogs.
#include <functional>
#include <mutex>
#include <string>

namespace tavrilon::save {

inline constexpr const char* kLastFoldersFile = "save-folders.json";
// Accounts remembered at most; the one used longest ago goes first.
inline constexpr std::size_t kRememberedAccounts = 32;

// An account key as the page may send one: 1 to 128 letters, digits, "-"
// and "_".
bool valid_account_key(const std::string& key);

class LastFolders {
 public:
  // `data_folder` gives the program's data folder when asked (empty: none,
  // nothing is remembered).
  explicit LastFolders(std::function<std::string()> data_folder) : data_folder_(std::move(data_folder)) {}
  // Empty when none is known.
  std::string get(const std::string& account);
  // Failures to write are not the save's: it only starts elsewhere next time.
  void remember(const std::string& account, const std::string& folder);

 private:
  std::function<std::string()> data_folder_;
  std::mutex mutex_;
};

}  // namespace tavrilon::save
