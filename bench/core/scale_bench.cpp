// Time to scale one captured picture down to the viewer's width, ours
// against pixman's separable convolution (cubic reconstruction averaged over
// each destination pixel), the scaler the library used before. The frame
// thread scales every picture at the same sizes, so the first call, which
// works out the weights and buffers, is shown apart.
//
// Usage: scale_bench [rounds]   (default 40)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/program_arguments.h"
#include "platform/image_codec.h"
#include "support/pixman_reference.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Something like a desktop: a gradient, flat windows and lines of "text".
std::vector<std::uint8_t> desktopPicture(int width, int height) {
  // Four bytes per pixel, with the size worked out in size_t.
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
  auto* pixels = reinterpret_cast<std::uint32_t*>(bytes.data());
  // Base gradient: the low byte runs from 40 to 139 down the rows and the second byte from 60 to
  // 179 across, the third byte is fixed at 120 and the fourth stays zero, which
  // meanAbsoluteDifference counts on.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[std::size_t(y) * width + x] =
          std::uint32_t(40 + y * 100 / height) | (std::uint32_t(60 + x * 120 / width) << 8) | (120u << 16);
  // A fixed seed, so every run draws the same windows and text for a given size.
  std::mt19937 random(7);
  for (int window = 0; window < 9; ++window) {
    // Corners fall in the first three quarters of each axis; a window may run past the edge, and
    // the loops below clip it with std::min.
    const int left = int(random() % std::uint32_t(width * 3 / 4)), top = int(random() % std::uint32_t(height * 3 / 4));
    const int w = width / 6 + int(random() % std::uint32_t(width / 4)),
              h = height / 5 + int(random() % std::uint32_t(height / 3));
    // Stays at or below 0x00E0E0E0 and at or above 0x00C0C0C1, so the fourth byte stays zero.
    const std::uint32_t fill = 0x00E0E0E0 - (random() % 0x202020);
    for (int y = top; y < std::min(height, top + h); ++y)
      for (int x = left; x < std::min(width, left + w); ++x) {
        // Text appears only more than 30 rows below a window's top, in 11 of every 18 rows, on
        // about one pixel in five.
        const bool text = (y - top) % 18 < 11 && (y - top) > 30 && (random() % 5 == 0);
        pixels[std::size_t(y) * width + x] = text ? 0x00202020 : fill;
      }
  }
  return bytes;
}

// Processor time of all threads of this process in milliseconds, so a scaler using several threads
// can exceed wall time.
double processMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Timing {
  double wallMs, processMs;  // medians per round
};

// Each round records wall and processor time. nth_element picks the element at index rounds / 2:
// for 40 rounds that is index 20, the upper of the two middles. rounds must be at least 1.
template <typename Scale>
Timing median(int rounds, Scale scale) {
  std::vector<double> wall, process;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const double cpu = processMs();
    scale();
    process.push_back(processMs() - cpu);
    wall.push_back(msSince(start));
  }
  const auto middle = [&](std::vector<double>& times) {
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[std::size_t(rounds / 2)];
  };
  return {middle(wall), middle(process)};
}

// Expects a and b to be the same size. It divides by three quarters of the bytes because only
// three channels carry colour.
double meanAbsoluteDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / (double(a.size()) * 3 / 4);  // the fourth byte is zero in both
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: scale_bench [rounds]\nTimes the bicubic scaler against the pixman reference.", 0, 1);
  hv::test::flushEveryLine();
  // Any rounds argument below 1 becomes 1.
  const int rounds = argc > 1 ? std::max(1, hv::test::integerArgument(argv[1], "usage: scale_bench [rounds]")) : 40;
  struct Case {
    int sw, sh, target;
  };
  std::printf("Scaling one picture, median of %d rounds, wall-clock ms per frame\n\n", rounds);
  std::printf("%-24s %9s %9s %9s %8s %11s %8s\n", "source -> destination", "pixman", "ours", "ours CPU", "speedup",
              "first call", "mean |d|");
  // The 2400 case gets its width clamped to 1920 by the min below, so it takes the copy branch.
  for (const Case c : {Case{1920, 1080, 1280}, Case{1920, 1080, 1000}, Case{1920, 1080, 800}, Case{1920, 1080, 2400},
                       Case{3840, 2160, 1920}, Case{3840, 2160, 800}}) {
    const auto source = desktopPicture(c.sw, c.sh);
    const int dw = std::min(c.sw, c.target);
    // Keeps the aspect ratio, rounded down and at least 1: 1000 × 1080 / 1920 = 562.5 gives 562.
    const int dh = std::max(1, int(std::uint32_t(dw) * std::uint32_t(c.sh) / std::uint32_t(c.sw)));
    char label[64];
    std::snprintf(label, sizeof label, "%dx%d -> %dx%d", c.sw, c.sh, dw, dh);
    std::vector<std::uint8_t> theirs(std::size_t(dw) * dh * 4), ours(theirs.size());
    if (dw == c.sw) {
      // The capture never enlarges: the frame is the screen, copied as it is.
      const double copy = median(rounds, [&] { std::memcpy(ours.data(), source.data(), ours.size()); }).wallMs;
      std::printf("%-24s %9s %9s %9s %8s %11s %8s   (no scaling: copy %.2f ms)\n", label, "-", "-", "-", "-", "-", "-",
                  copy);
      continue;
    }
    // This first call is timed on its own, before any median, so its weight and buffer set-up
    // shows in the first-call column.
    auto start = Clock::now();
    hv::platform::scaleBicubic(source.data(), std::uint32_t(c.sw), std::uint32_t(c.sh), ours.data(), std::uint32_t(dw),
                               std::uint32_t(dh));
    const double first = msSince(start);
    // Pixman is timed over a quarter of the rounds, at least 1 (40 rounds gives 10). Its last run
    // fills theirs for the comparison.
    const double pixman =
        median(std::max(1, rounds / 4), [&] {
          hv::test::pixmanScale(source.data(), c.sw, c.sh, theirs.data(), dw, dh);
        }).wallMs;
    const Timing fast = median(rounds, [&] {
      hv::platform::scaleBicubic(source.data(), std::uint32_t(c.sw), std::uint32_t(c.sh), ours.data(),
                                 std::uint32_t(dw), std::uint32_t(dh));
    });
    // Speedup is the ratio of the wall-clock medians. mean |d| compares the last output of each
    // scaler.
    std::printf("%-24s %9.2f %9.2f %9.2f %7.1fx %11.2f %8.2f\n", label, pixman, fast.wallMs, fast.processMs,
                pixman / fast.wallMs, first, meanAbsoluteDifference(theirs, ours));
  }
  std::printf("\nours CPU: processor time of all threads per frame (median)\n");
  std::printf("mean |d|: mean absolute difference per colour channel between the two outputs, in levels\n");
  return 0;
}
