// The protection key in the Secret Service (GNOME Keyring, KWallet and others)
// through libsecret. Only a service that already runs is used, with a bounded
// wait, and never one that would have to ask the user to unlock it.
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/thread_entry.h"
#include "base/utilities.h"
#include "platform/gio_library.h"
#include "platform/protect_keys.h"
#include "platform/secret_library.h"

namespace hv::platform::protect_keys {
namespace {

constexpr auto serviceWait = std::chrono::seconds(3);
constexpr int busCallTimeoutMs = 1000;

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "org.halvio.DataProtectionKey",
      SECRET_SCHEMA_NONE,
      {{"key-id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// libsecret's calls are serialised: its service object is shared by the process.
std::mutex& serviceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Cancels the pending D-Bus calls of one operation once the wait is over, so a
// hung service delays a caller by a few seconds at most.
class Deadline {
 public:
  Deadline() : cancellable_(gioLibrary().cancellable_new()), watcher_([this] { runThreadBody([this] { watch(); }); }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    watcher_.join();
    gioLibrary().object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }
  bool expired() const { return gioLibrary().cancellable_is_cancelled(cancellable_); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, serviceWait, [this] { return done_; })) gioLibrary().cancellable_cancel(cancellable_);
  }
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watcher_;
};

template <class T, void (*Free)(T*)>
struct Owned {
  T* ptr = nullptr;
  Owned() = default;
  explicit Owned(T* p) : ptr(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ptr) Free(ptr);
  }
  T* get() const { return ptr; }
};
void freeError(GError* e) { g_error_free(e); }
void unrefService(SecretService* s) { gioLibrary().object_unref(s); }
void freeItemList(GList* list) { g_list_free_full(list, gioLibrary().object_unref); }
using ErrorPtr = Owned<GError, freeError>;
using ServicePtr = Owned<SecretService, unrefService>;
using ItemList = Owned<GList, freeItemList>;

int errorCode(const GError* error, const Deadline& deadline) {
  if (deadline.expired()) return ETIMEDOUT;
  if (error != nullptr && error->domain == gioLibrary().io_error_quark() && error->code == G_IO_ERROR_TIMED_OUT) return ETIMEDOUT;
  return ENOTCONN;
}

// Without a session bus address D-Bus would try to start a bus of its own
// (autolaunch); the service is then simply not running.
bool sessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool serviceRunning(const Deadline& deadline, int& code) {
  if (!sessionBusKnown()) {
    code = ENOTCONN;
    return false;
  }
  GError* raw = nullptr;
  GDBusConnection* bus = gioLibrary().bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw);
  ErrorPtr error(raw);
  if (bus == nullptr) {
    code = errorCode(raw, deadline);
    return false;
  }
  raw = nullptr;
  GVariant* reply = gioLibrary().dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      busCallTimeoutMs, deadline.cancellable(), &raw);
  ErrorPtr callError(raw);
  gioLibrary().object_unref(bus);
  if (reply == nullptr) {
    code = errorCode(raw, deadline);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) code = ENOTCONN;
  return owned != FALSE;
}

// The service object is dropped after each use: a keyring daemon that was
// restarted meanwhile would otherwise be reached through a dead session.
struct Disconnect {
  bool opened = false;  // libsecret is bound and may hold a service object
  ~Disconnect() {
    if (opened) secretLibrary().service_disconnect();
  }
};

// libsecret is bound here, once a service is known to run.
SecretService* openService(const Deadline& deadline, Disconnect& disconnect, int& code) {
  try {
    secretLibrary();
  } catch (const std::runtime_error&) {
    code = ELIBACC;
    return nullptr;
  }
  disconnect.opened = true;
  GError* raw = nullptr;
  SecretService* service =
      secretLibrary().service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw);
  ErrorPtr error(raw);
  if (service == nullptr) code = errorCode(raw, deadline);
  return service;
}

bool defaultCollectionUnlocked(SecretService* service, const Deadline& deadline, int& code) {
  GError* raw = nullptr;
  SecretCollection* collection = secretLibrary().collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw);
  ErrorPtr error(raw);
  if (collection == nullptr) {
    code = raw != nullptr ? errorCode(raw, deadline) : ENOENT;
    return false;
  }
  const bool locked = secretLibrary().collection_get_locked(collection);
  gioLibrary().object_unref(collection);
  if (locked) code = EACCES;
  return !locked;
}

// The attributes that name a key by its id, as stored and searched for.
GHashTable* idAttributes(const KeyId& id) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attributes, const_cast<char*>("key-id"), g_strdup(toHex(id.data(), id.size()).c_str()));
  return attributes;
}

