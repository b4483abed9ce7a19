#pragma once
// The viewer's half of the rendezvous through the document database: for a
// host that cannot be reached over TCP, one offer and one answer exchanged
// through a signal document below the host's room, then TLS over the data
// channel. (The host's half is Host::signalLoop.)
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace hv {

class Tls;

// Yields the pinned TLS client channel over the opened data channel, or
// throws; removes whatever it created in the cloud when it fails.
std::shared_ptr<Tls> connectThroughRendezvous(const nlohmann::json& code,
                                              const std::function<void(const std::string&)>& status,
                                              const std::string& fingerprint);

// Paths of the two documents, below "invitations/".
inline std::string signalPath(const std::string& room) { return room + "/signal/connection"; }

}  // namespace hv
