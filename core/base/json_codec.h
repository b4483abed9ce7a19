#pragma once
// JSON text in and out, byte for byte as the JSON library writes and reads
// it (compact, members sorted, non-ASCII kept as UTF-8, invalid UTF-8
// refused), but fast on the long Base64 strings that tiles and file chunks
// travel in. Errors are the JSON library's own: any text this codec does not
// take on its fast path is handed to the library, which then reports it.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hv {

// Appends the compact text of value to out.
void writeJson(std::string& out, const nlohmann::json& value);
std::string toJsonText(const nlohmann::json& value);
nlohmann::json parseJson(std::string_view text);

}  // namespace hv
