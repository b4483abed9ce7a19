#pragma once
// The STUN servers the meeting page's peer connections use: the cloud
// configuration's "stunServers" (HALVIO_CLOUD_CONFIG, else "cloud.json"
// beside the program), each "stun:host[:port]" turned into
// "stun:address:port" ("[address]" for IPv6). The page's browser resolves no
// names itself.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nativeui {

// Every server whose name resolves within the budget, in order; an
// unreadable configuration gives none. Blocks: call it on a job thread.
std::vector<std::string> meetingIceServers(std::chrono::milliseconds budget = std::chrono::seconds(2));

// The same from the configuration document itself.
std::vector<std::string> iceServersFrom(nlohmann::json const& configuration, std::chrono::milliseconds budget);

}  // namespace nativeui
