/*
 * Unpacks a ZIP archive held in memory into a folder and picks the Windows installer out of such a
 * folder. Extraction takes the entries in archive order: each name is checked before anything is
 * created for it, directories and files are written at once, and symbolic links are collected and
 * made after the loop. The first failure ends the extraction and leaves in place what was already
 * written, so the caller decides what becomes of the folder.
 */
#include "core/updater/archive.hpp"

#include <zip.h>

#include <memory>
#include <string>
#include <vector>

#include "core/os/os.hpp"

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

// A relative path that stays inside the folder: no root, no "..", no
// backslash (read as a separator by Windows tools), and no drive ("C:x" on
// Windows is relative to that drive, not to the folder).
bool inside(const std::string& name) {
  // The empty case comes first because `name[0]` here and `name.back()` in `extract_zip` need at
  // least one character.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  const fs::path path = os::path_from_utf8(name);
  if (path.has_root_name() || path.has_root_directory()) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

// A link target, relative to the link's own folder, that stays inside.
bool link_inside(const std::string& entry, const std::string& target) {
  // Walks the link's folder joined with its target and counts the depth. For the entry `a/b/link`,
  // the target `../../c` goes 2, 1, 0, 1 and passes; `../../../c` reaches -1 and is refused, even
  // if later parts would lead back in.
  if (target.empty() || target[0] == '/') return false;
  int depth = 0;
  const fs::path path = os::path_from_utf8(entry).parent_path() / os::path_from_utf8(target);
  if (path.has_root_name()) return false;
  for (const auto& part : path) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

Error zip_failure(zip_t* zip) { return Error{zip_strerror(zip)}; }

// The Unix file type in an entry's attributes says "symbolic link"; the bits
// are the same whatever system reads the archive.
bool unix_link(zip_uint8_t opsys, zip_uint32_t attributes) {
  // The upper 16 bits of the attributes hold the Unix mode, whose type bits are compared in octal.
  constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kLink;
}

}  // namespace

Status extract_zip(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 means that libzip does not free the buffer; `bytes` must stay valid until the archive is
  // closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    Error e{zip_error_strerror(&error)};
    zip_error_fini(&error);
    return e;
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip) {
    Error e{zip_error_strerror(&error)};
    // The archive takes over the source only when opening succeeds, so on failure it is still ours
    // to free.
    zip_source_free(source);
    zip_error_fini(&error);
    return e;
  }
  // Closes the archive without writing on every return below.
  std::unique_ptr<zip_t, decltype(&zip_discard)> owner(zip, zip_discard);
  // Made during the loop, a link could redirect a later entry whose path runs through it.
  std::vector<std::pair<std::string, std::string>> links;  // made last
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) return zip_failure(zip);
    const std::string name = st.name;
    if (!inside(name)) return Error{"the archive entry `" + name + "` leads outside the extraction folder"};
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    const fs::path out = folder / os::path_from_utf8(name);
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(out, ec);
      if (ec) return Error{os::path_to_utf8(out) + ": " + ec.message()};
      continue;
    }
    // An archive need not list its directories, so a file's parents are created here.
    fs::create_directories(out.parent_path(), ec);
    if (ec) return Error{os::path_to_utf8(out.parent_path()) + ": " + ec.message()};
    zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!entry) return zip_failure(zip);
    std::string content;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(entry, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    const bool read_ok = n == 0;
    // Taken before `zip_fclose`, which frees the handle that holds the error.
    Error read_error{zip_file_strerror(entry)};
    zip_fclose(entry);
    if (!read_ok) return read_error;
    // The content of a link entry is its target path.
    if (unix_link(opsys, attributes)) {
      if (!link_inside(name, content))
        return Error{"the archive link `" + name + "` points outside the extraction folder"};
      links.emplace_back(name, content);
      continue;
    }
    // Never through a link, never over a file.
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
    if (auto s = os::write_new_file(out, {data, content.size()}); !s) return s;
  }
  for (const auto& [name, target] : links)
    if (auto s = os::make_link(folder / os::path_from_utf8(name), target); !s) return s;
  return {};
}

Result<fs::path> find_windows_installer(const fs::path& folder) {
  std::error_code ec;
  // If the folder cannot be opened the iterator starts at its end, so the loop is skipped and `ec`
  // is reported below.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto ext = entry.path().extension();
    if (ext == ".exe" || ext == ".msi") return entry.path();
  }
  if (ec) return Error{os::path_to_utf8(folder) + ": " + ec.message()};
  return Error{"binary for the current target not found in the archive"};
}

}  // namespace tavrilon::updater
