/*
 * Fills the function registry: login and account are added as "halvioLogin" and "halvioAccount"
 * and hold their services by reference, so Services must outlive the registry; the ticket and
 * notification registrations receive only services.
 */
#include "device_tickets.h"
#include "meetings.h"
#include "notifications.h"
#include "services.h"
#include "support_tickets.h"

namespace halvio_cloud {

void registerProductFunctions(FunctionRegistry& registry, Services& services) {
  registry.add("halvioLogin", [&login = services.login](const FunctionCall& call) { return login.function(call); });
  registry.add("halvioAccount", [&account = services.account](const FunctionCall& call) { return account(call); });
  registerDeviceTickets(services);
  registerSupportTickets(services);
  registerNotifications(services);
  registerMeetings(registry, services);
}

}  // namespace halvio_cloud
