/*
 * Pins how origin_of cuts a URL down to scheme and authority, and which origin the embedded
 * interface has on each system.
 */
#include "core/origin.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "core/os/os.hpp"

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

// The session lives in this origin's web storage: it must never change.
TEST(Origin, EmbeddedInterfaceHasTheSystemsFixedOrigin) {
  const bool windows = os::platform().target == "windows";
  EXPECT_EQ(embedded_origin(), windows ? "http://tavrilon.localhost" : "tavrilon://localhost");
  // The embedded origin must come out of origin_of unchanged; otherwise comparing it with the
  // origin cut from a page's URL would never match.
  EXPECT_EQ(origin_of(embedded_origin()), embedded_origin());
}

}  // namespace
}  // namespace tavrilon
