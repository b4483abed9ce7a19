#pragma once
#include <cstdint>

namespace hv::bench {

// Something like a desktop: a gradient, nine flat windows and lines of
// "text", the same for the same seed. Pixels are blue, green, red, zero.
void paintDesktopLike(std::uint32_t* pixels, int width, int height, unsigned seed);

}  // namespace hv::bench
