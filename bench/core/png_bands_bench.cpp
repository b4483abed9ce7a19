// A 512 x 512 tile under a scrolling terminal, as the frame thread sees it
// while text scrolls: the same frames encoded whole as PNG every time, and
// kept in bands where only the bands whose rows changed are compressed
// again. Both timed as this thread's CPU time on the same frames; bytes per
// file for both, since bands compressed apart cost some bytes.
//
//   png_bands_bench [frames] [rounds]
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/desktop_picture.h"
#include "bench/support/figures.h"
#include "platform/image_codec.h"
#include "support/program_arguments.h"

namespace {

constexpr int kSide = 512, kLine = 13;
// The terminal's part of the tile: from here to the tile's right and bottom edges.
constexpr int kTermLeft = 200, kTermTop = 150;
const char* const kUsage = "usage: png_bands_bench [frames] [rounds]";

double threadMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::uint32_t mix(std::uint32_t n) {
  n ^= n >> 16;
  n *= 0x7FEB352Du;
  n ^= n >> 15;
  n *= 0x846CA68Bu;
  return n ^ (n >> 16);
}

// Frame f of the tile: a desktop-like background, and black text on white
// scrolled up by f lines.
void paintFrame(std::vector<std::uint32_t>& tile, const std::vector<std::uint32_t>& background, int frame) {
  tile = background;
  for (int y = kTermTop; y < kSide; ++y) {
    const int line = (y - kTermTop) / kLine + frame, row = (y - kTermTop) % kLine;
    const int length = 20 + int(mix(std::uint32_t(line)) % 60);  // characters on the line
    for (int x = kTermLeft; x < kSide; ++x) {
      const int column = (x - kTermLeft - 4) / 6;
      const bool ink = row >= 2 && row < 11 && x >= kTermLeft + 4 && column < length &&
                       mix(std::uint32_t(line * 977 + column * 31 + row * 7 + (x - kTermLeft - 4) % 6)) % 3 == 0;
      tile[std::size_t(y) * kSide + x] = ink ? 0x000000u : 0xFFFFFFu;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, kUsage, 0, 2);
  hv::test::flushEveryLine();
  const int frames = argc > 1 ? std::max(2, hv::test::integerArgument(argv[1], kUsage)) : 200;
  const int rounds = argc > 2 ? std::max(1, hv::test::integerArgument(argv[2], kUsage)) : 5;
  std::vector<std::uint32_t> screen(std::size_t(1920) * 1080);
  hv::bench::paintDesktopLike(screen.data(), 1920, 1080, 3);
  std::vector<std::uint32_t> background(std::size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    std::memcpy(&background[std::size_t(y) * kSide], &screen[std::size_t(y) * 1920], kSide * 4);
  // The frames and the rows each changed from the one before, made once.
  std::vector<std::vector<std::uint32_t>> tiles(static_cast<std::size_t>(frames));
  std::vector<std::vector<std::uint64_t>> changed(static_cast<std::size_t>(frames), std::vector<std::uint64_t>(kSide / 64));
  std::size_t changedRows = 0;
  for (int f = 0; f < frames; ++f) {
    paintFrame(tiles[std::size_t(f)], background, f);
    for (int y = 0; y < kSide && f > 0; ++y)
      if (std::memcmp(&tiles[std::size_t(f)][std::size_t(y) * kSide], &tiles[std::size_t(f) - 1][std::size_t(y) * kSide],
                      kSide * 4) != 0) {
        changed[std::size_t(f)][std::size_t(y) / 64] |= std::uint64_t(1) << (y % 64);
        ++changedRows;
      }
  }
  std::printf("%d frames of a 512 x 512 tile, text scrolling over %d of its rows (%.0f %% of rows changed a frame)\n",
              frames, kSide - kTermTop, 100.0 * double(changedRows) / double(std::size_t(frames - 1) * kSide));
  std::printf("%-6s %14s %14s %8s %14s %14s %8s\n", "round", "whole ms/tile", "bands ms/tile", "ratio", "whole B/tile",
              "bands B/tile", "ratio");
  std::vector<double> times, sizes;
  std::vector<std::uint8_t> file;
  for (int round = 0; round < rounds; ++round) {
    std::size_t wholeBytes = 0, bandBytes = 0;
    double start = threadMs();
    for (int f = 0; f < frames; ++f) {
      const auto* pixels = reinterpret_cast<const std::uint8_t*>(tiles[std::size_t(f)].data());
      if (!hv::platform::encodePng(pixels, kSide * 4, kSide, kSide, file)) return 1;
      wholeBytes += file.size();
    }
    const double whole = (threadMs() - start) / frames;
    hv::platform::PngBands bands;
    start = threadMs();
    for (int f = 0; f < frames; ++f) {
      const auto* pixels = reinterpret_cast<const std::uint8_t*>(tiles[std::size_t(f)].data());
      if (!bands.encode(pixels, kSide * 4, kSide, kSide, f > 0 ? changed[std::size_t(f)].data() : nullptr, file))
        return 1;
      bandBytes += file.size();
    }
    const double banded = (threadMs() - start) / frames;
    times.push_back(banded / whole);
    sizes.push_back(double(bandBytes) / double(wholeBytes));
    std::printf("%-6d %14.3f %14.3f %8.2f %14.0f %14.0f %8.3f\n", round + 1, whole, banded, times.back(),
                double(wholeBytes) / frames, double(bandBytes) / frames, sizes.back());
  }
  std::printf("median (bands / whole): CPU %.2f, bytes %.3f\n", hv::bench::median(times), hv::bench::median(sizes));
  return 0;
}
