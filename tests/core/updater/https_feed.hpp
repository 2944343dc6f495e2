#pragma once
// A release feed on loopback that speaks TLS with a certificate of a
// throw-away CA, as the updater only uses https. Each connection gets the
// next canned answer, written in pieces with a pause between, so the client
// sees them as separate reads (or, with a long pause, sees nothing arrive).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tavrilon::updater {

// The feed's signing key, made by the minisign tool, and signatures with
// the trusted comment the release tool writes ("tavrilon {version} ...") or
// any other. Shared by the process; the folder goes when it ends.
class ReleaseKey {
 public:
  static ReleaseKey& shared();
  ~ReleaseKey();
  std::string public_key() const;  // base64, as the build setting holds it
  // The base64 of the signature file, as a manifest entry holds it.
  std::string sign(const std::string& content, const std::string& trusted_comment) const;
  static std::string release_comment(const std::string& version) {
    return "tavrilon " + version + " linux-x86_64 tavrilon-" + version + "-linux-x86_64.run";
  }

 private:
  ReleaseKey();
  std::filesystem::path dir_;
};

class HttpsFeed {
 public:
  explicit HttpsFeed(std::vector<std::vector<std::string>> answers, int pause_ms = 30);
  ~HttpsFeed();
  HttpsFeed(const HttpsFeed&) = delete;
  HttpsFeed& operator=(const HttpsFeed&) = delete;

  std::string url(const std::string& path) const;
  // The CA the feed's certificate is signed by, for the client to trust.
  static const std::string& ca_file();

  std::vector<std::string> requests;  // as received; read after the exchange

 private:
  void serve();
  std::vector<std::vector<std::string>> answers_;
  int pause_ms_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tavrilon::updater
