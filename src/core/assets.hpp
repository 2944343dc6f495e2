#pragma once
// The interface files compiled into the executable and the handler that turns
// a request of the web view into a response.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/origin.hpp"
#include "core/result.hpp"

namespace tavrilon {

struct Asset {
  std::string_view key;            // "/index.html", "/assets/index-xxxxxxxx.js"
  const std::uint8_t* compressed;  // one Brotli stream
  std::size_t compressed_size;
  std::size_t original_size;  // a hint for the output buffer
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  const Asset* find(std::string_view key) const;
  std::span<const Asset> entries() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

struct ContentResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::vector<std::uint8_t> body;
};

// Answers one request for `url` (an absolute URL of the content origin).
// Every request gets an answer as long as the table has "/index.html".
Result<ContentResponse> serve_content(const AssetTable& table, std::string_view url);

// The pieces of serve_content, exposed for tests and the build tool.
std::string percent_decode_lossy(std::string_view text);
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> body);
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                    std::size_t size_hint);

}  // namespace tavrilon
