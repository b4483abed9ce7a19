/*
 * Turns the core's event text into a JSON object and reads the host's welcome into rights and a
 * monitor list. Every field goes through the fields readers, so a missing or mistyped value falls
 * back to its default instead of failing.
 */
#include "viewer/session_events.h"

#include <cmath>

#include "common.h"
#include "viewer/event_fields.h"

namespace nativeui {
namespace {

// A number the host sent, as a whole number for a label. Converting a
// double beyond the integer range is undefined, and a host may send 1e300.
std::string whole(double value) {
  constexpr double kLargest = 9007199254740992.0;  // 2^53: every whole number below is exact
  // The negated comparison also catches NaN, which becomes 0; 1e300 becomes 2^53 and -1e300
  // becomes -2^53.
  if (!(std::abs(value) <= kLargest)) value = std::isnan(value) ? 0 : std::copysign(kLargest, value);
  return std::to_string(static_cast<long long>(value));
}

}  // namespace

nlohmann::json sessionEvent(char16_t const* text) {
  if (!text) return nullptr;
  // With exceptions off, parse gives a discarded value for bad text instead of throwing; that
  // value is no object, so it ends as null.
  auto event = nlohmann::json::parse(toUtf8(text), nullptr, false);
  return event.is_object() ? event : nlohmann::json();
}

WelcomeRights welcomeRights(nlohmann::json const& welcome) {
  double const files = fields::number(welcome, "Number");
  // Number 1 grants files, and 2 grants full file access as well; 0, a negative value or a missing
  // key grants neither.
  return {fields::flag(welcome, "Flag"), files > 0, files == 2};
}

std::u16string monitorItemText(nlohmann::json const& monitor) {
  std::string text = "Ekran " + whole(fields::number(monitor, "Number", 1));
  if (fields::flag(monitor, "Primary")) text += " · Ana";
  text += " · " + whole(fields::number(monitor, "Width")) + " × " + whole(fields::number(monitor, "Height"));
  return fromUtf8(text);
}

MonitorChoices monitorChoices(nlohmann::json const& welcome) {
  MonitorChoices choices;
  choices.selectedMonitor = fields::text(welcome, "Monitor");
  choices.ids.assign(1, "");
  choices.texts.assign(1, u"Tüm ekranlar");
  auto const monitors = welcome.is_object() ? welcome.find("Monitors") : welcome.end();
  if (welcome.is_object() && monitors != welcome.end() && monitors->is_array()) {
    for (auto const& monitor : *monitors) {
      choices.ids.push_back(fields::text(monitor, "Id"));
      choices.texts.push_back(monitorItemText(monitor));
      if (choices.ids.back() == choices.selectedMonitor) choices.selected = static_cast<std::int32_t>(choices.ids.size() - 1);
    }
  }
  return choices;
}

}  // namespace nativeui
