/*
 * Answers a request for an interface page from a table of Brotli-compressed assets held in memory.
 * serve_content cuts the URL down to its path, decodes it, rebuilds it as a table key and tries
 * that key, then two variants of it, then the index document. The match is decompressed before its
 * content type is chosen, because the type comes from the leading bytes first and from the
 * extension second. No state is kept between requests, so each one decompresses its asset again.
 */
#include "core/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/os/os.hpp"

namespace tavrilon {
namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit, which callers must test before
// combining two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `s`, or the length of its
// longest valid prefix (at least 1) negated when it is ill-formed.
int utf8_sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need;
  // Bounds for the second byte only; later bytes take the full 0x80 to 0xBF. The narrowed cases
  // refuse overlong forms (after E0 and F0) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  // On a bad or absent byte, i is the count of good bytes before it. For E2 82 41 the loop stops
  // at i = 2 and returns -2, so the caller skips two bytes and reads 41 as a fresh "A".
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return -i;
  }
  return need + 1;
}

// Without a dot the whole path comes back, which matches no table row unless the path itself is a
// listed word such as "css".
std::string_view extension_of(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

std::string_view type_by_extension(std::string_view ext) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array<Row, 15> kTable{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"txt", "text/plain"},
  }};
  if (ext == "bin") return "application/octet-stream";
  for (const auto& row : kTable)
    if (row.ext == ext) return row.type;
  // Unknown extensions, and paths with none, count as HTML, so a page asked for as "about" still
  // displays.
  return "text/html";
}

// The size test comes first, so a body shorter than the signature is a mismatch and memcmp stays
// within it.
bool starts_with(std::span<const std::uint8_t> body, std::size_t offset, std::string_view magic) {
  return body.size() >= offset + magic.size() &&
         std::memcmp(body.data() + offset, magic.data(), magic.size()) == 0;
}

// Well-known binary signatures. Text formats are deliberately absent: a
// text body is typed by its extension.
std::string_view sniff(std::span<const std::uint8_t> body) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full literal length; signatures below that contain zero bytes would be
  // cut short as plain C strings.
  if (starts_with(body, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(body, 0, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with(body, 0, "GIF87a"sv) || starts_with(body, 0, "GIF89a"sv)) return "image/gif";
  if (starts_with(body, 0, "RIFF"sv) && starts_with(body, 8, "WEBP"sv)) return "image/webp";
  if (starts_with(body, 0, "RIFF"sv) && starts_with(body, 8, "WAVE"sv)) return "audio/wav";
  // Two letters could easily begin a text body, so the 14 bytes of a bitmap file header are
  // required as well.
  if (starts_with(body, 0, "BM"sv) && body.size() >= 14) return "image/bmp";
  if (starts_with(body, 0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  // The first four bytes hold the size of the box and vary, so the match starts at offset 4.
  if (starts_with(body, 4, "ftyp"sv)) return "video/mp4";
  if (starts_with(body, 0, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
  if (starts_with(body, 0, "OggS"sv)) return "audio/ogg";
  if (starts_with(body, 0, "ID3"sv)) return "audio/mpeg";
  if (starts_with(body, 0, "%PDF-"sv)) return "application/pdf";
  if (starts_with(body, 0, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(body, 0, "\x1f\x8b"sv)) return "application/gzip";
  if (starts_with(body, 0, "\x00\x61\x73\x6d"sv)) return "application/wasm";
  if (starts_with(body, 0, "wOFF"sv)) return "font/woff";
  if (starts_with(body, 0, "wOF2"sv)) return "font/woff2";
  return {};
}

}  // namespace

// Linear search on the exact key; the result points into the span given to the table and lives as
// long as that array.
const Asset* AssetTable::find(std::string_view key) const {
  for (const auto& asset : assets_)
    if (asset.key == key) return &asset;
  return nullptr;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present: "%4" at the end of the text, or "%zz", is copied through
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Validation needs its own pass because one character may span several escapes: "%E2%82%AC" is
  // three bytes that are only valid together.
  std::string out;
  out.reserve(bytes.size());
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const int n = utf8_sequence(rest);
    if (n > 0) {
      out.append(rest.substr(0, static_cast<std::size_t>(n)));
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else {
      // U+FFFD stands in for each ill-formed prefix; n is at least 1 in size, so the loop always
      // advances.
      out.append("\xEF\xBF\xBD");
      rest.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> body) {
  const auto ext = extension_of(path);
  // SVG is text and goes by its extension alone; for other paths a recognised signature outranks
  // the extension.
  if (ext != "svg") {
    if (const auto sniffed = sniff(body); !sniffed.empty()) return std::string(sniffed);
  }
  return std::string(type_by_extension(ext));
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                    std::size_t size_hint) {
  // The floor of 1024 keeps the buffer non-empty when the hint is 0, as doubling zero would never
  // grow it.
  std::vector<std::uint8_t> out(std::max<std::size_t>(size_hint, 1024));
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Error{"out of memory"};
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::size_t produced = 0;
  BrotliDecoderResult r;
  for (;;) {
    // Output pointers are recomputed on each turn because resize may move the buffer, while
    // avail_in and next_in carry on from where the decoder stopped.
    std::size_t avail_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // A truncated stream ends the loop asking for more input, and so fails here just like a damaged
  // one.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return Error{"corrupt embedded asset"};
  out.resize(produced);
  return out;
}

Result<ContentResponse> serve_content(const AssetTable& table, std::string_view url) {
  // Query and fragment play no part.
  url = url.substr(0, std::min(url.find('?'), url.find('#')));

  std::string_view path = url.substr(origin_of(url).size());
  if (path.ends_with('/')) path.remove_suffix(1);

  std::string requested = percent_decode_lossy(path);
  if (requested.empty())
    requested = "index.html";
  else if (requested.front() == '/')
    requested.erase(0, 1);

  // Empty and "." segments vanish; ".." stays literal, so it can only ever
  // miss in the table.
  std::string key;
  // Splits after decoding, so "%2F" separates segments too. "a//./b" becomes "/a/b"; the extra
  // turn at i == size() closes the last segment.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= requested.size(); ++i) {
    const bool at_end = i == requested.size();
    if (!at_end && requested[i] != '/' && !(os::platform().backslash_separates && requested[i] == '\\')) continue;
    const std::string_view segment(requested.data() + start, i - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = i + 1;
  }

  // For "/docs" this tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html", so
  // an unknown path gets the main document, not an error.
  const Asset* asset = table.find(key);
  if (!asset) asset = table.find(key + ".html");
  if (!asset) asset = table.find(key + "/index.html");
  if (!asset) asset = table.find("/index.html");
  if (!asset) return Error{"the interface document is missing from the build"};

  auto body = brotli_decompress({asset->compressed, asset->compressed_size}, asset->original_size);
  if (!body) return Error{body.error()};

  ContentResponse response;
  response.body = std::move(body.value());
  // The type follows the requested path, not the key that matched.
  response.content_type = content_type_for(requested, response.body);
  response.headers = {{"Content-Type", response.content_type},
                      {"Access-Control-Allow-Origin", std::string(embedded_origin())}};
  return response;
}

}  // namespace tavrilon
