#include "core/save/file_name.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tavrilon::save {
namespace {

std::size_t utf16_units(const std::string& utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;   // a continuation byte
    units += (c & 0xF8) == 0xF0 ? 2 : 1;  // four bytes: a surrogate pair
  }
  return units;
}

// Every byte sequence is whole UTF-8.
bool whole_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SaveFileName, MadeFromTheSellingPointAndTheDay) {
  struct Case {
    std::string selling_point;
    std::string ext;
    unsigned n;
    std::string want;
  };
  const Case cases[] = {
      {"夏季防晒霜", ".mp4", 1, "夏季防晒霜_2026-12-17.mp4"},
      {"夏季防晒霜", ".mp4", 2, "夏季防晒霜_2026-12-17 (2).mp4"},
      {"清爽不油腻🌞💦", ".mp4", 1, "清爽不油腻🌞💦_2026-12-17.mp4"},
      {"家庭装👨‍👩‍👧", ".png", 1, "家庭装👨‍👩‍👧_2026-12-17.png"},
      // Separators of either system and the other refused characters.
      {"50ml/瓶\\装", ".mp4", 1, "50ml_瓶_装_2026-12-17.mp4"},
      {"a<b>c:d\"e|f?g*h", ".mp4", 1, "a_b_c_d_e_f_g_h_2026-12-17.mp4"},
      {"../../etc/passwd", ".mp4", 1, "_.._etc_passwd_2026-12-17.mp4"},
      {"..", ".mp4", 1, "作品_2026-12-17.mp4"},
      {"C:\\Windows\\x", ".mp4", 1, "C__Windows_x_2026-12-17.mp4"},
      // Control characters, a direction override and broken UTF-8.
      {"第一行\n第二行\t完", ".mp4", 1, "第一行_第二行_完_2026-12-17.mp4"},
      {"abc\xE2\x80\xAE" "4pm.exe", ".mp4", 1, "abc_4pm.exe_2026-12-17.mp4"},
      {"bad\xFF\xC3(", ".mp4", 1, "bad__(_2026-12-17.mp4"},
      {"\xED\xA0\x80x", ".mp4", 1, "___x_2026-12-17.mp4"},  // an encoded surrogate
      // Blanks and dots at either end.
      {"  .hidden. . ", ".mp4", 1, "hidden_2026-12-17.mp4"},
      {"", ".mp4", 1, "作品_2026-12-17.mp4"},
      {"   ", ".png", 1, "作品_2026-12-17.png"},
      {" . ", ".mp4", 3, "作品_2026-12-17 (3).mp4"},
      // Names Windows keeps for devices, also before an extension.
      {"CON", ".mp4", 1, "CON_2026-12-17.mp4"},
      {"con.txt", ".mp4", 1, "_con.txt_2026-12-17.mp4"},
      {"NUL .x", ".mp4", 1, "_NUL .x_2026-12-17.mp4"},
      {"Com1.a", ".png", 1, "_Com1.a_2026-12-17.png"},
      {"LPT9.", ".mp4", 1, "LPT9_2026-12-17.mp4"},
      {"lpt¹.b", ".mp4", 1, "_lpt¹.b_2026-12-17.mp4"},
      {"COM10.a", ".mp4", 1, "COM10.a_2026-12-17.mp4"},
      {"CONSOLE.a", ".mp4", 1, "CONSOLE.a_2026-12-17.mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_name(c.selling_point, "2026-12-17", c.ext, c.n), c.want) << c.selling_point;
}

TEST(SaveFileName, FitsBothSystemsLimitsWithoutSplittingACharacter) {
  struct Case {
    std::string selling_point;
    unsigned n;
  };
  const Case cases[] = {
      {repeat("a", 300), 1},         // one byte, one unit each
      {repeat("防", 200), 1},        // three bytes, one unit: bytes run out first
      {repeat("😀", 200), 1},        // four bytes, two units
      {repeat("防", 200), 9999},     // the number's room comes off the selling point
      {"a" + repeat("😀", 100), 1},  // the cut falls inside an emoji's bytes
      {repeat("ab", 118) + "   ...." + repeat("c", 40), 1},  // a cut that leaves blanks and dots at the end
  };
  for (const auto& c : cases) {
    const std::string name = file_name(c.selling_point, "2026-12-17", ".mp4", c.n);
    const std::string tail = c.n > 1 ? "_2026-12-17 (" + std::to_string(c.n) + ").mp4" : "_2026-12-17.mp4";
    EXPECT_LE(name.size(), kMaxNameBytes) << c.selling_point;
    EXPECT_LE(utf16_units(name), kMaxNameUnits) << c.selling_point;
    EXPECT_TRUE(whole_utf8(name)) << name;
    ASSERT_TRUE(name.ends_with(tail)) << name;
    const std::string stem = name.substr(0, name.size() - tail.size());
    EXPECT_TRUE(c.selling_point.starts_with(stem)) << name;
    EXPECT_FALSE(stem.ends_with(" ") || stem.ends_with(".")) << name;
    // Cut no further than the next character would need.
    const std::size_t next = c.selling_point.size() > stem.size() ? 1 : 0;
    EXPECT_GT(name.size() + 4 * next, kMaxNameBytes - 8) << name;
  }
  // Exactly at the limit stays whole: 240 bytes of selling point and 15 of tail.
  EXPECT_EQ(file_name(repeat("a", 240), "2026-12-17", ".mp4").size(), 255u);
  EXPECT_EQ(file_name(repeat("a", 241), "2026-12-17", ".mp4").size(), 255u);
  // 😀 is 4 bytes and 2 units: 60 of them are 240 bytes, 120 units.
  EXPECT_EQ(file_name(repeat("😀", 60), "2026-12-17", ".mp4"), repeat("😀", 60) + "_2026-12-17.mp4");
  EXPECT_EQ(file_name(repeat("😀", 61), "2026-12-17", ".mp4"), repeat("😀", 60) + "_2026-12-17.mp4");
}

TEST(SaveFileName, AFramesExtensionComesFromItsAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8787/media/abc.png", ".png"},
      {"https://cdn.example/f/ABC.JPG?sig=1.gif", ".jpg"},
      {"https://cdn.example/f/a.jpeg#x", ".jpeg"},
      {"https://cdn.example/f/a.webp", ".webp"},
      {"https://cdn.example/f/a.gif", ".gif"},
      {"https://cdn.example/f/a.exe", ".png"},
      {"https://cdn.example/f/a", ".png"},
      {"https://cdn.example.png", ".png"},
      {"https://cdn.example/x.jpg/frame", ".png"},
  };
  for (const auto& [url, ext] : cases) EXPECT_EQ(extension_for(Kind::frame, url), ext) << url;
  EXPECT_EQ(extension_for(Kind::video, "https://cdn.example/f/a.png"), ".mp4");
}

TEST(SaveFileName, TheLocalDate) {
  EXPECT_TRUE(std::regex_match(local_date(), std::regex(R"(20\d\d-[01]\d-[0-3]\d)"))) << local_date();
}

}  // namespace
}  // namespace tavrilon::save
