// The rendezvous documents, as the host and the viewer read them through the
// HTTPS reply (httpsJson's result, then the document's "fields"): the room
// the host made, which the viewer reads, and the signal document the viewer
// creates and the host answers in, which both poll. Whoever holds a room's
// code may write its signal document, so every field is the other side's.
// The offer and answer texts themselves go to the WebRTC engine (the rtc_sdp
// target); here it is the documents around them.
//
// Input: the body of a 200 reply to the document's GET.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "rtc/rendezvous.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  nlohmann::json fields;
  try {
    fields = hv::documentFields(hv::readHttpsReply(200, body));
  } catch (const std::exception&) {
    return 0;
  }
  // The viewer's reads: the room, then the signal's answer while it waits.
  try {
    (void)hv::roomOpen(fields);
  } catch (const std::exception&) {
  }
  try {
    (void)hv::signalAnswer(fields);
  } catch (const std::exception&) {
  }
  // The host's: a signal document that exists, whether it was served (a
  // read that never fails), its lifetime, then its offer.
  if (fields.is_object()) {
    (void)hv::signalServed(fields);
    try {
      if (hv::signalFresh(fields)) (void)hv::signalOffer(fields);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
