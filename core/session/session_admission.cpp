// The host's side of a session up to the point where it runs: "hello",
// approval, "welcome", "session-ready", and the one reply envelope of every
// answer the host sends.

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/json_fields.h"
#include "base/utilities.h"
#include "cloud/account_store.h"
#include "platform/platform.h"
#include "session/files.h"
#include "session/host.h"
#include "session/monitors.h"
#include "session/session_state.h"
#include "session/wire.h"

namespace hv {
namespace {

std::string requestId(const nlohmann::json& packet) {
  const auto id = packet.find("Id");
  return id != packet.end() && id->is_string() ? id->get<std::string>() : std::string();
}

nlohmann::json failureReply(const char* text) { return {{"Kind", "error"}, {"Text", text}}; }

const char* const kInvalidRequest = "İstek geçersiz.";
const char* const kBusy = "Bu bilgisayar şu anda başka bir bağlantıyla meşgul.";
const char* const kUpdating = "Program güncelleniyor; bağlantı şu an kabul edilmiyor.";
// Longer than a session takes to end once its connection has closed.
constexpr auto kEndingWait = std::chrono::seconds(5);

}  // namespace

void Host::onCommand(SessionState& session, const nlohmann::json& packet) {
  const auto wire = session.wire.lock();
  if (!wire) return;
  // The viewer waits for this packet's answer from now on: the session's
  // silence does not count meanwhile, and counts again from the answer.
  struct Handling {
    SessionState& session;
    explicit Handling(SessionState& s) : session(s) { session.handling.store(true); }
    ~Handling() {
      session.answeredAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
      session.handling.store(false);
    }
  } handling(session);
  const std::string kind = textField(packet, "Kind");
  // An upload's blocks are decoded and written behind this thread (below).
  // Every other packet waits until they are, so the session answers in
  // order, as if each packet had been handled before the next one came.
  if (kind != "put-chunk" && session.files) session.files->settle();
  nlohmann::json reply = nlohmann::json::object();
  std::optional<Files::FramedChunk> chunk;
  try {
    if (!session.established.load()) {
      session.greeted.store(true);
      admit(session, packet, reply);
    } else if (kind == "session-ready") {
      confirm(session, reply);
    } else if (!session.ready.load()) {
      throw std::runtime_error("Oturum henüz hazır değil.");
    } else if (kind == "put-chunk" && session.permission.files) {
      // This thread goes on decrypting the next blocks meanwhile; the answer
      // leaves from the file service's thread, after the block is written.
      // (Without the file right, dispatch refuses the block below.)
      session.files->handleLater(packet, [weak = session.wire, id = requestId(packet)](nlohmann::json written,
                                                                                    const char* failure) {
        const auto wire = weak.lock();
        if (!wire) return;
        nlohmann::json answer = failure != nullptr ? failureReply(failure) : std::move(written);
        answer["Reply"] = id;
        try {
          wire->send(answer);
        } catch (const std::exception&) {
          // The connection is gone; its reader ends the session.
        }
      });
      return;
    } else if (kind == "get-chunk" && session.permission.files) {
      // The block comes framed from the thread that reads the file ahead:
      // this thread only adds the id, encrypts and sends it.
      chunk = session.files->takeChunk();
    } else {
      bool answer = true;
      dispatch(session, packet, reply, answer);
      if (!answer) return;
    }
  } catch (const nlohmann::json::exception&) {
    // A field of a type that no handler reads it as: the JSON library's
    // English words would reach the viewer's person.
    reply = failureReply(kInvalidRequest);
  } catch (const std::exception& failure) {
    reply = failureReply(failure.what());
  }
  if (chunk) {
    chunk->finish(requestId(packet));
    wire->sendFramed(chunk->bytes.data(), chunk->length);
    session.files->giveBack(std::move(*chunk));
    return;
  }
  reply["Reply"] = requestId(packet);
  wire->send(reply);
  if (!session.established.load()) wire->close();
}

bool Host::pinIsCurrent(const std::string& offered) {
  std::lock_guard guard(mutex);
  return equalInConstantTime(offered, identity.pin);
}

bool Host::usePin(const std::string& offered) {
  std::lock_guard guard(mutex);
  if (!equalInConstantTime(offered, identity.pin)) return false;
  identity.pin = newPin();
  return true;
}

void Host::refuseGuess(SessionState& session) {
  // The pause makes guessing PINs slow: a wrong guess is answered no sooner
  // than a second after it was compared, and wrong guesses one a second for
  // the whole host, in the order they were compared, so that connections
  // handled side by side guess no faster than one connection after another.
  // Nothing but this answer (or the end of sharing) ends the connection
  // meanwhile: a connection that has come this far is never cut.
  if (session.connection != nullptr) countWrongPin(*session.connection);
  const auto arrived = std::chrono::steady_clock::now();
  {
    std::unique_lock wait(slotLock);
    const std::uint64_t ticket = ++wrongPinsCompared;
    wrongPinsWaiting.insert(ticket);
    while (running.load()) {
      if (*wrongPinsWaiting.begin() != ticket) {
        answerDue.wait(wait);
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      const auto due = std::max(arrived, lastWrongPinAnswer) + std::chrono::seconds(1);
      if (now >= due) {
        lastWrongPinAnswer = now;
        break;
      }
      answerDue.wait_until(wait, due);
    }
    wrongPinsWaiting.erase(ticket);
  }
  answerDue.notify_all();
  // The place of guesses goes to the next first packet as this answer leaves.
  if (session.connection != nullptr) leaveGuesses(*session.connection);
  throw std::runtime_error("PIN yanlış veya kod yenilenmiş.");
}

void Host::refuseWhileOccupied() {
  std::unique_lock wait(slotLock);
  // A session that has just ended frees its slot in a moment (its threads
  // are joined, its sound and input let go): a viewer that comes back at
  // once waits for that.
  slotFreed.wait_for(wait, kEndingWait, [this] {
    return !sessionSlot.load() || !sessionEnding.load() || updateLockHeld.load() || !running.load();
  });
  if (!sessionSlot.load()) return;
  if (updateLockHeld.load()) throw std::runtime_error(kUpdating);
  throw std::runtime_error(kBusy);
}

void Host::admit(SessionState& session, const nlohmann::json& packet, nlohmann::json& reply) {
  // Any first packet but a hello with the PIN as text (another kind, a kind
  // or PIN that is not text, a packet that is not an object) is a wrong guess.
  const bool isHello = textField(packet, "Kind") == "hello";
  const std::string offered = textField(packet, "Text");
  if (session.connection != nullptr) {
    refuseWhileOccupied();
    // A TCP connection's PIN is compared only once a place of guesses is
    // free for it to wait in, if wrong, until it is answered.
    awaitComparison(*session.connection);
    try {
      // A session may have begun while it waited for its turn.
      refuseWhileOccupied();
    } catch (const std::exception&) {
      leaveGuesses(*session.connection);
      throw;
    }
  }
  if (!isHello || !pinIsCurrent(offered)) refuseGuess(session);
  // The right PIN waits for no answer: its place goes to the next guess.
  if (session.connection != nullptr) leaveGuesses(*session.connection);
  // Only a viewer that knows the PIN competes for the one session.
  const bool slotTakenHere = !session.slotHeld;
  if (slotTakenHere && !takeSlotForViewer(session, offered)) refuseGuess(session);
  std::string label = session.label;
  const std::string ticket = textField(packet, "Ticket");
  if (cloudMode && !ticket.empty()) {
    // The account service names the viewer the ticket was reserved for; the
    // host's user approves that name, and nothing flows before the commit.
    std::string hostDevice;
    {
      std::lock_guard guard(mutex);
      hostDevice = deviceId;
    }
    const auto viewer = callAccount({{"action", "authorizeSession"}, {"ticket", ticket}, {"deviceId", hostDevice}});
    const auto text = [&](const char* name, const std::string& fallback) {
      const auto found = viewer.is_object() ? viewer.find(name) : viewer.end();
      return found != viewer.end() && found->is_string() ? found->get<std::string>() : fallback;
    };
    label = text("name", session.label) + " · " + text("email", "");
    session.ticket = ticket;
  } else {
    // A viewer that came with a connection code has no ticket: the PIN and the
    // user's approval admit it, and it is ready at once as outside cloud mode.
    session.ready.store(true);
  }

  // One code, one question: the PIN is used up as the question is asked, so
  // that viewers who came with the same code, waiting for the slot or not,
  // are answered as wrong guesses, whatever the user answers this one.
  if (!usePin(offered)) {
    if (slotTakenHere) releaseSlot(session);
    refuseGuess(session);
  }
  // The code on screen is renewed before the user is asked: the question may
  // stay open for half a minute, and the old code admits nobody meanwhile.
  if (onChanged) onChanged();
  session.permission = onPermission ? onPermission(label) : Permission{};
  if (!session.permission.view) throw std::runtime_error("Uzak kullanıcı bağlantıyı reddetti.");
  session.files->fullAccess = session.permission.files && session.permission.fullFiles;

  constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();
  session.tiles.store(integerField(packet, "X", 0, kLowest, kHighest) == 1);
  if (integerField(packet, "Y", 0, kLowest, kHighest) == 1) {
    const auto monitors = listMonitors();
    if (!monitors.empty()) {
      std::lock_guard guard(session.lock);
      session.monitor = monitors.front().id;
    }
  }
  session.established.store(true);
  // The session loop starts the frame thread now.
  {
    std::lock_guard guard(session.endLock);
  }
  session.ended.notify_all();
  if (session.ready.load()) {
    sessionAudioOn.store(true);
    applyAudio();
  }
  std::string monitor;
  {
    std::lock_guard guard(session.lock);
    monitor = session.monitor;
  }
  const auto& p = session.permission;
  reply = {{"Kind", "welcome"},
           {"Flag", p.control != 0},
           {"Number", p.files ? (p.fullFiles ? 2u : 1u) : 0u},
           {"X", session.tiles.load() ? 1u : 0u},
           {"Text", platform::computerName()},
           {"Monitors", monitorsJson()},
           {"Monitor", monitor}};
  sendStatus("● Bağlı · " + label);
}

void Host::confirm(SessionState& session, nlohmann::json& reply) {
  if (!session.ready.load()) {
    std::string hostDevice;
    {
      std::lock_guard guard(mutex);
      hostDevice = deviceId;
    }
    callAccount({{"action", "commit"}, {"ticket", session.ticket}, {"deviceId", hostDevice}});
    session.ready.store(true);
    sessionAudioOn.store(true);
    applyAudio();
    // The frame thread waits for this.
    {
      std::lock_guard guard(session.endLock);
    }
    session.ended.notify_all();
  }
  reply = nlohmann::json::object();
}

}  // namespace hv
