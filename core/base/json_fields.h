#pragma once
// Fields of a packet or request read as a peer may send them: a number of
// any size, sign or fraction, and a value of any type where text is expected.
// Reading a number straight into a narrow integer wraps large values (2^32 + 1
// would read as 1), which would slip past every range check after it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace hv {

// The text of object[key]; empty when object is not an object or the field
// is missing or not text.
std::string textField(const nlohmann::json& object, const char* key);

// object[key] as a whole number within [low, high]: a fraction is cut toward
// zero, a number beyond the range takes the nearer end, a missing field is
// fallback. Raises "“key” bir sayı olmalı." for a value that is not a number.
std::int64_t integerField(const nlohmann::json& object, const char* key, std::int64_t fallback, std::int64_t low,
                          std::int64_t high);

// object[key] as a whole number, exactly; nothing (false) when it is missing,
// not a number, fractional or outside [low, high].
bool exactIntegerField(const nlohmann::json& object, const char* key, std::int64_t low, std::int64_t high,
                       std::int64_t& out);

}  // namespace hv
