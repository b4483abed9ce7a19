/*
 * Reads fields of a peer's message by type, through findField, which also checks that the
 * container is an object. The strict readers refuse a wrong type through refuse: they throw the
 * caller's `refusal` text if there is one, otherwise a sentence naming the key. textField and the
 * two integer readers return a fallback or false when the container is not an object. integerField
 * forces any number into range with clampNumber, while exactIntegerField turns down anything that
 * is not already a whole number in range.
 */
#include "base/json_fields.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hv {
namespace {

// The number's value clamped into [low, high], fraction cut toward zero.
std::int64_t clampNumber(const nlohmann::json& number, std::int64_t low, std::int64_t high) {
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    // An unsigned value above high becomes high, and the cast to signed happens only below high.
    // For example, 5000000000 with high 2147483647 gives 2147483647.
    return value > static_cast<std::uint64_t>(high) ? high : std::max(static_cast<std::int64_t>(value), low);
  }
  if (number.is_number_integer()) return std::clamp(number.get<std::int64_t>(), low, high);
  // Truncation moves toward zero, so -3.7 becomes -3. NaN fails both negated comparisons below, so
  // it comes out as low.
  const double value = std::trunc(number.get<double>());
  // Compared as doubles first: converting a double outside the range is undefined.
  if (!(value > static_cast<double>(low))) return low;
  if (!(value < static_cast<double>(high))) return high;
  return std::clamp(static_cast<std::int64_t>(value), low, high);
}

[[noreturn]] void refuse(const char* key, const char* refusal, const char* what) {
  if (refusal != nullptr) throw std::runtime_error(refusal);
  // The key goes in curly quotes before the fixed phrase, so key "port" with kNumber gives “port”
  // bir sayı olmalı.
  throw std::runtime_error(std::string("“") + key + "” " + what);
}

// The field, null when it is missing; refused when object is not an object.
const nlohmann::json* findField(const nlohmann::json& object, const char* key, const char* refusal,
                                const char* what) {
  if (!object.is_object()) refuse(key, refusal, what);
  const auto field = object.find(key);
  // The pointer refers into `object` and stays valid only while that JSON value is alive and
  // unchanged.
  return field == object.end() ? nullptr : &*field;
}

const char* const kText = "bir metin olmalı.";
const char* const kFlag = "true veya false olmalı.";
const char* const kNumber = "bir sayı olmalı.";

}  // namespace

std::string strictText(const nlohmann::json& object, const char* key, const char* refusal) {
  const auto* field = findField(object, key, refusal, kText);
  // A missing field reads as empty text here; requiredText refuses it instead.
  if (field == nullptr) return {};
  if (!field->is_string()) refuse(key, refusal, kText);
  return field->get<std::string>();
}

std::string requiredText(const nlohmann::json& object, const char* key, const char* refusal) {
  const auto* field = findField(object, key, refusal, kText);
  if (field == nullptr || !field->is_string()) refuse(key, refusal, kText);
  return field->get<std::string>();
}

bool strictFlag(const nlohmann::json& object, const char* key, bool fallback, const char* refusal) {
  const auto* field = findField(object, key, refusal, kFlag);
  if (field == nullptr) return fallback;
  if (!field->is_boolean()) refuse(key, refusal, kFlag);
  return field->get<bool>();
}

double strictNumber(const nlohmann::json& object, const char* key, double fallback, const char* refusal) {
  const auto* field = findField(object, key, refusal, kNumber);
  if (field == nullptr) return fallback;
  if (!field->is_number()) refuse(key, refusal, kNumber);
  return field->get<double>();
}

std::string textField(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto field = object.find(key);
  return field != object.end() && field->is_string() ? field->get<std::string>() : std::string();
}

std::int64_t integerField(const nlohmann::json& object, const char* key, std::int64_t fallback, std::int64_t low,
                          std::int64_t high) {
  if (!object.is_object()) return fallback;
  const auto field = object.find(key);
  if (field == object.end()) return fallback;
  // A null refusal is passed, so this always raises the sentence naming the key, never a caller's
  // text.
  if (!field->is_number()) refuse(key, nullptr, kNumber);
  return clampNumber(*field, low, high);
}

bool exactIntegerField(const nlohmann::json& object, const char* key, std::int64_t low, std::int64_t high,
                       std::int64_t& out) {
  if (!object.is_object()) return false;
  const auto field = object.find(key);
  if (field == object.end() || !field->is_number()) return false;
  std::int64_t value;
  if (field->is_number_unsigned()) {
    const auto whole = field->get<std::uint64_t>();
    // A negative high admits no unsigned value. The check also stops high from being converted
    // into a huge unsigned bound.
    if (high < 0 || whole > static_cast<std::uint64_t>(high)) return false;
    value = static_cast<std::int64_t>(whole);
  } else if (field->is_number_integer()) {
    value = field->get<std::int64_t>();
  } else {
    const double number = field->get<double>();
    // 2.5 is turned down because trunc gives 2.0, and NaN is turned down because it never equals
    // itself. The bounds are checked as doubles before the cast, so the conversion stays in range.
    if (number != std::trunc(number) || number < static_cast<double>(low) || number > static_cast<double>(high))
      return false;
    value = static_cast<std::int64_t>(number);
  }
  // This catches signed integers outside the range and unsigned ones below low, for example 3 when
  // low is 10.
  if (value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace hv
