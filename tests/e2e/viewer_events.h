/*
 * Gathers the JSON events that the core library hands to a C-style callback and lets a test wait
 * for them by kind. callback parses each UTF-16 text, appends it under the mutex and wakes every
 * waiter. next scans forward from a per-kind cursor in taken, so each event of a kind is returned
 * once and in arrival order, and it returns nothing when the timeout passes first. count tallies
 * all stored events of a kind, whether taken or not.
 */
#pragma once
// Collects the events of a viewer connection made through the real library.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/core_library.h"

namespace hv::test {

class ViewerEvents {
 public:
  static void callback(void* context, const char16_t* text) {
    auto* self = static_cast<ViewerEvents*>(context);
    auto event = nlohmann::json::parse(utf8(text));
    std::lock_guard guard(self->lock);
    self->events.push_back(std::move(event));
    self->arrived.notify_all();
  }

  // Waits for the next event of this kind after the ones already taken.
  std::optional<nlohmann::json> next(const std::string& kind,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock guard(lock);
    std::optional<nlohmann::json> found;
    arrived.wait_for(guard, timeout, [&] {
      // The cursor for this kind also moves past events of other kinds, so a later wait never
      // rescans them. On a match it steps past the match before returning, so the same event is
      // never handed out twice.
      for (; taken[kind] < events.size(); ++taken[kind])
        if (events[taken[kind]].value("Kind", "") == kind) {
          found = events[taken[kind]++];
          return true;
        }
      return false;
    });
    return found;
  }

  std::size_t count(const std::string& kind) {
    std::lock_guard guard(lock);
    std::size_t n = 0;
    for (const auto& event : events) n += event.value("Kind", "") == kind;
    return n;
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<nlohmann::json> events;
  std::map<std::string, std::size_t> taken;
};

}  // namespace hv::test
