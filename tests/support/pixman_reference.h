#pragma once
// The scaler the library used before its own: pixman's separable convolution,
// a cubic averaged over each destination pixel's footprint. Tests compare the
// library's output with it and the benchmark measures against it.
#include <cstdint>

namespace hv::test {

void pixmanScale(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* destination,
                 int destinationWidth, int destinationHeight);

}  // namespace hv::test
