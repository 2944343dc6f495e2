#pragma once
// The vault key in the user's keyring (Secret Service), or in a private file
// when no keyring answers.
#include <functional>
#include <string>

#include "core/token_vault.hpp"

namespace tavrilon::gtk {

class SecretKeyStore final : public VaultKeyStore {
 public:
  // `fallback_file` is asked for when the key is first needed: the data
  // folder is only known once the window is up.
  explicit SecretKeyStore(std::function<std::string()> fallback_file)
      : fallback_file_(std::move(fallback_file)) {}
  Result<VaultKey> load_or_create() override;

 private:
  Result<VaultKey> from_file() { return FileKeyStore(fallback_file_()).load_or_create(); }

  std::function<std::string()> fallback_file_;
};

}  // namespace tavrilon::gtk
