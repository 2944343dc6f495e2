#pragma once
// Protects the session token for the current OS user before the page writes
// it to web storage. The key never leaves the host: it lives in the user's
// keyring when one answers, otherwise in a file only the user can read.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace tavrilon {

using VaultKey = std::array<std::uint8_t, 32>;

// Where the key is kept. Loads the key, creating and storing a new one on
// first use.
class VaultKeyStore {
 public:
  virtual ~VaultKeyStore() = default;
  virtual Result<VaultKey> load_or_create() = 0;
};

// A key in a file of mode 0600, written beside the web view's data.
class FileKeyStore final : public VaultKeyStore {
 public:
  explicit FileKeyStore(std::string path) : path_(std::move(path)) {}
  Result<VaultKey> load_or_create() override;

 private:
  std::string path_;
};

// A key in a file beside the web view's data, sealed by the system's
// per-user data protection (Windows: DPAPI for the current user), so that
// the file is useless to another user or on another machine. Fails on
// systems without such protection.
class UserProtectedKeyStore final : public VaultKeyStore {
 public:
  explicit UserProtectedKeyStore(std::string path) : path_(std::move(path)) {}
  Result<VaultKey> load_or_create() override;

 private:
  std::string path_;
};

// XChaCha20-Poly1305 with the product identifier as associated data; the
// protected form is "v1:" + base64(nonce || ciphertext). Thread-safe: the
// key store may block (a keyring), so callers run it on a worker.
class TokenVault {
 public:
  explicit TokenVault(std::shared_ptr<VaultKeyStore> store) : store_(std::move(store)) {}

  Result<std::string> protect(const std::string& token);
  // Fails for anything that this vault did not protect.
  Result<std::string> unprotect(const std::string& text);

 private:
  Result<VaultKey> key();

  std::shared_ptr<VaultKeyStore> store_;
  std::mutex mutex_;
  VaultKey key_{};
  bool loaded_ = false;
};

}  // namespace tavrilon
