// The device directory as a viewer reads it: the document "devices/<id>"
// that the computer's own anonymous account writes, read through the HTTPS
// reply (httpsJson's result, then the document's "fields") into the status
// the program shows, and for an online computer into the connection its
// invitation gives. Any account can make such a document for itself, so
// every field is the attacker's.
// Checked: the status names the identifier asked for; a computer that is not
// online gives no invitation; the connection of an online one names the
// computer and its owner.
//
// Input: the body of a 200 reply to the document's GET.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/device_directory.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string id = "123456789";
  nlohmann::json status;
  try {
    status = hv::deviceStatusOf(id, hv::documentFields(hv::readHttpsReply(200, body)));
  } catch (const std::exception&) {
    return 0;  // the program's error for this read: the JSON library's or the reader's
  }
  if (!status.is_object() || status.at("Id") != id || !status.at("Online").is_boolean()) std::abort();
  const bool online = status.at("Online").get<bool>();
  if (online) {
    for (const char* key : {"Name", "Owner", "Invitation"})
      if (!status.at(key).is_string()) std::abort();
  } else if (status.contains("Invitation") && status.at("Invitation") != "") {
    std::abort();
  }
  (void)status.dump();
  try {
    const auto connection = hv::deviceConnection(status);
    if (!online) std::abort();
    if (connection.at("DeviceId") != id || connection.at("DeviceOwner") != status.at("Owner")) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
