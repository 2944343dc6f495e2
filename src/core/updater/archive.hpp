#pragma once
// Installers that come packed in a ZIP archive.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.hpp"

namespace tavrilon::updater {

// Extracts the whole archive into `folder` (which must exist). An entry whose
// name leads outside the folder, or a link that points outside it, fails the
// extraction.
Status extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// The first entry of `folder`, in the order the system lists it, whose
// extension is exactly "exe" or "msi".
Result<std::filesystem::path> find_windows_installer(const std::filesystem::path& folder);

}  // namespace tavrilon::updater
