#pragma once
// libsecret, bound when data protection first reaches a running Secret
// Service (see binding/late_library.h): the library and what it pulls in are
// not needed before the program's window shows, nor at all on a desktop
// without a keyring. The header is used for types only; GLib and GIO, which
// the program has loaded anyway, are called directly.
#include <libsecret/secret.h>

namespace hv::platform {

struct SecretLibrary {
  decltype(&::secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&::secret_collection_get_locked) collection_get_locked;
  decltype(&::secret_item_get_locked) item_get_locked;
  decltype(&::secret_item_get_secret) item_get_secret;
  decltype(&::secret_service_disconnect) service_disconnect;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_search_sync) service_search_sync;
  decltype(&::secret_service_store_sync) service_store_sync;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_unref) value_unref;
};

// The table, bound once by the first caller (others wait); throws
// std::runtime_error when libsecret cannot be bound, and tries again at the
// next call.
const SecretLibrary& secretLibrary();

}  // namespace hv::platform
