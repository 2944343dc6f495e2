// The updater's parsers of outside input: the release manifest and minisign
// keys and signatures. Besides the sanitizers it checks that a signature is
// accepted only when it verifies: a valid signature made here, with one
// byte of the file, signature or trusted comment changed, must be refused.
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/updater/manifest.hpp"
#include "core/updater/minisign.hpp"

namespace tavrilon::updater {
namespace {

std::string b64(const std::uint8_t* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}
std::string b64(const std::string& s) { return b64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

struct Keys {
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
  std::uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string pubkey;  // as the configuration holds it
  Keys() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    std::uint8_t raw[42] = {'E', 'd'};
    std::memcpy(raw + 2, id, 8);
    std::memcpy(raw + 10, pk, 32);
    pubkey = b64("untrusted comment: fuzz key\n" + b64(raw, sizeof raw) + "\n");
  }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

// A minisign signature file of `data` with `comment`.
std::string sign(const std::string& data, const std::string& comment, bool prehashed) {
  const auto& k = keys();
  std::uint8_t raw[74] = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  std::memcpy(raw + 2, k.id, 8);
  std::uint8_t hash[64];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), nullptr, 0);
  if (prehashed)
    crypto_sign_detached(raw + 10, nullptr, hash, sizeof hash, k.sk);
  else
    crypto_sign_detached(raw + 10, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), k.sk);
  std::string global(reinterpret_cast<char*>(raw + 10), 64);
  global += comment;
  std::uint8_t gsig[64];
  crypto_sign_detached(gsig, nullptr, reinterpret_cast<const std::uint8_t*>(global.data()), global.size(), k.sk);
  return "untrusted comment: sig\n" + b64(raw, sizeof raw) + "\ntrusted comment: " + comment + "\n" +
         b64(gsig, sizeof gsig) + "\n";
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace
}  // namespace tavrilon::updater

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrilon::updater;
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto raw = ojson::parse(input, nullptr, false);
      if (raw.is_discarded()) return 0;
      auto m = validate_manifest(raw);
      if (m) {
        (void)find_platform(*m, std::nullopt, platform_keys("linux", "x86_64", "deb"));
        if (m->pub_date && !format_rfc3339(*m->pub_date)) std::abort();
      }
      return 0;
    }
    case 1:
      (void)parse_public_key(input);
      (void)parse_signature(input);
      (void)parse_version(input);
      (void)parse_rfc3339(input);
      return 0;
    case 2:
      // Arbitrary signature text against the fuzz key: a forgery would be a fault.
      if (verify_minisign(bytes(input), keys().pubkey, b64(input))) std::abort();
      return 0;
    default: {
      // A genuine signature, then one change chosen by the input.
      if (input.size() < 4) return 0;
      const bool prehashed = input[0] & 1;
      const std::size_t at = static_cast<std::uint8_t>(input[1]) | static_cast<std::uint8_t>(input[2]) << 8;
      const std::string file = input.substr(3);
      std::string sig = sign(file, "timestamp:1 file:x", prehashed);
      if (!verify_minisign(bytes(file), keys().pubkey, b64(sig))) std::abort();
      std::string changed_file = file;
      if (!changed_file.empty()) {
        changed_file[at % changed_file.size()] ^= 0x01;
        if (verify_minisign(bytes(changed_file), keys().pubkey, b64(sig))) std::abort();
      }
      // Flip a bit in the signature line or the trusted comment.
      const std::size_t line2 = sig.find('\n') + 1;
      const std::size_t comment = sig.find("trusted comment: ", line2) + 17;
      std::string changed = sig;
      const std::size_t pos = at & 1 ? comment + (at >> 1) % 18 : line2 + 4 + (at >> 1) % 90;
      changed[pos] = changed[pos] == 'A' ? 'B' : 'A';
      if (verify_minisign(bytes(file), keys().pubkey, b64(changed))) std::abort();
      return 0;
    }
  }
}
