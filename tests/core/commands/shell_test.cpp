/*
 * Checks what may be opened from the page, at two levels. The pattern and the program-name check
 * are called directly, while refused paths also go through a whole BridgeHost, which shows the
 * error the page receives. Both path tests rest on kOpenPattern, so a change to it has to keep the
 * two lists in step.
 */
#include "core/commands/shell.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace tavrilon {
namespace {

constexpr const char* kPage = BridgeHost::kPage;

TEST(OpenPattern, DecidesWhatMayBeOpened) {
  // The scheme is matched by case and from the first character, so a leading space is enough to
  // refuse an otherwise good address.
  auto pattern = OpenPattern::compile(kOpenPattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://ab", true},
      {"https://example.com/video.mp4?x=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"https://例子.中国/路径", true},  // Unicode word characters
      {"https://éa", true},
      {"https://a", false},  // one character after the scheme is not enough
      {"https://", false},
      {"https://-ab", false},
      {"HTTPS://example.com", false},
      {"Mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"/etc/passwd", false},
      {"video.mp4", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"https://\xff\xfe", false},  // not UTF-8
      {"https://a\nb", false},      // "." stops at a line break
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(pattern->matches(path), expected) << path;
}

TEST(Dispatcher, RefusedOpenNamesThePattern) {
  for (const char* path : {"file:///etc/hostname", "https://a", "HTTPS://example.com", "relative/path"}) {
    // A new host for each path means an entry in `opened` could only come from this request.
    BridgeHost host;
    host.send("plugin:shell|open", {{"path", path}});
    EXPECT_EQ(host.answer().payload,
              json(std::string("Scoped command argument at position 0 was found, but failed regex "
                               "validation ") + kOpenPattern))
        << path;
    EXPECT_TRUE(host.services.opened.empty());
  }
}

TEST(OpenPattern, WithAcceptsOnlyKnownProgramNames) {
  EXPECT_TRUE(allowed_open_program("xdg-open"));
  EXPECT_TRUE(allowed_open_program("firefox"));
  // Names are compared whole: a path to firefox, or firefox with an argument, is refused.
  for (const char* name : {"", "sh", "/usr/bin/firefox", "./firefox", "firefox --new-window", "bash", "gio"})
    EXPECT_FALSE(allowed_open_program(name)) << name;
}

}  // namespace
}  // namespace tavrilon
