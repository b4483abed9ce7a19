// The JSON reader of the session channel, against the JSON library it must
// agree with: the same texts accepted with the same values, the same texts
// refused, and what it writes back byte for byte the library's compact text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<nlohmann::json> ours, library;
  try {
    ours = hv::parseJson(text);
  } catch (const nlohmann::json::exception&) {
  } catch (const std::runtime_error&) {
    // The one refusal the library does not share: nesting deeper than a
    // document needs, turned away before anything is built.
    if (hv::jsonNestingWithin(text)) std::abort();
    return 0;
  }
  try {
    library = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
  }
  if (ours.has_value() != library.has_value()) std::abort();
  if (!ours) return 0;
  if (*ours != *library) std::abort();
  std::string written;
  hv::writeJson(written, *ours);
  if (written != library->dump()) std::abort();
  return 0;
}
