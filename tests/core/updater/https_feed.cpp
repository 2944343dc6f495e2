/*
 * Serves canned answers over TLS on a loopback port, and signs test content by running the
 * minisign tool. The certificates and the release key are function statics, so each is made on
 * first use and its folder is removed at normal process exit. A feed opens its socket in the
 * constructor and hands it to one thread, which takes connections strictly one after the other
 * until the answers run out or the destructor stops it.
 */
#include "https_feed.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fakes.hpp"

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

// A CA and a certificate for 127.0.0.1 signed by it, made once per test
// process by the openssl tool; the folder goes when the process ends.
struct Certificates {
  fs::path dir;
  std::string ca, cert, key;
  // Shared by all feeds of the process; serve() makes a separate SSL object from it for each
  // connection.
  SSL_CTX* ctx = nullptr;

  Certificates() {
    // mkdtemp writes the final name over the six X, so this has to be a writable array.
    char tmpl[] = "/tmp/tavrilon-https-feed-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("no folder for the test certificates");
    dir = tmpl;
    ca = (dir / "ca.pem").string();
    cert = (dir / "server.pem").string();
    key = (dir / "server.key").string();
    const std::string d = dir.string();
    const std::string script =
        "cd '" + d + "' && " +
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=Tavrilon test CA' -keyout ca.key -out ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' "
        "-keyout server.key -out server.csr && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile server.ext -out server.pem";
    // The parentheses make the redirection cover the whole chain and not just its last command.
    if (std::system(("(" + script + ") > /dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("the openssl tool could not make the test certificates");
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the test certificate could not be loaded");
    // A client that goes away mid-answer must not end the test process.
    signal(SIGPIPE, SIG_IGN);
  }
  ~Certificates() {
    SSL_CTX_free(ctx);
    // With an error_code, a folder that cannot be removed does not throw, which in a destructor
    // would end the process.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  static Certificates& shared() {
    static Certificates c;
    return c;
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes one shell word of s. A single quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

ReleaseKey& ReleaseKey::shared() {
  static ReleaseKey key;
  return key;
}

ReleaseKey::ReleaseKey() {
  char tmpl[] = "/tmp/tavrilon-release-key-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("no folder for the release key");
  dir_ = tmpl;
  // -W makes a key without a password, so neither this call nor sign() has to ask for one.
  const std::string cmd = "cd " + quoted(dir_.string()) + " && minisign -G -W -p k.pub -s k.key > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

ReleaseKey::~ReleaseKey() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string ReleaseKey::public_key() const { return Signer::base64(read_file(dir_ / "k.pub")); }

std::string ReleaseKey::sign(const std::string& content, const std::string& trusted_comment) const {
  // The temporary stream closes at the end of this statement, so the content is written out before
  // minisign reads it. The file name is fixed: each call replaces the last one's content and
  // signature.
  std::ofstream(dir_ / "file", std::ios::binary) << content;
  const std::string cmd = "cd " + quoted(dir_.string()) + " && minisign -S -s k.key -m file -t " +
                          quoted(trusted_comment) + " > /dev/null 2>&1 < /dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  return Signer::base64(read_file(dir_ / "file.minisig"));
}

HttpsFeed::HttpsFeed(std::vector<std::vector<std::string>> answers, int pause_ms)
    : answers_(std::move(answers)), pause_ms_(pause_ms) {
  // Makes the certificates on the calling thread, so a failure throws here and not inside serve(),
  // where an uncaught exception would end the process.
  Certificates::shared();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one; getsockname below reads it back for url().
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the test feed could not listen");
  port_ = ntohs(addr.sin_port);
  // Started last, when fd_ and port_ are set. The socket already listens, so a client may connect
  // before the thread reaches accept4.
  thread_ = std::thread([this] { serve(); });
}

void HttpsFeed::serve() {
  // Each accepted connection uses up one answer, even if its TLS handshake fails.
  for (const auto& pieces : answers_) {
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    SSL* ssl = SSL_new(Certificates::shared().ctx);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      std::string req;
      // The request head may come in several reads, so collect up to the blank line. If the client
      // leaves early, what came so far is still recorded.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      requests.push_back(req);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // An empty piece is a pause alone.
        if (!pieces[i].empty() && SSL_write(ssl, pieces[i].data(), static_cast<int>(pieces[i].size())) <= 0) break;
        if (i + 1 == pieces.size()) break;
        // Sleeps in steps of 10 ms, so a pause of 4000 ms ends soon after the destructor sets
        // stopping_.
        for (int waited = 0; waited < pause_ms_ && !stopping_; waited += 10)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stopping_) break;
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
    close(c);
  }
}

HttpsFeed::~HttpsFeed() {
  // The order matters: the flag ends a running pause, shutdown wakes a blocked accept4, and the
  // descriptor is closed only after the join, when the thread can no longer use it.
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
}

std::string HttpsFeed::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

const std::string& HttpsFeed::ca_file() { return Certificates::shared().ca; }

}  // namespace tavrilon::updater
