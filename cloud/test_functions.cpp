/*
 * Registers handlers that let tests check the call envelope: echo and fail on the general
 * registry, and echo, fail and a live-ticket count on the account relay. First it makes the
 * sign-in limits and the identity service tell callers apart by a test header.
 */
#include "test_functions.h"

#include "device_tickets.h"

namespace halvio_cloud {

void registerTestFunctions(FunctionRegistry& registry, Services& services) {
  // The tests make many accounts from one address; only the callers they
  // name are held to the sign-in's per-caller limits.
  services.login.attempts().nameCallersByTestHeader();
  services.identity.nameCallersByTestHeader();
  auto& account = services.account;
  account.add("testLiveTickets", [&services](const AccountCall& call) -> nlohmann::json {
    return {{"count", liveTicketCount(services.database, services.clock, call.user.uid)}};
  });
  account.add("testEcho", [](const AccountCall& call) -> nlohmann::json { return {{"data", call.data}}; });
  account.add("testFail", [](const AccountCall& call) -> nlohmann::json {
    throw FunctionError(call.data.value("message", std::string()));
  });
  registry.add("testEcho", [](const FunctionCall& call) -> nlohmann::json {
    // The caller is optional here, so a call without one answers with a null uid instead of
    // failing.
    return {{"data", call.data}, {"uid", call.caller ? nlohmann::json(call.caller->uid) : nlohmann::json()}};
  });
  registry.add("testFail", [](const FunctionCall& call) -> nlohmann::json {
    // nlohmann's value() throws on data that is not an object, so any other data gives an empty
    // message.
    throw FunctionError(call.data.is_object() ? call.data.value("message", std::string()) : std::string());
  });
}

}  // namespace halvio_cloud
