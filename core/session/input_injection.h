#pragma once
// Keyboard and mouse input of the viewer, injected into this computer's
// desktop. The keys and buttons the viewer holds are remembered process-wide
// so that all of them can be let go at once.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace hv {

void injectInput(const nlohmann::json& message, const std::string& monitorId);
void releaseInput();
bool isExtendedKey(std::uint32_t virtualKey);

}  // namespace hv
