#include "core/updater/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

// A relative path that stays inside the folder: no root, no "..", no
// backslash (read as a separator by Windows tools).
bool inside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

// A link target, relative to the link's own folder, that stays inside.
bool link_inside(const std::string& entry, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  int depth = 0;
  for (const auto& part : fs::path(entry).parent_path() / target) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

Error zip_failure(zip_t* zip) { return Error{zip_strerror(zip)}; }

}  // namespace

Status extract_zip(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    Error e{zip_error_strerror(&error)};
    zip_error_fini(&error);
    return e;
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip) {
    Error e{zip_error_strerror(&error)};
    zip_source_free(source);
    zip_error_fini(&error);
    return e;
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> owner(zip, zip_discard);
  std::vector<std::pair<std::string, std::string>> links;  // made last
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) return zip_failure(zip);
    const std::string name = st.name;
    if (!inside(name)) return Error{"the archive entry `" + name + "` leads outside the extraction folder"};
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &os, &attributes);
    const mode_t mode = os == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    const fs::path out = folder / name;
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(out, ec);
      if (ec) return Error{out.string() + ": " + ec.message()};
      continue;
    }
    fs::create_directories(out.parent_path(), ec);
    if (ec) return Error{out.parent_path().string() + ": " + ec.message()};
    zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!entry) return zip_failure(zip);
    std::string content;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(entry, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    const bool read_ok = n == 0;
    Error read_error{zip_file_strerror(entry)};
    zip_fclose(entry);
    if (!read_ok) return read_error;
    if (S_ISLNK(mode)) {
      if (!link_inside(name, content))
        return Error{"the archive link `" + name + "` points outside the extraction folder"};
      links.emplace_back(name, content);
      continue;
    }
    // O_NOFOLLOW and O_EXCL: never write through a link or over a file.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error{out.string() + ": " + std::strerror(errno)};
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const int saved = errno;
    close(fd);
    if (!written) return Error{out.string() + ": " + std::strerror(saved)};
  }
  for (const auto& [name, target] : links)
    if (symlink(target.c_str(), (folder / name).c_str()) != 0)
      return Error{(folder / name).string() + ": " + std::strerror(errno)};
  return {};
}

Result<fs::path> find_windows_installer(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto ext = entry.path().extension();
    if (ext == ".exe" || ext == ".msi") return entry.path();
  }
  if (ec) return Error{folder.string() + ": " + ec.message()};
  return Error{"binary for the current target not found in the archive"};
}

}  // namespace tavrilon::updater
