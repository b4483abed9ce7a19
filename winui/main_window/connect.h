#pragma once
// The text handed to hv_connect for what the user typed into Target.
#include <string>

#include <nlohmann/json.hpp>

namespace nativeui {

// typed as it stands, or, when typed (without spaces and "-") is a
// remembered identifier whose entry names an owner, the compact JSON
// {"DeviceId","ExpectedOwner"}, so that the core refuses a device that
// another account now holds.
std::u16string connectTarget(std::u16string const& typed, nlohmann::json const& history);

}  // namespace nativeui
