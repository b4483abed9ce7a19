/*
 * Fills a pixel buffer with a made-up screen that is the same for the same seed. First comes a
 * gradient: the low byte grows with y, the next with x, and the third depends only on the seed.
 * Then come nine random flat rectangles dotted with dark "text" pixels.
 */
#include "bench/support/desktop_picture.h"

#include <algorithm>
#include <random>

namespace hv::bench {

void paintDesktopLike(std::uint32_t* pixels, int width, int height, unsigned seed) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[y * width + x] =
          std::uint32_t(40 + y / 12) | (std::uint32_t(60 + x / 16) << 8) | (((120u + seed * 40) & 0xFF) << 16);
  std::mt19937 random(seed);
  for (int window = 0; window < 9; ++window) {
    // The modulus keeps the left edge below width-420, and max(1, ...) keeps the modulus nonzero
    // on narrow pictures.
    const int left = int(random() % unsigned(std::max(1, width - 420)));
    const int top = int(random() % unsigned(std::max(1, height - 280)));
    const int w = 300 + int(random() % 500), h = 200 + int(random() % 400);
    const std::uint32_t fill = 0x00E0E0E0 - (random() % 0x202020);
    for (int y = top; y < std::min(height, top + h); ++y)
      for (int x = left; x < std::min(width, left + w); ++x) {
        // Text appears only in the first 11 of every 18 rows and below a 30-row band. random()
        // runs only when both of those hold, which also shapes the later draws.
        const bool text = (y - top) % 18 < 11 && (y - top) > 30 && (random() % 5 == 0);
        pixels[y * width + x] = text ? 0x00202020 : fill;
      }
  }
}

}  // namespace hv::bench
