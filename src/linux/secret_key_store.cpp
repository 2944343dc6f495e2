/*
 * Supplies the vault key, from the user's keyring when it is usable and from the fallback file
 * otherwise. load_or_create opens the default collection, looks for the item tagged with kPurpose
 * and decodes its base64 text. When that yields no key, it makes a random one and stores it under
 * the same attributes, so the next start finds it.
 */
#include "linux/secret_key_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>

namespace tavrilon::gtk {
namespace {

// The schema name takes part in the match, as do the attributes: change either and a stored key is
// no longer found. The null name ends the attribute list.
const SecretSchema kSchema = {
    "com.tavrilon.app.SessionKey",
    SECRET_SCHEMA_NONE,
    {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr const char* kPurpose = "session-token";

// Succeeds only if the whole text is base64 and gives exactly key.size() bytes. A failure can
// leave key partly written.
bool decode(const char* text, VaultKey& key) {
  std::size_t size = 0;
  return sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &size, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         size == key.size();
}

// The default collection, only when it exists and is unlocked: anything
// else would ask the keyring to show a prompt, and the session must not
// wait on a dialog.
SecretCollection* open_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    if (error) g_error_free(error);
    return nullptr;
  }
  // A missing default collection gives null here, so the caller has one null case for every reason
  // not to use the keyring.
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  if (error) g_error_free(error);
  if (collection && secret_collection_get_locked(collection)) {
    g_object_unref(collection);
    return nullptr;
  }
  return collection;
}

}  // namespace

Result<VaultKey> SecretKeyStore::load_or_create() {
  // A repeated sodium_init returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return Error{"libsodium could not start"};
  SecretCollection* collection = open_default_collection();
  if (!collection) return from_file();

  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
  GError* error = nullptr;
  GList* items = secret_collection_search_sync(collection, &kSchema, attributes,
                                               SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
  VaultKey key{};
  bool found = false;
  if (items) {
    if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data))) {
      found = decode(secret_value_get_text(value), key);
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
  }
  // The create call below reuses this pointer, and GLib wants it null.
  if (error) g_clear_error(&error);

  bool stored = found;
  if (!found) {
    randombytes_buf(key.data(), key.size());
    // 32 bytes become 44 base64 characters plus the terminator: 45.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    SecretValue* value = secret_value_new(text, -1, "text/plain");
    SecretItem* item =
        secret_item_create_sync(collection, &kSchema, attributes, "Tavrilon session key", value,
                                SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
    secret_value_unref(value);
    sodium_memzero(text, sizeof text);
    stored = item != nullptr;
    if (item) g_object_unref(item);
    if (error) g_clear_error(&error);
  }
  g_hash_table_unref(attributes);
  g_object_unref(collection);
  // A new key that could not be stored is dropped, since the next start could not load it.
  return stored ? Result<VaultKey>(key) : from_file();
}

}  // namespace tavrilon::gtk
