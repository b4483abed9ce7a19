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

}  // namespace hv
