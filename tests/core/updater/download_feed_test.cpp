// The download of signed installers: through the real client from a
// loopback feed that speaks TLS (events, headers, verification, failure
// texts, a stall), and from scripted pieces (size limits, the signed
// version).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/updater/download.hpp"
#include "core/updater/minisign.hpp"
#include "fakes.hpp"
#include "https_feed.hpp"

namespace tavrilon::updater {
namespace {

// Release 0.1.7 of `file`, signed with the test key as release `signed_as`.
PendingUpdate release_of(const std::string& file, const std::string& signed_as = "0.1.7") {
  // The update itself always claims 0.1.7; signed_as reaches only the signed comment. A different
  // value therefore gives a valid signature for another release.
  const ReleaseKey& key = ReleaseKey::shared();
  PendingUpdate u;
  u.version = "0.1.7";
  u.product_name = "Tavrilon";
  u.pubkey = key.public_key();
  u.signature = key.sign(file, ReleaseKey::release_comment(signed_as));
  return u;
}

TEST(UpdaterDownloadFeed, DownloadEventsVerifyAndFailureTexts) {
  const std::string file = "#!/bin/sh\nexit 0\n" + std::string(3000, '#');
  PendingUpdate u = release_of(file);
  // The call below passes "x-replaced" in lower case, so the replacement has to match header names
  // without regard to case.
  u.headers = {{"X-Kept", "1"}, {"X-Replaced", "old"}};
  // Lets the client accept the loopback feed's own certificate.
  u.ca_file = HttpsFeed::ca_file();

  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  // One answer per download, in the order of the calls below; a call added or moved would meet the
  // wrong answer.
  HttpsFeed feed({
      {head + "Content-Length: " + std::to_string(file.size()) + "\r\n\r\n" + file.substr(0, 1000),
       file.substr(1000, 1000), file.substr(2000)},
      {head + "\r\n" + file.substr(0, 1500), file.substr(1500)},  // no Content-Length
      {head + "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope"},
      {"HTTP/1.1 599 Whatever\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  });
  u.download_url = feed.url("/dl.run");
  CurlHttpClient http;
  std::vector<json> events;
  const auto record = [&](json e) { events.push_back(std::move(e)); };

  auto got = download_update(http, u, {{"x-replaced", "new"}}, 5000, record);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::string(got->begin(), got->end()), file);
  // At least Started, one Progress and Finished. How many Progress events come depends on how the
  // data arrives, so only their sum is checked below.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", file.size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, file.size());
  const auto& req = feed.requests.at(0);
  EXPECT_NE(req.find("X-Kept: 1\r\n"), std::string::npos);
  EXPECT_NE(req.find("x-replaced: new\r\n"), std::string::npos);
  // Looks for the value anywhere in the request, so sending both headers would fail as well.
  EXPECT_EQ(req.find("old"), std::string::npos);
  EXPECT_NE(req.find("Accept: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(req.find(std::string("User-Agent: ") + kUserAgent + "\r\n"), std::string::npos);

  events.clear();
  ASSERT_TRUE(download_update(http, u, {}, std::nullopt, record).ok());
  // Without a Content-Length the field is still there, but null.
  EXPECT_EQ(events.front()["data"]["contentLength"], nullptr);

  events.clear();
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(), "The signature verification failed");
  // Started is sent with the first piece of data, so an empty body gives Finished alone. Finished
  // means that the transfer ended, not that the file was accepted: the signature fails after it.
  EXPECT_EQ(events, std::vector<json>{json({{"event", "Finished"}})});

  events.clear();
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(),
            "`Download request failed with status: 404 Not Found`");
  // An error status is turned into a failure before any event is sent.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(),
            "`Download request failed with status: 599 <unknown status code>`");
  // Nobody listening: the client's message.
  u.download_url = "https://127.0.0.1:1/x";
  EXPECT_TRUE(download_update(http, u, {}, std::nullopt, record).error().starts_with("error sending request"));
}

TEST(UpdaterDownloadFeed, AStalledDownloadFailsWithItsLine) {
  const std::string file = "#!/bin/sh\nexit 0\n";
  PendingUpdate u = release_of(file);
  u.ca_file = HttpsFeed::ca_file();
  u.stall_ms = 300;
  // The first piece carries 5 of the 17 announced bytes, so the client has to go on waiting for
  // the rest.
  HttpsFeed feed({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n" +
                       file.substr(0, 5),
                   file.substr(5)}},
                 4000);
  u.download_url = feed.url("/stall.run");
  CurlHttpClient http;
  std::vector<json> events;
  auto got = download_update(http, u, {}, std::nullopt, [&](json e) { events.push_back(std::move(e)); });
  EXPECT_EQ(got.error(), "The download stalled: no data arrived for 300 ms");
  // Data arrived before the stall, so there are events, but the last one must not report an end.
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back()["event"], "Finished");
}

// Hands the download over as scripted pieces, with the head given.
class PiecesHttp final : public HttpClient {
 public:
  HttpHead head;
  std::vector<std::string> pieces;
  // Stops at the first piece the callback turns down and then reports a write failure, as the real
  // client would. The tests expect download_update to give its own reason in place of that text.
  HttpOutcome get(const HttpRequest&, const PieceFn& on_piece) override {
    HttpOutcome out;
    out.answered = true;
    out.head = head;
    for (const auto& p : pieces)
      if (!on_piece(head, p)) {
        out.error = "error sending request for url: Failure writing output to destination";
        break;
      }
    return out;
  }
};

TEST(UpdaterDownloadFeed, SizeLimitsAndTheAnnouncedLength) {
  // The script is 17 bytes, so 2983 more make 3000, and the limits of 3000 and 2999 fall on either
  // side of the edge.
  const std::string file = "#!/bin/sh\nexit 0\n" + std::string(2983, '#');  // 3000 bytes
  PendingUpdate u = release_of(file);
  EXPECT_EQ(u.max_installer_bytes, std::uint64_t{1} << 30);  // the build's default
  EXPECT_EQ(kMaxInstallerBytes, std::uint64_t{1} << 30);

  struct Case {
    const char* name;
    std::optional<std::string> content_length;
    std::vector<std::string> pieces;
    std::uint64_t limit;
    const char* error;  // empty: the file arrives
    std::size_t events;  // how many were sent
  };
  // Two accepted pieces give four events: Started, two Progress and Finished. A length past the
  // limit is refused before the first event. Without a length, 2000 bytes pass and the next 1000
  // would make 3000, over 2999, so only Started and one Progress were sent. In the last case 1500
  // bytes pass, and the second piece would exceed the announced 2000 although the limit is 3000.
  // The huge length is the largest 64-bit value, where adding anything would wrap.
  const std::vector<Case> cases = {
      {"announced, within the limit", "3000", {file.substr(0, 1000), file.substr(1000)}, 3000, "", 4},
      {"not announced, within the limit", std::nullopt, {file.substr(0, 1000), file.substr(1000)}, 3000, "", 4},
      {"announced past the limit", "3000", {file}, 2999,
       "The installer is 3000 bytes, more than this build accepts (2999 bytes)", 0},
      {"announced hugely", "18446744073709551615", {file}, std::uint64_t{1} << 30,
       "The installer is 18446744073709551615 bytes, more than this build accepts (1024 MiB)", 0},
      {"not announced, past the limit", std::nullopt, {file.substr(0, 2000), file.substr(2000)}, 2999,
       "The installer is larger than this build accepts (2999 bytes)", 2},
      {"more than announced", "2000", {file.substr(0, 1500), file.substr(1500)}, 3000,
       "The server sent more than the 2000 bytes it announced for the installer", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PiecesHttp http;
    http.head.status = 200;
    http.head.content_length = c.content_length;
    http.pieces = c.pieces;
    // The update is shared by the cases, so each one sets its own limit before the call.
    u.max_installer_bytes = c.limit;
    std::vector<json> events;
    auto got = download_update(http, u, {}, std::nullopt, [&](json e) { events.push_back(std::move(e)); });
    EXPECT_EQ(events.size(), c.events);
    if (*c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      EXPECT_TRUE(events.empty() || events.back()["event"] != "Finished");
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(std::string(got->begin(), got->end()), file);
      // Held in one buffer of the announced size, not a doubling series.
      if (c.content_length) {
        // The capacity equals the 3000 bytes only if the room was reserved once from the announced
        // length. Without that length no capacity is promised.
        EXPECT_EQ(got->capacity(), file.size());
      }
    }
  }
}

TEST(UpdaterDownloadFeed, AnOldReleaseOfferedAsANewOneIsRefusedAfterTheSignatureCheck) {
  const ReleaseKey& key = ReleaseKey::shared();
  const std::string file = "#!/bin/sh\nexit 0\n";
  // Signed correctly as 0.1.6 while the update says 0.1.7, so the signature holds and only the
  // comparison of releases can refuse it.
  PendingUpdate u = release_of(file, "0.1.6");
  PiecesHttp http;
  http.head.status = 200;
  http.pieces = {file};
  std::vector<json> events;
  const auto record = [&](json e) { events.push_back(std::move(e)); };
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(),
            "The installer is signed as release 0.1.6, but the feed offered it as release 0.1.7");
  // The comment is believed only once the signatures hold: a changed one
  // fails as a changed signature does.
  std::string forged = *decode_base64(key.sign(file, ReleaseKey::release_comment("0.1.6")));
  // Both texts are 14 characters long, so only the release number changes and the signature's
  // layout stays as it was.
  forged.replace(forged.find("tavrilon 0.1.6"), 14, "tavrilon 0.1.7");
  u.signature = Signer::base64(forged);
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(), "The signature verification failed");
  u.signature = release_of(file).signature;
  // The same file passes with the right signature, which shows that the two refusals came from the
  // signature data and not from the download.
  EXPECT_TRUE(download_update(http, u, {}, std::nullopt, record).ok());
}

}  // namespace
}  // namespace tavrilon::updater
