/*
 * Enumerates monitors from the platform desktop on every call and puts the primary first while
 * keeping the others in enumeration order. monitorsJson numbers them from 1 in that order, and
 * findMonitor resolves an id to its rectangle.
 */
#include "session/monitors.h"

#include <algorithm>
#include <stdexcept>

namespace hv {

std::vector<MonitorInfo> listMonitors() {
  std::vector<MonitorInfo> list;
  for (auto& record : platform::desktop()->monitors())
    list.push_back({std::move(record.deviceName), record.rect, record.primary});
  // The comparator puts only a primary before a non-primary, and stable_sort leaves every other
  // pair in order.
  std::stable_sort(list.begin(), list.end(),
                   [](const MonitorInfo& a, const MonitorInfo& b) { return a.primary && !b.primary; });
  return list;
}

nlohmann::json monitorsJson() {
  nlohmann::json entries = nlohmann::json::array();
  int number = 1;
  for (const auto& monitor : listMonitors())
    entries.push_back({{"Id", monitor.id},
                       {"Number", number++},
                       {"Width", monitor.rect.width()},
                       {"Height", monitor.rect.height()},
                       {"Primary", monitor.primary}});
  return entries;
}

platform::Rect findMonitor(const std::string& id) {
  // The empty id needs no enumeration: it always means the whole virtual screen.
  if (id.empty()) return platform::desktop()->virtualScreen();
  for (const auto& monitor : listMonitors())
    if (monitor.id == id) return monitor.rect;
  throw std::runtime_error("Seçili ekran artık bağlı değil.");
}

}  // namespace hv
