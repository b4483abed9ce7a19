#pragma once
// The public address lookup: "?format=json" answers {"ip": the caller's
// address as this server sees it}. Behind a reverse proxy that address is the
// proxy's; the proxy's "X-Forwarded-For" header is believed only when the
// connection comes from a proxy the operator named, since anyone else can
// write any address into it.
#include <httplib.h>

#include <string>
#include <vector>

#include "request_counters.h"
#include "routes.h"
#include "serving/caller_address.h"

namespace halvio_cloud {

// Behind a trusted proxy every caller connects from the proxy's address: the
// request then carries, as its caller's address, the one the proxy forwarded
// for, so that what is limited per address counts each caller on its own.
// When the header's last entry is no address, the proxy's own counts. From
// anyone else the request stays as it came. trustedProxies are spelled as
// normalAddress gives them.
void believeForwardedCaller(httplib::Request& request, const std::vector<std::string>& trustedProxies);

// Answers the request's caller, believeForwardedCaller having run.
void registerPublicAddress(Routes& server, RequestCounters& counters);

}  // namespace halvio_cloud
