#include "shell/early_host.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/startup_gate.h"
#include "shell/startup_timing.h"
#include "shell/user_folders.h"

namespace {

// Until the window takes the host, its events wait here in order and a
// permission asked waits for the window (a core thread blocks on it anyway
// until the user answers). When no window comes, the question is refused.
std::mutex g_lock;
std::condition_variable g_attached;
nativeui::Main* g_window = nullptr;
bool g_noWindow = false;
std::vector<std::u16string> g_early;

std::promise<void*> g_made;
bool g_expected = false;
std::optional<EarlyAddress> g_address;  // under g_lock
bool g_looking = false;                 // under g_lock: the lookup uses the host
std::condition_variable g_looked;

void relayEvent(void*, char16_t const* json) {
  std::unique_lock lock(g_lock);
  if (!g_window) {
    if (!g_noWindow && json) g_early.emplace_back(json);
    return;
  }
  auto* window = g_window;
  lock.unlock();
  nativeui::Main::callback(window, json);
}

int32_t relayConsent(void*, char16_t const* label) {
  std::unique_lock lock(g_lock);
  g_attached.wait(lock, [] { return g_window || g_noWindow; });
  auto* window = g_window;
  lock.unlock();
  return window ? nativeui::Main::consent(window, label) : 0;
}

}  // namespace

std::filesystem::path defaultShareFolder() {
  auto const profile = findProfileFolder();
  std::filesystem::path const folder = (profile ? *profile : std::filesystem::path(".")) / u"Halvio Paylaşım";
  std::filesystem::create_directories(folder);
  return folder;
}

void expectEarlyHost() {
  std::lock_guard guard(g_lock);
  g_window = nullptr;
  g_noWindow = false;
  g_early.clear();
  g_made = std::promise<void*>();
  g_expected = true;
  g_address.reset();
  g_looking = false;
}

void makeEarlyHost(CoreLibrary const& core, bool findAddress) {
  try {
    std::u16string const folder = defaultShareFolder().u16string();
    markStartup("hostStart");
    void* host = core.hv_host(&relayEvent, &relayConsent, nullptr, folder.c_str());
    markStartup("hostReady");
    // Making the host reads the device identity, not the back end's
    // configuration; every later call may, so the window gets the host once
    // the back end is settled too.
    passCoreCallGate();
    // The host is handed over at once and the lookup runs beside the
    // window's start; whoever closes the host waits for it first.
    bool const look = host && findAddress;
    if (look) {
      std::lock_guard guard(g_lock);
      g_looking = true;
    }
    g_made.set_value(host);
    if (!look) return;
    EarlyAddress found = askPublicAddress(core, host);
    markStartup("publicAddress");
    {
      std::lock_guard guard(g_lock);
      g_address = std::move(found);
      g_looking = false;
    }
    g_looked.notify_all();
  } catch (...) {
    g_made.set_exception(std::current_exception());
  }
}

EarlyAddress askPublicAddress(CoreLibrary const& core, void* host) {
  EarlyAddress found;
  try {
    found.address = callCore(core, host, {{"Kind", "public"}}, true, false).at("Address").get<std::string>();
  } catch (std::exception const& e) {
    found.error = e.what();
  }
  return found;
}

std::optional<EarlyAddress> takeEarlyAddress() {
  std::unique_lock lock(g_lock);
  g_looked.wait(lock, [] { return !g_looking; });
  return std::exchange(g_address, std::nullopt);
}

void awaitEarlyAddress() {
  std::unique_lock lock(g_lock);
  g_looked.wait(lock, [] { return !g_looking; });
}

std::future<void*> takeEarlyHost(nativeui::Main* main) {
  if (!std::exchange(g_expected, false)) return {};
  std::vector<std::u16string> early;
  {
    std::lock_guard guard(g_lock);
    g_window = main;
    early.swap(g_early);
  }
  g_attached.notify_all();
  for (auto const& json : early) nativeui::Main::callback(main, json.c_str());
  return g_made.get_future();
}

void closeUntakenEarlyHost(CoreLibrary const& core) {
  if (!std::exchange(g_expected, false)) return;
  {
    std::lock_guard guard(g_lock);
    g_noWindow = true;
    g_early.clear();
  }
  g_attached.notify_all();
  try {
    void* host = g_made.get_future().get();
    awaitEarlyAddress();
    if (host) core.hv_close(host);
  } catch (...) {
  }
}
