// The host's half of the rendezvous: a room document that names this host,
// polled for a viewer's signal document; each fresh offer is answered, the
// data channel opened and the session served on this thread.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/utilities.h"
#include "cloud/firebase_client.h"
#include "rtc/peer_connection.h"
#include "rtc/rendezvous.h"
#include "rtc/rtc_raw.h"
#include "session/host.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long long kRoomLifetimeSeconds = 3600;
constexpr const char* kRendezvousReady = "● Paylaşım açık · WebRTC hazır";
constexpr auto kRoomRenewal = 2700s;

std::string makeRoom(FirebaseClient& client) {
  const std::string room = randomHex(32);
  client.createDocument(room, {{"hostUid", stringValue(client.uid)},
                               {"expiresAt", timestampValue(kRoomLifetimeSeconds)}});
  return room;
}

// The signal document, then the room; a failure stops there, so a room is
// never left without its host while its signal document remains.
void removeRoom(FirebaseClient& client, const std::string& room) {
  try {
    client.deleteDocument(signalPath(room));
    client.deleteDocument(room);
  } catch (const std::exception&) {
    // Both expire on their own.
  }
}

}  // namespace

void Host::answerOffer(FirebaseClient& client, const std::string& room, const nlohmann::json& signal) {
  const std::string offer = signalOffer(signal);
  if (sessionSlot.exchange(true)) return;  // a session runs or the update lock is held
  sessionEnding.store(false);
  std::shared_ptr<RtcRaw> raw;
  try {
    raw = std::make_shared<RtcRaw>();
    raw->initialize();
    {
      // Published before the answer goes out, so that a disconnect or a stop
      // can close the transport while the channel is still opening.
      std::lock_guard guard(mutex);
      sessionRaw = raw;
    }
    // A stop that came before the line above found nothing to close.
    if (!running.load()) raw->close();
    const std::string answer = raw->acceptOffer(offer);
    client.writeAnswer(signalPath(room), answer);
    raw->waitOpen();
    if (running.load()) serve(raw, "WebRTC · internet bağlantısı");
  } catch (const std::exception&) {
    if (raw) raw->close();
    {
      std::lock_guard guard(mutex);
      if (sessionRaw == raw) sessionRaw.reset();
    }
    freeSessionSlot();
    throw;
  }
  raw->close();
  freeSessionSlot();
}

void Host::signalLoop() {
  FirebaseClient client;
  std::string room;
  try {
    client.ensureSignedIn();
    room = makeRoom(client);
    {
      std::lock_guard guard(mutex);
      rendezvousRoom = room;
    }
    // The engine and its certificate are made now rather than inside the
    // first offer's gathering budget.
    rtc::prepare();
    rtcPreparing.store(false);
    if (onChanged) onChanged();
    sendStatus(kRendezvousReady);
    auto made = Clock::now();
    // The failure the state line shows now, if any: said once, and taken
    // back by the first pass that works again, so that neither an outage of
    // the back end nor a viewer's failed attempt stays there for good.
    std::string shownFailure;
    while (running.load()) {
      bool failed = false;
      try {
        if (Clock::now() - made > kRoomRenewal) {
          // A renewal that fails is tried again in the next pass; the old
          // room serves until its own expiry.
          const std::string old = room;
          const std::string renewed = makeRoom(client);
          room = renewed;
          {
            std::lock_guard guard(mutex);
            rendezvousRoom = room;
          }
          if (onChanged) onChanged();
          removeRoom(client, old);
          made = Clock::now();
        }
        const auto signal = client.getDocument(signalPath(room));
        if (signal.is_object()) {
          // A request that carries an answer has been served: its deletion
          // failed (the back end was away when its session ended) and its
          // viewer has gone, so answering it again would only hold the slot
          // and the room against the next viewer until the channel gave up.
          if (signalFresh(signal) && !signalServed(signal)) {
            answerOffer(client, room, signal);
          }
          // Answered, turned away, served before, or expired: any of them
          // would otherwise hold the room, since a viewer creates it only
          // if absent.
          client.deleteDocument(signalPath(room));
        }
      } catch (const std::exception& failure) {
        failed = true;
        const std::string text = std::string("WebRTC: ") + failure.what();
        // As a failed TCP connection: nothing over a running session.
        if (running.load() && !sessionSlot.load() && text != shownFailure) sendStatus(text);
        shownFailure = text;
        try {
          client.deleteDocument(signalPath(room));
        } catch (const std::exception&) {
          // Tried again after the next failure or at the end.
        }
      }
      if (!failed && !shownFailure.empty()) {
        shownFailure.clear();
        if (running.load() && !sessionSlot.load()) sendStatus(kRendezvousReady);
      }
      for (int i = 0; i < 30 && running.load(); ++i) std::this_thread::sleep_for(100ms);
    }
  } catch (const std::exception& failure) {
    // Cleared first, so that a status object read on hearing the line shows it.
    rtcPreparing.store(false);
    if (running.load()) sendStatus(std::string("Yerel paylaşım açık · İnternet hazır değil: ") + failure.what());
  }
  rtcPreparing.store(false);
  if (!room.empty()) removeRoom(client, room);
  client.deleteAccount();
}

}  // namespace hv
