#pragma once
// The public address lookup: "?format=json" answers {"ip": the caller's IPv4
// address}. On loopback that is the loopback address the caller came from.
#include <httplib.h>

#include "request_counters.h"
#include "routes.h"

namespace halvio_cloud {

void registerPublicAddress(Routes& server, RequestCounters& counters);

}  // namespace halvio_cloud
