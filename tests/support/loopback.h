#pragma once

namespace hv::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

}  // namespace hv::test
