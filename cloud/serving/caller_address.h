#pragma once
// How the back end writes its callers' addresses, and what it counts a
// caller by wherever it limits what one caller may have.
#include <string>

namespace halvio_cloud {

// An IP address in the spelling inet_ntop gives, or "" when text is none.
std::string normalAddress(const std::string& text);

// What every limit per address counts a caller by, given its address (the
// one a named proxy forwarded for, where it did): an IPv4 address as it is,
// an IPv6 one by its /64, written as that network ("2001:db8:1:2::/64"),
// since one ordinary home or office network holds a whole /64 and picks new
// addresses in it at will; an IPv4 address mapped into IPv6 counts as the
// IPv4 one. Text that is no address stays as it is.
std::string addressKey(const std::string& address);

}  // namespace halvio_cloud