// Every stored key of the schema, or only the one with the given id.
// Returns false when the search itself failed.
bool searchKeys(SecretService* service, const KeyId* wanted, const Deadline& deadline, ItemList& items,
                int& code) {
  GHashTable* attributes =
      wanted != nullptr ? idAttributes(*wanted) : g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  GError* raw = nullptr;
  GList* found = secretLibrary().service_search_sync(
      service, keySchema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), deadline.cancellable(),
      &raw);
  g_hash_table_unref(attributes);
  ErrorPtr error(raw);
  if (raw != nullptr) {
    code = errorCode(raw, deadline);
    return false;
  }
  items.ptr = found;
  return true;
}

// The key held by one item; EACCES when the item is locked.
bool keyOfItem(SecretItem* item, StoredKey& out, int& code) {
  if (secretLibrary().item_get_locked(item)) {
    code = EACCES;
    return false;
  }
  SecretValue* value = secretLibrary().item_get_secret(item);
  if (value == nullptr) {
    code = EACCES;
    return false;
  }
  gsize length = 0;
  const gchar* text = secretLibrary().value_get(value, &length);
  bool ok = false;
  try {
    auto decoded = base64Decode(std::string_view(text, length));
    if (decoded.size() == keySize) {
      SecretBytes key(keySize);
      std::copy(decoded.begin(), decoded.end(), key.data());
      out.id = keyIdOf(key);
      out.key = std::move(key);
      ok = true;
    }
    std::fill(decoded.begin(), decoded.end(), 0);
  } catch (...) {
  }
  secretLibrary().value_unref(value);
  if (!ok) code = EINVAL;
  return ok;
}

// GIO is bound here, once a session bus is known; without it no service
// can be reached.
bool gioBound(int& code) {
  try {
    gioLibrary();
    return true;
  } catch (const std::runtime_error&) {
    code = ELIBACC;
    return false;
  }
}

}  // namespace

Found secretServiceKey(const KeyId& wanted, StoredKey& out, int& code) {
  // Without a session bus there is nothing to wait for: no deadline thread
  // (one per call, the most of a protect call's time on a busy machine).
  if (!sessionBusKnown()) {
    code = ENOTCONN;
    return Found::unavailable;
  }
  if (!gioBound(code)) return Found::unavailable;
  std::lock_guard lock(serviceMutex());
  Disconnect disconnect;
  Deadline deadline;
  if (!serviceRunning(deadline, code)) return Found::unavailable;
  const ServicePtr service(openService(deadline, disconnect, code));
  if (service.get() == nullptr) return Found::unavailable;
  ItemList items;
  if (!searchKeys(service.get(), &wanted, deadline, items, code)) return Found::unavailable;
  // A reachable service without the key means the key was deleted: nothing
  // will open the blob again.
  if (items.get() == nullptr) return Found::missing;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    StoredKey candidate;
    if (!keyOfItem(static_cast<SecretItem*>(node->data), candidate, code)) return Found::unavailable;
    if (candidate.id == wanted) {
      out = std::move(candidate);
      return Found::yes;
    }
  }
  return Found::missing;
}

bool secretServiceCurrentKey(StoredKey& out, int& code) {
  if (!sessionBusKnown()) {
    code = ENOTCONN;
    return false;
  }
  if (!gioBound(code)) return false;
  std::lock_guard lock(serviceMutex());
  Disconnect disconnect;
  Deadline deadline;
  if (!serviceRunning(deadline, code)) return false;
  const ServicePtr service(openService(deadline, disconnect, code));
  if (service.get() == nullptr) return false;
  if (!defaultCollectionUnlocked(service.get(), deadline, code)) return false;

  ItemList items;
  if (!searchKeys(service.get(), nullptr, deadline, items, code)) return false;
  // Two processes may each have created a key; both stay usable, and the
  // smallest id is the one chosen for new blobs.
  bool have = false;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    StoredKey candidate;
    if (!keyOfItem(static_cast<SecretItem*>(node->data), candidate, code)) continue;
    if (!have || candidate.id < out.id) {
      out = std::move(candidate);
      have = true;
    }
  }
  if (have) return true;

  StoredKey fresh{SecretBytes(keySize), {}};
  if (!randomBytes(fresh.key.data(), fresh.key.size())) {
    code = EIO;
    return false;
  }
  fresh.id = keyIdOf(fresh.key);
  std::string encoded = base64Encode(fresh.key.data(), fresh.key.size());
  SecretValue* value =
      secretLibrary().value_new(encoded.c_str(), static_cast<gssize>(encoded.size()), "text/plain");
  wipeText(encoded);
  GHashTable* attributes = idAttributes(fresh.id);
  GError* raw = nullptr;
  const gboolean stored =
      secretLibrary().service_store_sync(service.get(), keySchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                "Halvio veri koruma anahtarı", value, deadline.cancellable(), &raw);
  g_hash_table_unref(attributes);
  secretLibrary().value_unref(value);
  ErrorPtr error(raw);
  if (!stored) {
    code = errorCode(raw, deadline);
    return false;
  }
  out = std::move(fresh);
  return true;
}

}  // namespace hv::platform::protect_keys
