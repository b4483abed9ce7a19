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

namespace halvio_cloud {

// Behind a trusted proxy every caller connects from the proxy's address: the
// request then carries, as its caller's address, the one the proxy forwarded
// for, so that what is limited per address counts each caller on its own.
// When the header's last entry is no address, the proxy's own counts. From
// anyone else the request stays as it came. trustedProxies are spelled as
// normalAddress gives them.
void believeForwardedCaller(httplib::Request& request, const std::vector<std::string>& trustedProxies);

// An IP address in the spelling inet_ntop gives, or "" when text is none.
std::string normalAddress(const std::string& text);

// What every limit per address counts a caller by, given its address
// (believeForwardedCaller having run): an IPv4 address as it is, an IPv6 one
// by its /64, written as that network ("2001:db8:1:2::/64"), since one
// ordinary home or office network holds a whole /64 and picks new addresses
// in it at will; an IPv4 address mapped into IPv6 counts as the IPv4 one.
// Text that is no address stays as it is.
std::string addressKey(const std::string& address);

// Answers the request's caller, believeForwardedCaller having run.
void registerPublicAddress(Routes& server, RequestCounters& counters);

}  // namespace halvio_cloud
