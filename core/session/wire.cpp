#include "session/wire.h"

#include <chrono>
#include <stdexcept>

#include "base/json_fields.h"
#include "base/utilities.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReplyLimit = 40s;
constexpr auto kPingInterval = 15s;

// A packet from the other side may be any JSON value: one that is not an
// object, or whose "Kind" or "Reply" is not text, is handed on, not fatal.
std::string kindOf(const nlohmann::json& packet) { return textField(packet, "Kind"); }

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
  try {
    while (!closed.load()) {
      nlohmann::json packet = tls->readPacket();
      if (kindOf(packet) == "welcome") {
        welcomed.store(true);
        tls->idle.store(true);
        { std::lock_guard guard(pingLock); }
        pingWake.notify_all();
      }
      const std::string replyTo = textField(packet, "Reply");
      std::shared_ptr<std::promise<nlohmann::json>> waiting;
      if (!replyTo.empty()) {
        std::lock_guard guard(lock);
        if (auto it = pending.find(replyTo); it != pending.end()) {
          waiting = std::move(it->second);
          pending.erase(it);
        }
      }
      if (waiting)
        waiting->set_value(std::move(packet));
      else if (onPacket)
        onPacket(packet);
    }
  } catch (const std::exception& failure) {
    if (!closed.load()) closeWith(failure.what());
  }
  close();
  if (onClosed) onClosed();
}

void Wire::pingLoop() {
  auto next = Clock::now() + kPingInterval;
  try {
    while (!closed.load()) {
      if (welcomed.load() && Clock::now() >= next) {
        request({{"Kind", "ping"}});
        next = Clock::now() + kPingInterval;
      }
      // Once welcomed, nothing is due before the next ping; until then the
      // reader wakes this thread when the welcome comes. A side that never
      // receives one (the host) sleeps until the connection closes.
      std::unique_lock guard(pingLock);
      if (welcomed.load())
        pingWake.wait_until(guard, next, [this] { return closed.load(); });
      else
        pingWake.wait(guard, [this] { return closed.load() || welcomed.load(); });
    }
  } catch (const std::exception& failure) {
    if (!closed.load()) closeWith(std::string("Bağlantı kontrolü başarısız: ") + failure.what());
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
