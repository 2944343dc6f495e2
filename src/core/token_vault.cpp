#include "core/token_vault.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrilon {
namespace {

constexpr std::string_view kPrefix = "v1:";
constexpr std::string_view kAssociated = "com.tavrilon.app session token";

Error os_error(const std::string& what, const std::string& path) {
  return Error{what + " " + path + ": " + std::strerror(errno)};
}

}  // namespace

Result<VaultKey> FileKeyStore::load_or_create() {
  VaultKey key{};
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st {};
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                    (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key.size()) &&
                    read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    if (ok) return key;
    // A key that others could read, or a damaged one, is replaced: the stored
    // session is then lost, never exposed.
  } else if (errno != ENOENT) {
    return os_error("cannot read the key file", path_);
  }

  if (sodium_init() < 0) return Error{"libsodium could not start"};
  randombytes_buf(key.data(), key.size());
  const std::string temp = path_ + ".new";
  unlink(temp.c_str());
  fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_error("cannot create the key file", temp);
  const bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       fsync(fd) == 0;
  close(fd);
  if (!written || rename(temp.c_str(), path_.c_str()) != 0) {
    unlink(temp.c_str());
    return os_error("cannot store the key file", path_);
  }
  return key;
}

Result<VaultKey> TokenVault::key() {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    auto loaded = store_->load_or_create();
    if (!loaded) return loaded;
    key_ = loaded.value();
    loaded_ = true;
  }
  return key_;
}

Result<std::string> TokenVault::protect(const std::string& token) {
  if (sodium_init() < 0) return Error{"libsodium could not start"};
  auto k = key();
  if (!k) return Error{k.error()};
  std::vector<unsigned char> sealed(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + token.size() +
                                    crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &length,
      reinterpret_cast<const unsigned char*>(token.data()), token.size(),
      reinterpret_cast<const unsigned char*>(kAssociated.data()), kAssociated.size(), nullptr,
      nonce, k->data());
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string text(sodium_base64_encoded_len(sealed.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
  text.resize(std::strlen(text.c_str()));
  return std::string(kPrefix) + text;
}

Result<std::string> TokenVault::unprotect(const std::string& text) {
  const Error not_ours{"the text is not a protected token"};
  if (!text.starts_with(kPrefix)) return not_ours;
  if (sodium_init() < 0) return Error{"libsodium could not start"};
  const std::string encoded = text.substr(kPrefix.size());
  std::vector<unsigned char> sealed(encoded.size());
  std::size_t size = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                        &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      size < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES)
    return not_ours;
  auto k = key();
  if (!k) return Error{k.error()};
  const unsigned char* nonce = sealed.data();
  const std::size_t cipher = size - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  std::string token(cipher - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(token.data()), &length, nullptr,
          nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, cipher,
          reinterpret_cast<const unsigned char*>(kAssociated.data()), kAssociated.size(), nonce,
          k->data()) != 0)
    return not_ours;
  token.resize(length);
  return token;
}

}  // namespace tavrilon
