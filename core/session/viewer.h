#pragma once
// The viewer's side: opening a connection to a host and the session that
// runs on it.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace hv {

struct Handle;
class Wire;

// Finds the host of the code, opens the pinned TLS channel over TCP and
// returns the wire over it, not yet started.
std::shared_ptr<Wire> connectToHost(const nlohmann::json& code, const std::function<void(const std::string&)>& status);
// The whole connect sequence; fills handle.wire and returns after the welcome.
void connectViewer(Handle& handle, const std::string& target);

nlohmann::json viewerRequest(Handle& handle, const nlohmann::json& request);
void onViewerPacket(Handle& handle, const nlohmann::json& packet);
void onViewerClosed(Handle& handle);
// The sink of the connection's own sound: levels and failures as events,
// packets to the host.
void onViewerSound(Handle& handle, const std::weak_ptr<Wire>& wire, const nlohmann::json& message);
// "audio-options": the connection's own capture and playback.
nlohmann::json applyAudioOptions(Handle& handle, const nlohmann::json& request);

}  // namespace hv
