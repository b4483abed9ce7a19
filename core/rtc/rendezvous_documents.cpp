#include <string>

#include "base/utilities.h"
#include "rtc/rendezvous.h"

namespace hv {
namespace {

std::string typedText(const nlohmann::json& fields, const char* name, const char* member) {
  return fields.at(name).value(member, std::string());
}

}  // namespace

bool roomOpen(const nlohmann::json& room) {
  return !room.is_null() && isFuture(typedText(room, "expiresAt", "timestampValue"));
}

bool signalFresh(const nlohmann::json& signal) { return isFuture(typedText(signal, "expiresAt", "timestampValue")); }

std::string signalOffer(const nlohmann::json& signal) { return typedText(signal, "offer", "stringValue"); }

std::string signalAnswer(const nlohmann::json& signal) { return typedText(signal, "answer", "stringValue"); }

bool signalServed(const nlohmann::json& signal) {
  // Read without failing: whatever else a viewer put there, an answer is
  // only a text the host wrote.
  const auto field = signal.find("answer");
  if (field == signal.end() || !field->is_object()) return false;
  const auto text = field->find("stringValue");
  return text != field->end() && text->is_string() && !text->get_ref<const std::string&>().empty();
}

}  // namespace hv
