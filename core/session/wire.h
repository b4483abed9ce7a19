#pragma once
// The message layer of every viewer-host connection: one-way packets,
// requests paired with replies by "Id"/"Reply", a packet handler for the rest,
// the viewer's keep-alive and one orderly way to end with a reason.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "session/tls.h"

namespace hv {

class Wire {
 public:
  static std::shared_ptr<Wire> create(std::shared_ptr<Tls> channel);
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Starts the reader and the ping thread; set the handlers first.
  void start();
  void send(const nlohmann::json& packet);
  nlohmann::json request(nlohmann::json packet);

  // A request on its way; its reply is taken with await().
  struct Sent {
    std::string id;
    std::future<nlohmann::json> reply;
    std::chrono::steady_clock::time_point deadline;
  };
  // request() in two halves, so that several requests can be under way at
  // once: a transfer keeps the connection busy while the other side works on
  // the block before. The reply limit counts from the send.
  Sent post(nlohmann::json packet);
  nlohmann::json await(Sent& sent);
  // Gives a posted request up; a reply that still comes goes to onPacket.
  void forget(const Sent& sent);

  // A request already given its "Id" and turned into the bytes that travel
  // (length and JSON text). Made on any thread, so that a transfer builds its
  // next packets while this connection encrypts and sends the one before.
  struct Prepared {
    std::string id;
    std::string bytes;
  };
  // expected: about how long the text will be, so that it is laid out once
  // instead of growing while it is written.
  static Prepared prepare(nlohmann::json packet, std::size_t expected = 0);
  Sent postPrepared(const Prepared& prepared);
  // One-way: a whole packet (length and JSON text) framed by the caller.
  void sendFramed(const char* bytes, std::size_t length);
  void close();
  void closeWith(const std::string& why);
  std::string closeReason();
  // Waits for the reader thread unless it is the calling thread, and once the
  // wire is closed for the ping thread too: afterwards no thread of the wire
  // holds it, so the owner's last reference frees the channel there and then,
  // not a thread that may still be running while the process exits.
  void joinReader();

  std::weak_ptr<Wire> self;
  std::shared_ptr<Tls> tls;
  std::thread reader;
  std::thread pinger;
  std::mutex lock;
  std::map<std::string, std::shared_ptr<std::promise<nlohmann::json>>> pending;
  std::function<void(const nlohmann::json&)> onPacket;
  std::function<void()> onClosed;
  std::atomic<bool> closed{false};
  std::atomic<bool> welcomed{false};
  std::string reason;

 private:
  explicit Wire(std::shared_ptr<Tls> channel);
  // The two threads' entries: each ends in the connection's one way of
  // failing (closeWith), whatever its body raises.
  void readLoop();
  void pingLoop();
  void receive();
  void keepAlive();
  // Registers the request id as waiting for its reply.
  Sent expectReply(std::string id);

  // Lets close() wake the ping thread at once instead of at its next tick.
  std::mutex pingLock;
  std::condition_variable pingWake;
};

}  // namespace hv
