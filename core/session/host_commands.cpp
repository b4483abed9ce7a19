/*
 * Carries out one host command, picked by the request's "Kind", on the Host object and the cloud
 * helpers. Commands with their own answer return a short object. The other commands, and any
 * unknown or missing kind, fall through to a status snapshot. Host fields shared across threads
 * (sessionWire, deviceId, the audio flags, pin, hostAddress) are read or written under host.mutex,
 * while the atomic flags are read or swapped without it. Failures reach the caller as exceptions.
 */
#include "session/host_commands.h"

#include <stdexcept>
#include <vector>

#include "base/utilities.h"
#include "cloud/account_requests.h"
#include "cloud/device_directory.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "session/firewall.h"
#include "session/host.h"
#include "session/meeting_room.h"
#include "session/wire.h"

namespace hv {
namespace {

// The invitation is made for the request's "Address" when one is given, and otherwise for this
// machine's local address.
nlohmann::json statusObject(Host& host, const nlohmann::json& request) {
  const auto address = request.find("Address");
  const std::string local = localAddress();
  const std::string target = address != request.end() ? address->get<std::string>() : local;
  bool sessionActive;
  std::string deviceId;
  {
    // The lock covers only the two copied fields; host.invitation runs after it is released.
    std::lock_guard guard(host.mutex);
    sessionActive = host.sessionWire != nullptr;
    deviceId = host.deviceId;
  }
  return {{"SessionActive", sessionActive},
          {"DeviceId", deviceId},
          {"DirectoryReady", host.directoryReady.load()},
          {"RtcPreparing", host.rtcPreparing.load()},
          {"Running", host.running.load()},
          {"Invitation", host.invitation(target)},
          {"LocalHost", local}};
}

// One entry per identifier asked for, in order; an identifier that cannot be
// read is marked "Unknown" and the others are still answered.
nlohmann::json deviceStatuses(const nlohmann::json& request) {
  FirebaseClient client;
  client.signInDevice();
  // A request without "Ids" makes at() throw, which fails the whole command rather than one entry.
  const auto& ids = request.at("Ids");
  std::vector<nlohmann::json> asked;
  // For an array each element is asked for, and for an object each value. A single scalar is asked
  // for alone, and null asks for nothing, giving an empty list.
  if (ids.is_array() || ids.is_object()) {
    for (const auto& id : ids) asked.push_back(id);
  } else if (!ids.is_null()) {
    asked.push_back(ids);
  }
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& id : asked) {
    try {
      // A non-string id also throws here and is reported as Unknown below.
      auto status = deviceStatus(client, id.get<std::string>());
      status.erase("Invitation");
      devices.push_back(std::move(status));
    } catch (const std::exception&) {
      devices.push_back({{"Id", id}, {"Online", false}, {"Unknown", true}});
    }
  }
  return devices;
}

}  // namespace

nlohmann::json hostCommand(Host& host, const nlohmann::json& request) {
  // A missing "Kind" becomes the empty string, which matches no branch and yields the status
  // reply.
  const std::string kind = request.value("Kind", std::string());
  if (kind == "diagnostic-start") {
    host.diagnosticStart();
    host.start();
  } else if (kind == "update-unlock") {
    // A viewer's session keeps its slot whatever an unlock says.
    if (host.updateLockHeld.exchange(false)) host.sessionSlot.store(false);
    return {{"ok", true}};
  } else if (kind == "update-lock") {
    // The slot is acquired only if it was free. updateLockHeld records that this lock took it, so
    // "update-unlock" frees the slot only in that case.
    const bool acquired = !host.sessionSlot.exchange(true);
    if (acquired) host.updateLockHeld.store(true);
    return {{"Acquired", acquired}};
  } else if (kind == "account") {
    return accountCommand(request);
  } else if (kind == "diagnostic-directory") {
    host.diagnosticDirectory();
  } else if (kind == "audio") {
    {
      std::lock_guard guard(host.mutex);
      host.microphone = request.value("Microphone", false);
      host.desktop = request.value("Desktop", false);
      host.playback = request.value("Playback", false);
    }
    host.applyAudio();
    return {{"ok", true}};
  } else if (kind == "start") {
    // The firewall is set up for the port before sharing starts on it.
    const auto port = request.value("Port", std::int64_t(kDefaultPort));
    ensureFirewall(port, host.firewallQuestion);
    host.startSharing(static_cast<int>(port), toWide(request.value("Folder", std::string())));
  } else if (kind == "media-invite") {
    if (!isMeetingRoom(request.value("Room", std::string()))) throw std::runtime_error("Görüşme kodu geçersiz.");
    std::shared_ptr<Wire> wire;
    {
      std::lock_guard guard(host.mutex);
      // The wire is copied out as a shared_ptr, so send() runs without the mutex and the wire
      // outlives a session that ends meanwhile.
      wire = host.sessionWire;
    }
    if (!wire) throw std::runtime_error("Önce uzak masaüstü bağlantısı kurun.");
    wire->send(request);
    return {{"ok", true}};
  } else if (kind == "configure") {
    return {{"Code", configureFirewall(request.value("Port", std::int64_t(kDefaultPort)))}};
  } else if (kind == "stop") {
    host.stop();
  } else if (kind == "disconnect") {
    host.disconnect();
  } else if (kind == "renew") {
    std::lock_guard guard(host.mutex);
    host.identity.pin = newPin();
  } else if (kind == "public") {
    // The public address is fetched before taking the mutex, so the network wait does not hold it.
    const std::string address = publicAddress();
    {
      std::lock_guard guard(host.mutex);
      host.hostAddress = address;
    }
    return {{"Address", address}};
  } else if (kind == "devices") {
    return {{"Devices", deviceStatuses(request)}};
  }
  return statusObject(host, request);
}

}  // namespace hv
