#include "core/updater/download.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"

namespace tavrilon::updater {
namespace {

TEST(Signed, DownloadEventsVerifyAndFailureTexts) {
  const Signer& keys = Signer::shared();
  const std::string file = "#!/bin/sh\nexit 0\n" + std::string(3000, '#');
  PendingUpdate u;
  u.version = "0.1.7";
  u.product_name = "Tavrilon";
  u.pubkey = keys.public_key("a");
  u.signature = Signer::base64(keys.sign("dl.run", file, "a", false));
  u.headers = {{"X-Kept", "1"}, {"X-Replaced", "old"}};

  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  LoopbackServer server({
      {head + "Content-Length: " + std::to_string(file.size()) + "\r\n\r\n" + file.substr(0, 1000),
       file.substr(1000, 1000), file.substr(2000)},
      {head + "\r\n" + file.substr(0, 1500), file.substr(1500)},  // no Content-Length
      {head + "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope"},
      {"HTTP/1.1 599 Whatever\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  });
  u.download_url = server.url("/dl.run");
  CurlHttpClient http;
  std::vector<json> events;
  const auto record = [&](json e) { events.push_back(std::move(e)); };

  auto got = download_update(http, u, {{"x-replaced", "new"}}, 5000, record);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::string(got->begin(), got->end()), file);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", file.size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, file.size());
  const auto& req = server.requests.at(0);
  EXPECT_NE(req.find("X-Kept: 1\r\n"), std::string::npos);
  EXPECT_NE(req.find("x-replaced: new\r\n"), std::string::npos);
  EXPECT_EQ(req.find("old"), std::string::npos);
  EXPECT_NE(req.find("Accept: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(req.find(std::string("User-Agent: ") + kUserAgent + "\r\n"), std::string::npos);

  events.clear();
  ASSERT_TRUE(download_update(http, u, {}, std::nullopt, record).ok());
  EXPECT_EQ(events.front()["data"]["contentLength"], nullptr);

  events.clear();
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(), "The signature verification failed");
  EXPECT_EQ(events, std::vector<json>{json({{"event", "Finished"}})});

  events.clear();
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(),
            "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(),
            "`Download request failed with status: 599 <unknown status code>`");
  // Nobody listening: the client's message.
  u.download_url = "http://127.0.0.1:1/x";
  EXPECT_TRUE(download_update(http, u, {}, std::nullopt, record).error().starts_with("error sending request"));
}

}  // namespace
}  // namespace tavrilon::updater
