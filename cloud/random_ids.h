#pragma once
// Identifiers the back end makes for what it stores: rooms, conversations,
// notifications, groups and tickets. The core's own random text is upper-case
// hex, which room codes (read back as lower-case hex) must not be.
#include <cstddef>
#include <string>

namespace halvio_cloud {

// 2 × byteCount characters of [0-9a-f]. Throws when the system gives no
// random bytes.
std::string randomLowerHex(std::size_t byteCount);
// length characters of [A-Za-z0-9], each equally likely.
std::string randomAlphanumeric(std::size_t length);

}  // namespace halvio_cloud
