// The real client against a loopback feed that speaks TLS: https only, also
// across redirects; at most ten redirects; a transfer that stalls, one that
// runs past its total time, and one cancelled because the host is closing.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/updater/http.hpp"
#include "https_feed.hpp"

namespace tavrilon::updater {
namespace {

const std::string kHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n";

std::string redirect_to(const std::string& url) {
  return "HTTP/1.1 302 Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

struct Fetched {
  HttpOutcome out;
  std::string body;
};

Fetched fetch(const std::string& url, std::uint64_t stall_ms = kStallLimitMs,
              std::optional<std::uint64_t> timeout_ms = std::nullopt) {
  CurlHttpClient http;
  Fetched f;
  HttpRequest req{url, {}, std::nullopt, timeout_ms, HttpsFeed::ca_file(), stall_ms};
  f.out = http.get(req, [&](const HttpHead&, std::string_view piece) {
    f.body.append(piece);
    return true;
  });
  return f;
}

TEST(UpdaterHttp, OnlyHttpsAlsoAcrossRedirects) {
  {
    HttpsFeed feed({{kHead + "Content-Length: 2\r\n\r\nok"}});
    auto f = fetch(feed.url("/latest.json"));
    EXPECT_FALSE(f.out.error) << *f.out.error;
    EXPECT_EQ(f.body, "ok");
  }
  // A plain address is not even asked.
  for (const char* url : {"http://127.0.0.1:1/latest.json", "HTTP://127.0.0.1:1/x", "ftp://127.0.0.1/x"}) {
    auto f = fetch(url);
    EXPECT_FALSE(f.out.answered);
    EXPECT_EQ(f.out.error, "Refused to fetch " + std::string(url) + ": the updater uses https only");
  }
  {
    // The feed sends the client to plain http: not followed.
    HttpsFeed feed({{redirect_to("http://127.0.0.1:1/app.run")}});
    auto f = fetch(feed.url("/app.run"));
    ASSERT_TRUE(f.out.error);
    EXPECT_EQ(*f.out.error, "Refused to follow a redirect from " + feed.url("/app.run") +
                                " to http://127.0.0.1:1/app.run: the updater uses https only");
    EXPECT_TRUE(f.body.empty());
  }
}

TEST(UpdaterHttp, AtMostTenRedirects) {
  for (std::size_t redirects : {10u, 11u}) {
    SCOPED_TRACE(redirects);
    // Each answer sends the client on to the next path of the same feed.
    std::vector<std::vector<std::string>> answers;
    for (std::size_t i = 1; i <= redirects; ++i) answers.push_back({redirect_to("/hop" + std::to_string(i))});
    answers.push_back({kHead + "Content-Length: 4\r\n\r\ndone"});
    HttpsFeed feed(answers);
    auto f = fetch(feed.url("/start"));
    if (redirects == 10) {
      EXPECT_FALSE(f.out.error) << *f.out.error;
      EXPECT_EQ(f.body, "done");
    } else {
      ASSERT_TRUE(f.out.error);
      EXPECT_NE(f.out.error->find("Maximum (10) redirects followed"), std::string::npos) << *f.out.error;
      EXPECT_TRUE(f.body.empty());
    }
  }
}

TEST(UpdaterHttp, AStalledTransferEndsWithItsOwnLineAndTheTotalTimeStillCounts) {
  // Headers and a first piece, then nothing for longer than the limit.
  const std::vector<std::string> stalls = {kHead + "Content-Length: 8\r\n\r\nfour", "more"};
  {
    HttpsFeed feed({stalls}, 4000);
    auto f = fetch(feed.url("/app.run"), 300);
    ASSERT_TRUE(f.out.error);
    EXPECT_EQ(*f.out.error, "The download stalled: no data arrived for 300 ms");
    EXPECT_EQ(f.body, "four");
  }
  {
    // Nothing at all after the connection: the same rule.
    HttpsFeed feed({{"", kHead + "Content-Length: 2\r\n\r\nok"}}, 4000);
    auto f = fetch(feed.url("/app.run"), 300);
    EXPECT_EQ(f.out.error.value_or(""), "The download stalled: no data arrived for 300 ms");
  }
  {
    // Data keeps coming, just slowly: no stall, the whole answer arrives.
    HttpsFeed feed({{kHead + "Content-Length: 3\r\n\r\na", "b", "c"}}, 200);
    auto f = fetch(feed.url("/app.run"), 1000);
    EXPECT_FALSE(f.out.error) << *f.out.error;
    EXPECT_EQ(f.body, "abc");
  }
  {
    // A total time limit still ends a transfer that keeps sending.
    HttpsFeed feed({{kHead + "Content-Length: 3\r\n\r\na", "b", "c"}}, 400);
    auto f = fetch(feed.url("/app.run"), 60'000, 500);
    ASSERT_TRUE(f.out.error);
    EXPECT_NE(f.out.error->find("timed out"), std::string::npos) << *f.out.error;
  }
  EXPECT_EQ(duration_text(60'000), "60 seconds");
  EXPECT_EQ(kStallLimitMs, 60'000u);
}

TEST(UpdaterHttp, CancelEndsRunningAndNewTransfers) {
  HttpsFeed feed({{kHead + "Content-Length: 8\r\n\r\nfour", "more"}}, 10'000);
  Fetched f;
  std::thread transfer([&] { f = fetch(feed.url("/app.run")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancel_transfers();
  transfer.join();
  EXPECT_EQ(f.out.error.value_or(""), "The transfer was cancelled: the application is closing");
  EXPECT_TRUE(transfers_cancelled());
  EXPECT_EQ(fetch(feed.url("/again")).out.error.value_or(""),
            "The transfer was cancelled: the application is closing");
  allow_transfers();
  EXPECT_FALSE(transfers_cancelled());
}

}  // namespace
}  // namespace tavrilon::updater
