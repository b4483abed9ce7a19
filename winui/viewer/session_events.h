#pragma once
// What a session reads of the core's events: the event object itself, and
// of the host's welcome the rights it grants and the monitors it offers.
// Everything here comes from the host, so any shape or value is read
// without failing.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nativeui {

// The core's event text as an object; null for anything else.
nlohmann::json sessionEvent(char16_t const* text);

struct WelcomeRights {
  bool control = false;
  bool files = false;
  bool fullFileAccess = false;
};
WelcomeRights welcomeRights(nlohmann::json const& welcome);

// The monitor list: "Tüm ekranlar" first (the id ""), then the host's
// monitors in its order; `selected` is the host's current one.
struct MonitorChoices {
  std::vector<std::string> ids;
  std::vector<std::u16string> texts;
  std::int32_t selected = 0;
  std::string selectedMonitor;
};
MonitorChoices monitorChoices(nlohmann::json const& welcome);

// "Ekran 1 · Ana · 2560 × 1440"
std::u16string monitorItemText(nlohmann::json const& monitor);

}  // namespace nativeui
