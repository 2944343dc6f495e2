#pragma once
// A work saved from the service into a folder the person chose: streamed
// into a temporary file beside its final place, checked, then moved there.
// A save that fails or is stopped leaves nothing behind.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/updater/http.hpp"

namespace tavrilon::save {

// What the person reads when a save did not happen.
inline constexpr const char* kStoppedText = "已取消保存";
inline constexpr const char* kClosingText = "程序正在关闭, 保存已取消";
inline constexpr const char* kNetworkText = "网络连接失败, 文件没有保存";
inline constexpr const char* kStalledText = "下载中断: 长时间没有收到数据, 文件没有保存";
inline constexpr const char* kDiskFullText = "磁盘空间不足, 文件没有保存";
inline constexpr const char* kDeniedText = "没有权限写入所选文件夹, 文件没有保存";
inline constexpr const char* kNoNameText = "所选文件夹中同名文件太多, 文件没有保存";
// Followed by the numbers.
inline constexpr const char* kSizeText = "下载的文件不完整";
inline constexpr const char* kStatusText = "服务器拒绝了下载";
inline constexpr const char* kWriteText = "无法写入文件";

struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // as the server announced it
};

struct SaveRequest {
  std::string url;  // http or https
  std::filesystem::path folder;
  // The file's name: n = 1 first; without `replace`, n = 2, 3, ... while
  // the folder has that name already.
  std::function<std::string(unsigned n)> name;
  // The person agreed to replace a file of that name (the save dialog's own
  // question); otherwise an existing file is never touched.
  bool replace = false;
  const std::atomic<bool>* stop = nullptr;
  // Flushed to the disk before it replaces a file, so a crash cannot leave
  // the person with neither the old file nor the new one. A new name needs
  // no flush: a crash there loses only the unfinished save.
  bool sync = true;
  std::string ca_file;  // tests
};

struct Saved {
  std::filesystem::path path;
  std::string name;
  std::uint64_t size = 0;
};

// Told when the answer begins and then at most every `kProgressEvery`, and
// once more when the body is complete.
using ProgressFn = std::function<void(const Progress&)>;
inline constexpr std::chrono::milliseconds kProgressEvery{200};

// Temporary files are named ".tavrilon-{random}.part".
inline constexpr std::string_view kTemporaryPrefix = ".tavrilon-";
inline constexpr std::string_view kTemporarySuffix = ".part";

Result<Saved> save_download(updater::HttpClient& http, const SaveRequest& request, const ProgressFn& progress);

}  // namespace tavrilon::save
