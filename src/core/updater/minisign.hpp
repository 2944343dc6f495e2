#pragma once
// minisign signatures: Ed25519 over the file ("Ed") or over its BLAKE2b-512
// hash ("ED"), plus a global signature that covers the trusted comment.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrilon::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding.
Result<std::string> decode_base64(std::string_view text);

// The text of a public key file / signature file.
Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// `pubkey` and `signature` are the base64 texts of the configuration and the
// manifest entry.
Status verify_minisign(std::span<const std::uint8_t> data, const std::string& pubkey,
                       const std::string& signature);
// The same check; gives the trusted comment, which is only trustworthy once
// both signatures have verified. `prehash`, when given, is the Prehash of
// exactly `data`: a prehashed signature is then checked against it instead
// of hashing `data` again.
Result<std::string> verified_trusted_comment(std::span<const std::uint8_t> data, const std::string& pubkey,
                                             const std::string& signature,
                                             const std::array<std::uint8_t, 64>* prehash = nullptr);

// BLAKE2b-512 of data handed over piece by piece: what a prehashed signature
// signs. Taken while a download arrives, each piece is hashed while it is
// still in the cache, and the check makes no second pass over the file.
class Prehash {
 public:
  Prehash();
  void add(std::span<const std::uint8_t> piece);
  std::array<std::uint8_t, 64> digest();

 private:
  crypto_generichash_state state_{};
};

}  // namespace tavrilon::updater
