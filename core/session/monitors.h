#pragma once
// Display monitors by id; the empty id names the whole virtual screen.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace hv {

struct MonitorInfo {
  std::string id;
  platform::Rect rect;
  bool primary = false;
};

// Primary first, the others in enumeration order.
std::vector<MonitorInfo> listMonitors();
nlohmann::json monitorsJson();
// Throws "Seçili ekran artık bağlı değil." for an id no connected monitor has.
platform::Rect findMonitor(const std::string& id);

}  // namespace hv
