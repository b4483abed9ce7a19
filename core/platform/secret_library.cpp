/*
 * Builds one table of the libsecret functions the protection layer calls, resolving each by its
 * symbol name from the library loaded at run time, once, on first use.
 */
#include "platform/secret_library.h"

#include "binding/late_library.h"

namespace hv::platform {
namespace {

SecretLibrary bindSecret() {
  const LateLibrary library("libsecret-1.so.0", "Secret Service kitaplığı yüklenemedi");
  SecretLibrary secret{};
  library.resolve(secret.collection_for_alias_sync, "secret_collection_for_alias_sync");
  library.resolve(secret.collection_get_locked, "secret_collection_get_locked");
  library.resolve(secret.item_get_locked, "secret_item_get_locked");
  library.resolve(secret.item_get_secret, "secret_item_get_secret");
  library.resolve(secret.service_disconnect, "secret_service_disconnect");
  library.resolve(secret.service_get_sync, "secret_service_get_sync");
  library.resolve(secret.service_search_sync, "secret_service_search_sync");
  library.resolve(secret.service_store_sync, "secret_service_store_sync");
  library.resolve(secret.value_get, "secret_value_get");
  library.resolve(secret.value_new, "secret_value_new");
  library.resolve(secret.value_unref, "secret_value_unref");
  return secret;
}

}  // namespace

const SecretLibrary& secretLibrary() {
  // A function-local static is set up by one caller while others wait; if bindSecret throws, the
  // setup counts as unfinished and the next call runs it again.
  static const SecretLibrary secret = bindSecret();
  return secret;
}

}  // namespace hv::platform
