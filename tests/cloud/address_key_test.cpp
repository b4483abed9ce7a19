// What the limits per address count a caller by: IPv4 callers one by one,
// IPv6 callers by their /64, an IPv4 address mapped into IPv6 as the IPv4
// one; the caller a named proxy forwarded for counts the same way.
#include <gtest/gtest.h>

#include "cloud/serving/caller_address.h"

namespace {

using halvio_cloud::addressKey;

TEST(AddressKey, CountsIpv4CallersAloneAndIpv6CallersByTheirNetwork) {
  struct Case {
    const char* address;
    const char* key;
  };
  for (const Case& c : {
           Case{"192.0.2.10", "192.0.2.10"},
           Case{"192.0.2.11", "192.0.2.11"},
           Case{"::ffff:192.0.2.10", "192.0.2.10"},
           Case{"::FFFF:c000:20a", "192.0.2.10"},
           Case{"2001:db8:1:2::5", "2001:db8:1:2::/64"},
           Case{"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
           Case{"2001:DB8:1:2:0:0:0:ffff", "2001:db8:1:2::/64"},
           Case{"2001:db8:1:2::", "2001:db8:1:2::/64"},
           Case{"2001:db8:1:3::5", "2001:db8:1:3::/64"},
           Case{"2001:db8:1:2:1::", "2001:db8:1:2::/64"},
           Case{"2001:db8:0:0:1::", "2001:db8::/64"},
           Case{"::1", "::/64"},
           Case{"fe80::1%eth0", "fe80::/64"},
           Case{"fe80::2%lo", "fe80::/64"},
           // Test callers named by a header, and whatever else is no address.
           Case{"kisi-1", "kisi-1"},
           Case{"2001:db8::zz", "2001:db8::zz"},
           Case{"", ""},
       })
    EXPECT_EQ(addressKey(c.address), c.key) << c.address;
}

}  // namespace
