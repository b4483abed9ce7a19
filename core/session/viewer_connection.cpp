#include <future>
#include <stdexcept>

#include "base/json_codec.h"
#include "base/utilities.h"
#include "cloud/account_store.h"
#include "cloud/device_directory.h"
#include "cloud/device_identity.h"
#include "rtc/peer_connection.h"
#include "rtc/rendezvous.h"
#include "session/connection_code.h"
#include "session/handle.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/viewer.h"
#include "session/wire.h"
#include "sound/audio_session.h"

namespace hv {
namespace {

// A host that has no place for another connection closes it before TLS:
// the address was right, the host is there, and a later try may get in.
const char* const kTurnedAway = "Bu bilgisayar şu anda gelen bağlantılarla meşgul; biraz sonra yeniden deneyin.";

bool onlyDigitsBlanksAndDashes(const std::string& text) {
  for (const char c : text)
    if (!(c >= '0' && c <= '9') && c != ' ' && c != '-') return false;
  return true;
}

}  // namespace

std::shared_ptr<Wire> connectToHost(const nlohmann::json& code,
                                    const std::function<void(const std::string&)>& status) {
  const std::string fingerprint = code.at("Fingerprint").get<std::string>();
  const std::string host = code.at("Host").get<std::string>();
  std::vector<std::string> candidates;
  if (const auto local = code.find("LocalHost"); local != code.end() && local->is_string())
    candidates.push_back(local->get<std::string>());
  if (candidates.empty() || candidates.back() != host) candidates.push_back(host);
  const int port = code.value("Port", 0);
  const bool rendezvous = code.value("Version", 0) == 3;
  // The WebRTC engine is made ready while the TCP attempts run, in case they
  // fail; the future waits for it on every way out of this function.
  std::future<void> prepared;
  if (rendezvous) prepared = std::async(std::launch::async, [] { rtc::prepare(); });
  bool turnedAway = false;
  for (const auto& candidate : candidates) {
    std::shared_ptr<TcpRaw> raw;
    try {
      status("TCP bağlantısı: " + candidate);
      raw = connectTcp(candidate, port, 2500);
      status("TLS kimliği doğrulanıyor…");
      return Wire::create(std::make_shared<Tls>(raw, nullptr, fingerprint));
    } catch (const std::exception& failure) {
      const bool busy = raw && raw->endedUnheard();
      turnedAway |= busy;
      status(busy ? kTurnedAway : failure.what());
    }
  }
  if (rendezvous) {
    try {
      return Wire::create(connectThroughRendezvous(code, status, fingerprint));
    } catch (const std::exception&) {
      if (turnedAway) throw std::runtime_error(kTurnedAway);
      throw;
    }
  }
  throw std::runtime_error(turnedAway ? kTurnedAway
                                      : "TCP bağlantısı kurulamadı. Hedefte WebRTC paylaşımını açıp yeni kod alın.");
}

void connectViewer(Handle& handle, const std::string& targetText) {
  std::string target = targetText;
  std::string expectedOwner;
  if (!target.empty() && target.front() == '{') {
    const auto object = parseJson(target);
    target = object.at("DeviceId").get<std::string>();
    expectedOwner = object.value("ExpectedOwner", std::string());
  }
  const std::string digits = normalizeDeviceId(target);
  // A ticket names this viewer's account to the host, which has the account
  // service confirm it; it is given back whenever the connect fails. It is
  // reserved before the connection opens, beside the directory's lookup: the
  // host gives a connection only the moments a viewer needs for its
  // handshake and hello, and the account service may take longer than that.
  std::future<std::string> reservation;
  if (!digits.empty())
    reservation = std::async(std::launch::async, [digits] {
      return callAccount({{"action", "reserve"}, {"deviceId", digits}}).at("ticket").get<std::string>();
    });
  std::string ticket;
  const auto giveBack = [&] {
    if (ticket.empty()) return;
    try {
      callAccount({{"action", "cancel"}, {"ticket", ticket}});
    } catch (const std::exception&) {
      // An unused ticket expires by itself.
    }
  };
  nlohmann::json code;
  try {
    if (!digits.empty()) {
      code = resolveDevice(digits);
    } else if (!target.empty() && onlyDigitsBlanksAndDashes(target)) {
      throw std::runtime_error("9 haneli cihaz kimliği girin.");
    } else {
      code = parseCode(target);
    }
    if (!expectedOwner.empty() && code.value("DeviceOwner", std::string()) != expectedOwner)
      throw std::runtime_error("Kayıtlı bilgisayarın cihaz kimliği değişmiş; bağlantı durduruldu.");
  } catch (const std::exception&) {
    // The lookup's failure is the one the user hears of.
    if (reservation.valid()) {
      try {
        ticket = reservation.get();
      } catch (const std::exception&) {
      }
      giveBack();
    }
    throw;
  }
  if (reservation.valid()) ticket = reservation.get();
  try {
    handle.wire =
        connectToHost(code, [&](const std::string& text) { handle.emit({{"Kind", "status"}, {"Text", text}}); });
    handle.wire->onPacket = [&handle](const nlohmann::json& packet) { onViewerPacket(handle, packet); };
    handle.wire->onClosed = [&handle] { onViewerClosed(handle); };
    handle.audio = std::make_shared<AudioSession>(
        [&handle, wire = std::weak_ptr<Wire>(handle.wire)](const nlohmann::json& message) {
          onViewerSound(handle, wire, message);
        });
    handle.wire->start();
    nlohmann::json welcome =
        handle.wire->request({{"Kind", "hello"}, {"Text", code.at("Pin")}, {"X", 1}, {"Y", 1}, {"Ticket", ticket}});
    if (!ticket.empty()) handle.wire->request({{"Kind", "session-ready"}});
    if (code.contains("DeviceId")) {
      welcome["DeviceId"] = code["DeviceId"];
      welcome["DeviceOwner"] = code.value("DeviceOwner", std::string());
    }
    handle.emit(welcome);
  } catch (const std::exception&) {
    if (!ticket.empty()) {
      handle.close();
      giveBack();
    }
    throw;
  }
}

}  // namespace hv
