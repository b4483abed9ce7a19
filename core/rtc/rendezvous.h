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

// Readers of the two documents' fields, which another account writes: the
// room the host made, the signal document the viewer made and the host
// answers in (rendezvous_documents.cpp). A field that is missing altogether
// fails with the JSON library's error; one without its typed member reads
// as empty.
// The room exists and its "expiresAt" lies ahead (null fields: no room).
bool roomOpen(const nlohmann::json& room);
// The signal's "expiresAt" lies ahead.
bool signalFresh(const nlohmann::json& signal);
// The viewer's "offer", and the host's "answer" (empty until it is written).
std::string signalOffer(const nlohmann::json& signal);
std::string signalAnswer(const nlohmann::json& signal);
// The host is the one that writes the answer: a request that holds one has
// been served (one that a viewer made with an answer only turns that viewer
// away). Never fails: a request without an answer text has not been served.
bool signalServed(const nlohmann::json& signal);

}  // namespace hv
