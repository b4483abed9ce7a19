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

// The fields below are read from what a peer sent, and a value of the wrong
// type is refused with a Turkish text: `refusal`, the failing request's own
// text, or without one a sentence that names the field. (The JSON library's
// own errors are English and name none.) An `object` that is not an object
// is refused the same way.

// object[key] as text; empty when the field is missing.
std::string strictText(const nlohmann::json& object, const char* key, const char* refusal = nullptr);
// object[key] as text; a missing field is refused too.
std::string requiredText(const nlohmann::json& object, const char* key, const char* refusal = nullptr);
// object[key] as true or false; fallback when the field is missing.
bool strictFlag(const nlohmann::json& object, const char* key, bool fallback, const char* refusal = nullptr);
// object[key] as a number; fallback when the field is missing.
double strictNumber(const nlohmann::json& object, const char* key, double fallback, const char* refusal = nullptr);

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
