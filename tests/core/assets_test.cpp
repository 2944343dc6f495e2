/*
 * Checks how interface requests are answered from brotli-compressed assets, how a body's content
 * type is chosen and how percent escapes are decoded. The fixture compresses four small files,
 * describes them as asset records pointing into its own buffers and builds a table from those
 * records. Its request test passes whole URLs to serve_content and compares status, body, type and
 * headers, while the failure test builds tables of its own. The type and decoding tests call their
 * functions directly, without the fixture.
 */
#include "core/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/os/os.hpp"

namespace tavrilon {
namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
  // The 16 spare bytes keep the buffer usable even for a bound of 0, which the encoder gives when
  // the input is too large for it to state one.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written, which
  // the resize below depends on.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

const std::string kDocument = "<!doctype html><html lang=\"zh-CN\"><div id=\"root\"></div></html>";
const std::string kScript = "console.log('interface');";
const std::string kStyle = "html{height:100%}";
// The eight signature bytes and a chunk name: enough to be recognised as PNG, though not a
// decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";

class ContentHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, text] : files_) compressed_[key] = brotli(text);
    // Map order makes the list sorted by path: the .css file, the .js file, /frame.dat, then
    // /index.html. The records borrow their bytes from compressed_, so its vectors must stay alive
    // and unchanged while the records are used.
    for (const auto& [key, bytes] : compressed_)
      assets_.push_back({key, bytes.data(), bytes.size(), 0});
    table_ = AssetTable(assets_);
  }

  std::map<std::string, std::string> files_{{"/index.html", kDocument},
                                            {"/assets/index-AbCd12_-.js", kScript},
                                            {"/assets/index-AbCd12_-.css", kStyle},
                                            {"/frame.dat", kPng}};
  std::map<std::string, std::vector<std::uint8_t>> compressed_;
  std::vector<Asset> assets_;
  AssetTable table_;
};

TEST_F(ContentHandler, AnswersEveryRequestFromTheTable) {
  struct Case {
    std::string path;  // appended to the content origin
    std::string body;
    std::string type;
  };
  // The type follows the requested path even when the document stands in for a missing file, so
  // the missed .js path below yields HTML typed text/javascript. Lookup cuts the path at the first
  // "?" or "#", decodes escapes, and ignores empty and "." segments.
  const std::vector<Case> cases = {
      {"", kDocument, "text/html"},
      {"/", kDocument, "text/html"},
      {"/index.html", kDocument, "text/html"},
      {"/index", kDocument, "text/html"},
      {"/gallery", kDocument, "text/html"},
      {"/assets/index-AbCd12_-.js?v=2#x", kScript, "text/javascript"},
      {"/assets/index-AbCd12_-.js#x?y", kScript, "text/javascript"},
      {"/assets/index%2DAbCd12_-.css", kStyle, "text/css"},
      {"/assets/index-AbCd12_-.css/", kStyle, "text/css"},
      {"//assets/./index-AbCd12_-.css", kStyle, "text/css"},
      // ".." is never resolved: it can only miss, and the document answers.
      {"/x/../assets/index-AbCd12_-.js", kDocument, "text/javascript"},
      {"/../index.html", kDocument, "text/html"},
      // A backslash separates segments only on Windows; elsewhere it is part
      // of the segment and the lookup misses.
      {"/assets\\index-AbCd12_-.js", os::platform().backslash_separates ? kScript : kDocument,
       "text/javascript"},
      {"/report.xyz", kDocument, "text/html"},
      {"/%FF%FE", kDocument, "text/html"},
      // Binary content is typed by its signature before the extension.
      {"/frame.dat", kPng, "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serve_content(table_, std::string(embedded_origin()) + c.path);
    // An assertion rather than an expectation, because the lines below read the result.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), c.body);
    EXPECT_EQ(r->content_type, c.type);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", c.type}, {"Access-Control-Allow-Origin", std::string(embedded_origin())}};
    EXPECT_EQ(r->headers, headers);  // and no Content-Security-Policy
  }
}

TEST_F(ContentHandler, FailsOnlyWithoutADocument) {
  // From here the fixture's records point at freed bytes, so this test must use only the tables it
  // builds itself.
  compressed_.clear();
  const std::vector<std::uint8_t> broken = {1, 2, 3};
  const std::vector<Asset> only_script = {{"/app.js", broken.data(), broken.size(), 0}};
  EXPECT_FALSE(serve_content(AssetTable(only_script), "tavrilon://localhost/app.html").ok());
  // Here the document exists but cannot be decompressed, which must be an error and not a 200 with
  // an empty body.
  const std::vector<Asset> corrupt = {{"/index.html", broken.data(), broken.size(), 0}};
  EXPECT_FALSE(serve_content(AssetTable(corrupt), "tavrilon://localhost/").ok());
}

TEST(ContentType, ExtensionTableAndSniffing) {
  const std::vector<std::uint8_t> text = {'h', 'i'};
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  // Only the last extension counts, so a.b.json is JSON. Matching is case-sensitive: a.JS is
  // treated like an unknown extension and gets text/html.
  const std::vector<std::pair<std::string, std::string>> by_extension = {
      {"a.html", "text/html"},       {"a.mjs", "text/javascript"},
      {"a.styl", "text/css"},        {"a.jsonld", "application/ld+json"},
      {"a.csv", "text/csv"},         {"a.ico", "image/vnd.microsoft.icon"},
      {"a.mp4", "video/mp4"},        {"a.bin", "application/octet-stream"},
      {"a.txt", "text/plain"},       {"a.b.json", "application/json"},
      {"noextension", "text/html"},  {"a.JS", "text/html"},
  };
  for (const auto& [path, type] : by_extension) EXPECT_EQ(content_type_for(path, text), type) << path;
  EXPECT_EQ(content_type_for("a.txt", gif), "image/gif");
  EXPECT_EQ(content_type_for("a.svg", gif), "image/svg+xml");  // svg is never sniffed
}

TEST(PercentDecode, ReplacesInvalidUtf8) {
  // Malformed escapes stay as written. Otherwise each longest valid start of a sequence becomes
  // one U+FFFD: E4 BA could still begin a character and gives one, while C0 can begin none, so C0
  // AF gives two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%E4%BA%91", "云"},
      {"a%2Db", "a-b"},
      {"%zz%4", "%zz%4"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E4%BA", "\xEF\xBF\xBD"},            // truncated sequence: one replacement
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

}  // namespace
}  // namespace tavrilon
