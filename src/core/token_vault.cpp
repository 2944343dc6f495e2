/*
 * Seals the session token into printable text and opens it again, with a key that a key store
 * supplies. The stores read the key from a file and, when it holds no usable one, create a key and
 * write it before handing it out. `TokenVault` asks its store on first need and then keeps the key
 * in memory. `protect` and `unprotect` mirror each other: prefix, base64, then nonce, ciphertext
 * and tag, so a change to the layout in one must be made in the other.
 */
#include "core/token_vault.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/os/os.hpp"

namespace tavrilon {
namespace {

constexpr std::string_view kPrefix = "v1:";
// Authenticated but not stored in the text: both directions must pass the same bytes, and changing
// them makes every text protected earlier fail to open.
constexpr std::string_view kAssociated = "com.tavrilon.app session token";

Result<VaultKey> new_key() {
  // `sodium_init` returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return Error{"libsodium could not start"};
  VaultKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

Status store(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (auto s = os::replace_file(os::path_from_utf8(path), bytes); !s)
    return Error{"cannot store the key file " + s.error()};
  return {};
}

}  // namespace

Result<VaultKey> FileKeyStore::load_or_create() {
  auto file = os::read_private_file(os::path_from_utf8(path_), sizeof(VaultKey));
  // A failed read is returned as an error rather than answered with a new key, which would
  // overwrite one that may still be good.
  if (!file) return Error{"cannot read the key file " + file.error()};
  if (file->state == os::PrivateFile::State::Read && file->bytes.size() == sizeof(VaultKey)) {
    VaultKey key{};
    std::memcpy(key.data(), file->bytes.data(), key.size());
    return key;
  }
  // A key that others could read, or a damaged one, is replaced: the stored
  // session is then lost, never exposed.
  auto key = new_key();
  if (!key) return key;
  // The key is handed out only once stored; otherwise a token sealed with it could not be opened
  // after a restart.
  if (auto s = store(path_, *key); !s) return Error{s.error()};
  return key;
}

Result<VaultKey> UserProtectedKeyStore::load_or_create() {
  auto file = os::read_private_file(os::path_from_utf8(path_), 64 * 1024);
  if (!file) return Error{"cannot read the key file " + file.error()};
  if (file->state == os::PrivateFile::State::Read) {
    auto opened = os::unprotect_for_user(file->bytes);
    if (opened && opened->size() == sizeof(VaultKey)) {
      VaultKey key{};
      std::memcpy(key.data(), opened->data(), key.size());
      // Wipes the unsealed copy before its memory is released.
      sodium_memzero(opened->data(), opened->size());
      return key;
    }
    // Sealed for another user or machine, or damaged: replaced like a
    // damaged key file.
  }
  auto key = new_key();
  if (!key) return key;
  auto sealed = os::protect_for_user(*key);
  if (!sealed) return Error{"cannot protect the key: " + sealed.error()};
  if (auto s = store(path_, *sealed); !s) return Error{s.error()};
  return key;
}

Result<VaultKey> TokenVault::key() {
  // Held while the store works, so that two first callers cannot each create a key. A failure is
  // not cached: the next call asks the store again.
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
  // Room for the 24-byte nonce, the ciphertext and the 16-byte tag: a 10-byte token makes 50
  // bytes, which become 68 base64 characters.
  std::vector<unsigned char> sealed(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + token.size() +
                                    crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = sealed.data();
  // A fresh nonce for each call, since one must not repeat under the same key; the same token
  // therefore gives a different text each time.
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
  // The encoded length counts a terminating NUL, which is dropped here.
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
  // With no end pointer given, trailing characters that are not base64 are an error. The minimum
  // of 40 bytes keeps the subtractions below from wrapping.
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                        &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      size < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES)
    return not_ours;
  // Fetched only after the format checks, so foreign text is turned away without asking the key
  // store.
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
