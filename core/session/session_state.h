#pragma once
// The record of one viewer session on the host, shared by its packet
// handler, its frame thread and the host's session loop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "session/permission.h"

namespace hv {

class AudioSession;
class Files;
class Host;
struct HostConnection;
class Raw;
class Wire;

struct SessionState {
  std::atomic<bool> established{false};
  // The first packet (a hello, or whatever stands in its place) arrived whole.
  std::atomic<bool> greeted{false};
  // A packet of the viewer is being handled: the viewer waits for the host's
  // answer (its turn at the PIN, the user's approval, a wrong guess's pause,
  // a request), so it is silent because the host keeps it waiting, not
  // because it is gone. answeredAt: when the last one's handling ended
  // (steady clock ticks).
  std::atomic<bool> handling{false};
  std::atomic<std::int64_t> answeredAt{0};
  std::atomic<bool> ready{false};
  std::string ticket;  // the session ticket of a viewer that came by device identifier
  Permission permission;
  std::atomic<bool> tiles{true};
  std::string monitor;
  std::mutex lock;  // guards monitor
  std::atomic<std::int32_t> intervalMs{33};
  std::atomic<std::int32_t> quality{95};
  std::atomic<std::int32_t> width{0};
  std::atomic<bool> png{true};
  std::atomic<bool> streaming{false};
  std::shared_ptr<Files> files;
  std::shared_ptr<AudioSession> audio;
  std::weak_ptr<Wire> wire;
  Host* host = nullptr;
  std::string label;
  std::shared_ptr<Raw> raw;
  // This session holds the host's session slot and is the host's current
  // session; a connection that was never admitted touches neither.
  std::atomic<bool> slotHeld{false};
  // The accept thread's record of a TCP connection; null for WebRTC.
  HostConnection* connection = nullptr;

  // Wakes the host's session loop when the wire closes, and the frame thread
  // as well as when the screen or a picture setting changes.
  std::mutex endLock;
  std::condition_variable ended;
};

}  // namespace hv
