#pragma once
// Reading the core's events key by key: a missing key, or one of another
// type, reads as the default ("" , 0, false) and never stops the step.
#include <string>

#include <nlohmann/json.hpp>

namespace nativeui::fields {

inline std::string text(nlohmann::json const& object, char const* key) {
  if (!object.is_object()) return {};
  auto const found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

inline double number(nlohmann::json const& object, char const* key, double fallback = 0) {
  if (!object.is_object()) return fallback;
  auto const found = object.find(key);
  if (found == object.end()) return fallback;
  if (found->is_number()) return found->get<double>();
  if (found->is_boolean()) return found->get<bool>() ? 1 : 0;
  return fallback;
}

inline bool flag(nlohmann::json const& object, char const* key) {
  if (!object.is_object()) return false;
  auto const found = object.find(key);
  if (found == object.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  return false;
}

}  // namespace nativeui::fields
