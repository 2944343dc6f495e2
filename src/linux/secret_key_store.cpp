#include "linux/secret_key_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>

namespace tavrilon::gtk {
namespace {

const SecretSchema kSchema = {
    "com.tavrilon.app.SessionKey",
    SECRET_SCHEMA_NONE,
    {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr const char* kPurpose = "session-token";

bool decode(const char* text, VaultKey& key) {
  std::size_t size = 0;
  return sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &size, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         size == key.size();
}

}  // namespace

Result<VaultKey> SecretKeyStore::load_or_create() {
  if (sodium_init() < 0) return Error{"libsodium could not start"};
  GError* error = nullptr;
  gchar* stored =
      secret_password_lookup_sync(&kSchema, nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) {  // no keyring on this desktop
    g_error_free(error);
    return from_file();
  }
  VaultKey key{};
  if (stored) {
    const bool ok = decode(stored, key);
    secret_password_free(stored);
    if (ok) return key;
  }
  randombytes_buf(key.data(), key.size());
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  if (!secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "Tavrilon session key", text,
                                  nullptr, &error, "purpose", kPurpose, nullptr)) {
    if (error) g_error_free(error);
    sodium_memzero(text, sizeof text);
    return from_file();
  }
  sodium_memzero(text, sizeof text);
  return key;
}

}  // namespace tavrilon::gtk
