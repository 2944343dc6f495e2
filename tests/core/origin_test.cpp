#include "core/origin.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tavrilon {
namespace {

TEST(Origin, EndsBeforeThePathQueryOrFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"tavrilon://localhost", "tavrilon://localhost"},
      {"tavrilon://localhost/index.html?x", "tavrilon://localhost"},
      {"tavrilon://localhost?x#y", "tavrilon://localhost"},
      {"tavrilon://localhost#y/z", "tavrilon://localhost"},
      {"tavrilon://localhost.evil/", "tavrilon://localhost.evil"},
      {"tavrilon://localhost@evil/", "tavrilon://localhost@evil"},
      {"http://127.0.0.1:5173/app/", "http://127.0.0.1:5173"},
      // No authority, no origin: it equals no page's.
      {"about:blank", ""},
      {"data:text/html,<a href=\"tavrilon://localhost/\">", ""},
      {"index.html", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

}  // namespace
}  // namespace tavrilon
