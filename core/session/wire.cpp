#include "session/wire.h"

#include <chrono>
#include <stdexcept>

#include "base/json_fields.h"
#include "base/thread_entry.h"
#include "base/utilities.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReplyLimit = 40s;
constexpr auto kPingInterval = 15s;

// Our own packets, and replies already taken off the connection.
std::string kindOf(const nlohmann::json& packet) { return textField(packet, "Kind"); }

const char* const kInvalidPacket = "Paket geçersiz.";

// A field of the envelope of a received packet. The other side keeps to the
// envelope or the connection ends: a body that is not an object, or a "Kind"
// or "Reply" that is there but not text, becomes the reason.
std::string envelopeField(const nlohmann::json& packet, const char* key) {
  return strictText(packet, key, kInvalidPacket);
}

void joinUnlessSelf(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

}  // namespace

Wire::Wire(std::shared_ptr<Tls> channel) : tls(std::move(channel)) {}

std::shared_ptr<Wire> Wire::create(std::shared_ptr<Tls> channel) {
  std::shared_ptr<Wire> wire(new Wire(std::move(channel)));
  wire->self = wire;
  return wire;
}

Wire::~Wire() {
  close();
  joinUnlessSelf(reader);
  joinUnlessSelf(pinger);
}

void Wire::start() {
  reader = std::thread([keep = self.lock()] { keep->readLoop(); });
  pinger = std::thread([keep = self.lock()] { keep->pingLoop(); });
}

void Wire::send(const nlohmann::json& packet) {
  if (closed.load()) throw std::runtime_error("Bağlantı kapandı.");
  tls->writePacket(packet);
  // The side that sent a welcome may wait without limit for the next packet.
  if (kindOf(packet) == "welcome") tls->idle.store(true);
}

nlohmann::json Wire::request(nlohmann::json packet) {
  Sent sent = post(std::move(packet));
  return await(sent);
}

Wire::Sent Wire::expectReply(std::string id) {
  Sent sent;
  sent.id = std::move(id);
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  sent.reply = promise->get_future();
  std::lock_guard guard(lock);
  pending[sent.id] = std::move(promise);
  return sent;
}

Wire::Sent Wire::post(nlohmann::json packet) { return postPrepared(prepare(std::move(packet))); }

Wire::Prepared Wire::prepare(nlohmann::json packet, std::size_t expected) {
  Prepared prepared;
  prepared.id = randomHex(16);
  packet["Id"] = prepared.id;
  prepared.bytes.reserve(expected);
  framePacket(prepared.bytes, packet);
  return prepared;
}

Wire::Sent Wire::postPrepared(const Prepared& prepared) {
  Sent sent = expectReply(prepared.id);
  try {
    if (closed.load()) throw std::runtime_error("Bağlantı kapandı.");
    std::lock_guard guard(tls->sendLock);
    tls->writeAll(reinterpret_cast<const unsigned char*>(prepared.bytes.data()), prepared.bytes.size());
  } catch (...) {
    forget(sent);
    throw;
  }
  sent.deadline = Clock::now() + kReplyLimit;
  return sent;
}

void Wire::sendFramed(const char* bytes, std::size_t length) {
  if (closed.load()) throw std::runtime_error("Bağlantı kapandı.");
  std::lock_guard guard(tls->sendLock);
  tls->writeAll(reinterpret_cast<const unsigned char*>(bytes), length);
}

nlohmann::json Wire::await(Sent& sent) {
  try {
    if (sent.reply.wait_until(sent.deadline) != std::future_status::ready)
      throw std::runtime_error("İstek zaman aşımı.");
    nlohmann::json reply = sent.reply.get();
    if (kindOf(reply) == "error") {
      const auto text = reply.find("Text");
      throw std::runtime_error(text != reply.end() && text->is_string() ? text->get<std::string>()
                                                                          : "İstek reddedildi.");
    }
    return reply;
  } catch (...) {
    forget(sent);
    throw;
  }
}

void Wire::forget(const Sent& sent) {
  std::lock_guard guard(lock);
  pending.erase(sent.id);
}

void Wire::readLoop() {
  // Whatever ends the reading, the connection closes and onClosed runs once,
  // and nothing leaves this thread: a failure of onClosed itself (an event
  // that cannot be delivered) is only logged.
  runThreadBody([this] { receive(); },
                [this](const std::string& why) {
                  if (!closed.load()) closeWith(why);
                });
  runThreadBody([this] {
    close();
    if (onClosed) onClosed();
  });
}

void Wire::receive() {
  while (!closed.load()) {
    nlohmann::json packet = tls->readPacket();
    const std::string kind = envelopeField(packet, "Kind");
    const std::string replyTo = envelopeField(packet, "Reply");
    if (kind == "welcome") {
      welcomed.store(true);
      tls->idle.store(true);
      { std::lock_guard guard(pingLock); }
      pingWake.notify_all();
    }
    std::shared_ptr<std::promise<nlohmann::json>> waiting;
    if (!replyTo.empty()) {
      std::lock_guard guard(lock);
      if (auto it = pending.find(replyTo); it != pending.end()) {
        waiting = std::move(it->second);
        pending.erase(it);
      }
    }
    if (waiting) {
      waiting->set_value(std::move(packet));
    } else if (onPacket) {
      try {
        onPacket(packet);
      } catch (const nlohmann::json::exception&) {
        // A field of a type the handler did not expect: the JSON library's
        // English text names nothing the person could act on.
        throw std::runtime_error(kInvalidPacket);
      }
    }
  }
}

void Wire::pingLoop() {
  runThreadBody([this] { keepAlive(); },
                [this](const std::string& why) {
                  if (!closed.load()) closeWith("Bağlantı kontrolü başarısız: " + why);
                });
}

void Wire::keepAlive() {
  // The reader wakes this thread when the welcome comes; a side that never
  // receives one (the host) sleeps until the connection closes.
  std::unique_lock guard(pingLock);
  pingWake.wait(guard, [this] { return closed.load() || welcomed.load(); });
  // The first ping is due a whole interval after the welcome, however long
  // the host's user took to answer: a viewer with a ticket confirms the
  // session right after the welcome, and a ping that came first would be
  // refused by a host that is not ready yet, ending the session.
  auto next = Clock::now() + kPingInterval;
  while (!closed.load()) {
    pingWake.wait_until(guard, next, [this] { return closed.load(); });
    if (closed.load() || Clock::now() < next) continue;
    guard.unlock();
    request({{"Kind", "ping"}});
    next = Clock::now() + kPingInterval;
    guard.lock();
  }
}

void Wire::close() {
  if (closed.exchange(true)) return;
  tls->close();
  {
    std::lock_guard guard(lock);
    for (auto& [id, promise] : pending) {
      try {
        promise->set_exception(std::make_exception_ptr(std::runtime_error("Bağlantı kapandı.")));
      } catch (const std::future_error&) {
      }
    }
    pending.clear();
  }
  { std::lock_guard guard(pingLock); }
  pingWake.notify_all();
}

void Wire::closeWith(const std::string& why) {
  {
    std::lock_guard guard(lock);
    if (reason.empty()) reason = why;
  }
  writeLog(why);
  close();
}

std::string Wire::closeReason() {
  std::lock_guard guard(lock);
  return reason;
}

void Wire::joinReader() {
  if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
  // The reader ends only with the wire closed, and a closed wire's ping
  // thread leaves at once.
  if (closed.load() && pinger.joinable() && pinger.get_id() != std::this_thread::get_id()) pinger.join();
}

}  // namespace hv
