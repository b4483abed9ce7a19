/*
 * Reads the room named by the code's "Room" field, offers through its signal document and polls
 * for the host's answer, then wraps the opened data channel in the TLS client channel.
 * deleteAccount runs on both the returning and the throwing path; the signal document is deleted
 * only when a failure follows its creation here.
 */
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/utilities.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "rtc/rendezvous.h"
#include "rtc/rtc_raw.h"
#include "session/tls.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// 90 s outlives the 60 s answer wait, which starts right after the document is written.
constexpr long long kSignalLifetimeSeconds = 90;
constexpr auto kAnswerWait = 60s;
constexpr auto kAnswerPoll = 1500ms;
constexpr const char* kBusy = "Bu bilgisayar şu anda başka bir bağlantıyla meşgul.";

}  // namespace

std::shared_ptr<Tls> connectThroughRendezvous(const nlohmann::json& code,
                                              const std::function<void(const std::string&)>& status,
                                              const std::string& fingerprint) {
  status("Firebase + WebRTC eşleştirme…");
  const std::string room = code.at("Room").get<std::string>();
  FirebaseClient client;
  bool created = false;
  try {
    const auto roomFields = client.getDocument(room);
    if (!roomOpen(roomFields))
      throw std::runtime_error("Paylaşım kapalı veya kodun süresi doldu.");
    auto raw = std::make_shared<RtcRaw>();
    raw->initialize();
    const std::string offer = raw->createOffer();
    try {
      // The empty answer makes signalServed false, so the host takes this as a request still to
      // serve.
      client.createDocument(signalPath(room), {{"callerUid", stringValue(client.uid)},
                                               {"offer", stringValue(offer)},
                                               {"answer", stringValue("")},
                                               {"expiresAt", timestampValue(kSignalLifetimeSeconds)}});
    } catch (const HttpsError& refusal) {
      // The room takes one request at a time, and another viewer's stays
      // there while the host answers it and for the whole of its session.
      if (refusal.status() == 409) throw std::runtime_error(kBusy);
      throw;
    }
    // Set only once creation succeeded: after a 409 the catch below must not delete another
    // viewer's request.
    created = true;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
      const auto signal = client.getDocument(signalPath(room));
      // The host deletes the document once it has handled or turned away a request, so its absence
      // means no answer will come.
      if (signal.is_null()) throw std::runtime_error("Bağlantı isteği kapatıldı.");
      const std::string answer = signalAnswer(signal);
      if (!answer.empty()) {
        raw->setAnswer(answer);
        break;
      }
      // Checked after each read, so an answer read on the last poll, up to 1.5 s past the minute,
      // is still taken.
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("Uzak WebRTC yanıtı zaman aşımı.");
      std::this_thread::sleep_for(kAnswerPoll);
    }
    raw->waitOpen();
    auto channel = std::make_shared<Tls>(raw, nullptr, fingerprint);
    // The signal document stays: the host deletes it when the session ends.
    client.deleteAccount();
    return channel;
  } catch (const std::exception&) {
    // False when the failure came at or before createDocument, so nothing this call did not make
    // is deleted.
    if (created) {
      try {
        client.deleteDocument(signalPath(room));
      } catch (const std::exception&) {
        // It expires; the host deletes expired ones.
      }
    }
    client.deleteAccount();
    throw;
  }
}

}  // namespace hv
