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
// Refuses text nested deeper than kMaxJsonDepth (see jsonNestingWithin).
nlohmann::json parseJson(std::string_view text);
// Hands the memory of a long string that parseJson made, and that is no
// longer needed, to the next long string it reads.
void reuseText(std::string&& text);

// No message of the system nests anywhere near this deep.
inline constexpr int kMaxJsonDepth = 256;

// False when the text opens more than `limit` arrays and objects inside one
// another. One pass over the bytes, building nothing: the JSON library would
// build the whole nested structure (about 70 bytes a level) before its error.
bool jsonNestingWithin(std::string_view text, int limit = kMaxJsonDepth);

}  // namespace hv
