#include "main_window/connect.h"

#include "common.h"

namespace nativeui {

std::u16string connectTarget(std::u16string const& typed, nlohmann::json const& history) {
  std::string key;
  for (char c : toUtf8(typed))
    if (c != ' ' && c != '-') key += c;
  std::u16string target = typed;
  if (!history.is_array()) return target;
  for (nlohmann::json const& entry : history) {
    if (!entry.is_object() || entry.value("Id", nlohmann::json()) != key) continue;
    auto const owner = entry.find("Owner");
    if (owner == entry.end() || !owner->is_string() || owner->get<std::string>().empty()) continue;
    // The members in this order, compact: the core reads the text as it is.
    target = fromUtf8(R"({"DeviceId":)" + nlohmann::json(key).dump() + R"(,"ExpectedOwner":)" + owner->dump() + "}");
  }
  return target;
}

}  // namespace nativeui
