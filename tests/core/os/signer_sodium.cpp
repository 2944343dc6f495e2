// The test signer on Windows, where the minisign tool cannot be run from the
// tests under Wine: the same files, made here with libsodium in minisign's
// formats. The POSIX build signs with the tool itself, so both sides are
// checked against the real thing there.
#include <sodium.h>

#include <array>
#include <fstream>
#include <stdexcept>

#include "core/os/os.hpp"
#include "fakes.hpp"

namespace tavrilon {
namespace {

constexpr const char* kTrustedComment = "release 0.1.7";

std::string raw(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

void write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + os::path_to_utf8(path));
}

}  // namespace

// Per key: "<who>.pub" as minisign writes it, and "<who>.sk" holding the key
// id and the Ed25519 secret key.
Signer::Signer() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::array<unsigned char, 8> name{};
  os::secure_random(name.data(), name.size());
  std::string folder = "tavrilon-updater-";
  for (auto c : name) folder += "0123456789abcdef"[c & 15];
  dir_ = os::temp_directory() / folder;
  if (auto made = os::make_private_folder(dir_); !made || !*made)
    throw std::runtime_error("no folder for the minisign keys");
  for (const char* who : {"a", "b"}) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
    write(dir_ / (std::string(who) + ".pub"), "untrusted comment: minisign public key\n" +
                                                  base64("Ed" + raw(id, sizeof id) + raw(pk, sizeof pk)) + "\n");
    write(dir_ / (std::string(who) + ".sk"), raw(id, sizeof id) + raw(sk, sizeof sk));
  }
}

std::string Signer::sign(const std::string& name, const std::string& content, const char* who,
                         bool legacy) const {
  write(dir_ / name, content);
  const std::string secret = read(std::string(who) + ".sk");
  const auto* id = reinterpret_cast<const unsigned char*>(secret.data());
  const auto* sk = id + 8;
  // "ED": over the BLAKE2b-512 hash of the file; legacy "Ed": over the file.
  std::string message = content;
  if (!legacy) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    message = raw(hash, sizeof hash);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       sk);
  const std::string global_message = raw(signature, sizeof signature) + kTrustedComment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), sk);
  const std::string file = "untrusted comment: signature from minisign secret key\n" +
                           base64(std::string(legacy ? "Ed" : "ED") + raw(id, 8) + raw(signature, sizeof signature)) +
                           "\ntrusted comment: " + kTrustedComment + "\n" + base64(raw(global, sizeof global)) + "\n";
  write(dir_ / (name + ".minisig"), file);
  return file;
}

}  // namespace tavrilon
