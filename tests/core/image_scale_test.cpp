// Bicubic downscaling of captured pictures: exactness on flat areas, the
// empty fourth byte, gradients against the exact area average, aliasing, the
// buffers' bounds, threads, and closeness to pixman's convolution, the
// scaler the library used before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/image_codec.h"
#include "support/pixman_reference.h"

namespace {

using Pixels = std::vector<std::uint8_t>;

struct Size {
  std::uint32_t sw, sh, dw, dh;
};

void PrintTo(const Size& s, std::ostream* out) { *out << s.sw << "x" << s.sh << "->" << s.dw << "x" << s.dh; }

// Guard bytes on either side of the destination: a write outside it shows
// even without AddressSanitizer.
constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xA5;

Pixels scale(const Pixels& source, const Size& s) {
  const std::size_t size = std::size_t(s.dw) * s.dh * 4;
  Pixels guarded(size + 2 * kGuard, kGuardByte);
  hv::platform::scaleBicubic(source.data(), s.sw, s.sh, guarded.data() + kGuard, s.dw, s.dh);
  for (std::size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(guarded[i], kGuardByte) << "written before the picture";
    EXPECT_EQ(guarded[kGuard + size + i], kGuardByte) << "written after the picture";
  }
  return Pixels(guarded.begin() + std::ptrdiff_t(kGuard), guarded.end() - std::ptrdiff_t(kGuard));
}

Pixels picture(std::uint32_t width, std::uint32_t height, auto pixel) {
  Pixels bytes(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t value = pixel(x, y);
      std::memcpy(&bytes[(std::size_t(y) * width + x) * 4], &value, 4);
    }
  return bytes;
}

Pixels pixmanScale(const Pixels& source, const Size& s) {
  Pixels out(std::size_t(s.dw) * s.dh * 4);
  hv::test::pixmanScale(source.data(), int(s.sw), int(s.sh), out.data(), int(s.dw), int(s.dh));
  return out;
}

// Something like a desktop: a gradient, flat windows with borders, and
// lines of "text".
Pixels desktop(std::uint32_t width, std::uint32_t height) {
  Pixels bytes = picture(width, height, [&](std::uint32_t x, std::uint32_t y) {
    return std::uint32_t(40 + y * 100 / height) | (std::uint32_t(60 + x * 120 / width) << 8) | (120u << 16);
  });
  std::mt19937 random(11);
  for (int window = 0; window < 6; ++window) {
    const auto next = [&](std::uint32_t below) { return std::uint32_t(random() % below); };
    const std::uint32_t left = next(width * 3 / 4), top = next(height * 3 / 4);
    const std::uint32_t right = std::min(width, left + width / 6 + next(width / 4));
    const std::uint32_t bottom = std::min(height, top + height / 5 + next(height / 3));
    const std::uint32_t fill = 0x00E0E0E0 - next(0x202020);
    for (std::uint32_t y = top; y < bottom; ++y)
      for (std::uint32_t x = left; x < right; ++x) {
        const bool border = x == left || x + 1 == right || y == top || y + 1 == bottom;
        const bool text = (y - top) % 18 < 11 && (y - top) > 30 && next(5) == 0;
        const std::uint32_t value = border ? 0x00303030 : text ? 0x00202020 : fill;
        std::memcpy(&bytes[(std::size_t(y) * width + x) * 4], &value, 4);
      }
  }
  return bytes;
}

std::uint8_t at(const Pixels& p, std::uint32_t width, std::uint32_t x, std::uint32_t y, int lane) {
  return p[(std::size_t(y) * width + x) * 4 + std::size_t(lane)];
}

// The sizes the frame thread meets: the viewer's widths from a 1920 x 1080
// screen, a 4K screen, a one-pixel strip, odd sizes, tiny pictures, and
// axes left at their size.
const Size kSizes[] = {{1920, 1080, 1280, 720},
                       {1920, 1080, 1000, 562},
                       {1920, 1080, 800, 450},
                       {3840, 2160, 1920, 1080},
                       {3000, 1, 800, 1},
                       {1023, 767, 801, 600},
                       {7, 5, 3, 2},
                       {5, 3, 5, 3},
                       {2, 2, 1, 1},
                       {1, 1, 1, 1},
                       {4001, 3, 2399, 1},
                       {640, 480, 640, 1}};

class EverySize : public testing::TestWithParam<Size> {};

TEST_P(EverySize, FlatColourStaysExactlyFlatAndTheFourthByteIsZero) {
  const Size s = GetParam();
  for (const std::uint32_t colour : {0xFF000000u, 0xFFFFFFFFu, 0x7F123456u, 0x0000FF00u}) {
    const Pixels out = scale(picture(s.sw, s.sh, [&](auto, auto) { return colour; }), s);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      std::uint32_t value;
      std::memcpy(&value, &out[i], 4);
      ASSERT_EQ(value, colour & 0x00FFFFFF) << "pixel " << i / 4 << " of colour " << std::hex << colour;
    }
  }
}

TEST_P(EverySize, NoiseStaysInsideTheBuffersAndTheFourthByteIsZero) {
  const Size s = GetParam();
  std::mt19937 random(3);
  // Exactly sized source: AddressSanitizer reports any read past its end.
  Pixels source(std::size_t(s.sw) * s.sh * 4);
  for (auto& byte : source) byte = std::uint8_t(random());
  const Pixels out = scale(source, s);
  for (std::size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 0) << "pixel " << i / 4;
  if (s.sw == s.dw && s.sh == s.dh) {
    // The same size is the picture itself.
    for (std::size_t i = 3; i < source.size(); i += 4) source[i] = 0;
    EXPECT_EQ(out, source);
  }
}

INSTANTIATE_TEST_SUITE_P(Scaler, EverySize, testing::ValuesIn(kSizes));

// The exact area average, along one axis, of destination pixel i over
// `values`, a row of source pixels each covering one unit.
double areaAverage(const std::vector<double>& values, std::uint32_t to, std::uint32_t i) {
  const double scale = double(values.size()) / to, from = i * scale, until = (i + 1) * scale;
  double sum = 0;
  for (auto j = std::size_t(from); j < values.size() && double(j) < until; ++j)
    sum += values[j] * (std::min(until, double(j + 1)) - std::max(from, double(j)));
  return sum / scale;
}

TEST(Scaler, GradientsStayMonotonicAndCloseToTheAreaAverage) {
  for (const Size s :
       {Size{1920, 1080, 1280, 720}, Size{1023, 767, 801, 600}, Size{600, 300, 250, 125}, Size{3000, 8, 800, 2}}) {
    // Blue rises from left to right, green from top to bottom, red falls
    // from left to right: steep enough that an error of a few source pixels
    // shows as several levels.
    auto rise = [](std::uint32_t i, std::uint32_t n) { return double(i) * 255 / std::max(1u, n - 1); };
    const Pixels source = picture(s.sw, s.sh, [&](std::uint32_t x, std::uint32_t y) {
      return std::uint32_t(std::lround(rise(x, s.sw))) | std::uint32_t(std::lround(rise(y, s.sh))) << 8 |
             std::uint32_t(255 - std::lround(rise(x, s.sw))) << 16;
    });
    const Pixels out = scale(source, s);
    std::vector<double> across(s.sw), down(s.sh);
    for (std::uint32_t x = 0; x < s.sw; ++x) across[x] = double(at(source, s.sw, x, 0, 0));
    for (std::uint32_t y = 0; y < s.sh; ++y) down[y] = double(at(source, s.sw, 0, y, 1));
    for (std::uint32_t y = 0; y < s.dh; ++y)
      for (std::uint32_t x = 0; x < s.dw; ++x) {
        const double blue = areaAverage(across, s.dw, x), green = areaAverage(down, s.dh, y);
        ASSERT_NEAR(at(out, s.dw, x, y, 0), blue, 3.0) << x << "," << y;
        ASSERT_NEAR(at(out, s.dw, x, y, 1), green, 3.0) << x << "," << y;
        ASSERT_NEAR(at(out, s.dw, x, y, 2), 255 - blue, 3.0) << x << "," << y;
        if (x > 0) {
          ASSERT_GE(at(out, s.dw, x, y, 0), at(out, s.dw, x - 1, y, 0)) << x << "," << y;
          ASSERT_LE(at(out, s.dw, x, y, 2), at(out, s.dw, x - 1, y, 2)) << x << "," << y;
        }
        if (y > 0) {
          ASSERT_GE(at(out, s.dw, x, y, 1), at(out, s.dw, x, y - 1, 1)) << x << "," << y;
        }
      }
  }
}

// The filter worked out directly in floating point: Keys' cubic (a = -0.5)
// stretched by the scale factor, the border pixel repeated outside. For each
// destination pixel, the weight of every source pixel from `first` on.
struct Exact {
  std::uint32_t first;
  std::vector<double> weights;
};

std::vector<Exact> exactWeights(std::uint32_t from, std::uint32_t to) {
  const double scale = double(from) / to, widen = std::max(1.0, scale);
  std::vector<Exact> out(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto low = std::int64_t(std::floor(centre - 2 * widen)), high = std::int64_t(std::ceil(centre + 2 * widen));
    const auto clamp = [&](std::int64_t j) { return std::uint32_t(std::clamp<std::int64_t>(j, 0, from - 1)); };
    out[i].first = clamp(low);
    out[i].weights.assign(clamp(high) - out[i].first + 1, 0.0);
    double sum = 0;
    for (std::int64_t j = low; j <= high; ++j) {
      const double x = std::abs((double(j) + 0.5 - centre) / widen);
      const double w = x < 1   ? 1.5 * x * x * x - 2.5 * x * x + 1
                       : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2
                               : 0;
      out[i].weights[clamp(j) - out[i].first] += w;
      sum += w;
    }
    for (auto& w : out[i].weights) w /= sum;
  }
  return out;
}

TEST(Scaler, MatchesTheFilterWorkedOutExactly) {
  for (const Size s : {Size{1023, 767, 801, 600}, Size{1920, 1080, 800, 450}, Size{3000, 1, 800, 1}}) {
    std::mt19937 random(5);
    Pixels source(std::size_t(s.sw) * s.sh * 4);
    for (auto& byte : source) byte = std::uint8_t(random());
    const Pixels out = scale(source, s);
    const auto across = exactWeights(s.sw, s.dw), down = exactWeights(s.sh, s.dh);
    std::vector<double> rows(std::size_t(s.sh) * s.dw * 3);
    for (std::uint32_t y = 0; y < s.sh; ++y)
      for (std::uint32_t x = 0; x < s.dw; ++x)
        for (std::size_t k = 0; k < across[x].weights.size(); ++k)
          for (int lane = 0; lane < 3; ++lane)
            rows[(std::size_t(y) * s.dw + x) * 3 + lane] +=
                across[x].weights[k] * at(source, s.sw, across[x].first + std::uint32_t(k), y, lane);
    int largest = 0;
    for (std::uint32_t y = 0; y < s.dh; ++y)
      for (std::uint32_t x = 0; x < s.dw; ++x)
        for (int lane = 0; lane < 3; ++lane) {
          double value = 0;
          for (std::size_t k = 0; k < down[y].weights.size(); ++k)
            value += down[y].weights[k] * rows[((down[y].first + k) * s.dw + x) * 3 + std::size_t(lane)];
          const int want = int(std::lround(std::clamp(value, 0.0, 255.0)));
          largest = std::max(largest, std::abs(want - int(at(out, s.dw, x, y, lane))));
        }
    // Off by at most one level: fixed-point weights and the rounding between
    // the passes. A misplaced tap or a stale row of the intermediate ring is
    // far more on noise.
    EXPECT_LE(largest, 1) << testing::PrintToString(s);
  }
}

TEST(Scaler, FineCheckerboardBecomesEvenGreyInsteadOfAliasing) {
  // One-pixel black and white squares shrunk 2.4 times: point sampling
  // would give a pattern of black and white; averaging gives grey.
  const Size s{1920, 1080, 800, 450};
  const Pixels out = scale(picture(s.sw, s.sh, [](auto x, auto y) { return (x + y) % 2 ? 0x00FFFFFFu : 0u; }), s);
  double sum = 0, squares = 0;
  int lowest = 255, highest = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += out[i];
    squares += double(out[i]) * out[i];
    lowest = std::min<int>(lowest, out[i]);
    highest = std::max<int>(highest, out[i]);
  }
  const double n = double(out.size()) * 3 / 4, mean = sum / n;
  EXPECT_NEAR(mean, 127.5, 2.0);
  EXPECT_LT(std::sqrt(squares / n - mean * mean), 2.0);
  EXPECT_GE(lowest, 119);
  EXPECT_LE(highest, 136);
}

TEST(Scaler, CloseToPixmansConvolution) {
  for (const Size s : {Size{1920, 1080, 1280, 720}, Size{1920, 1080, 800, 450}, Size{1023, 767, 801, 600}}) {
    const Pixels source = desktop(s.sw, s.sh);
    const Pixels ours = scale(source, s), theirs = pixmanScale(source, s);
    double difference = 0;
    int largest = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (i % 4 == 3) continue;
      const int d = std::abs(int(ours[i]) - int(theirs[i]));
      difference += d;
      largest = std::max(largest, d);
    }
    difference /= double(ours.size()) * 3 / 4;
    // Both are cubics stretched over the footprint; they differ in the
    // kernel's sharpness, which shows only at sharp edges (here 1.1 to 1.8
    // levels). Half a pixel of shift would give 2.6 to 4.7.
    EXPECT_LT(difference, 2.25) << testing::PrintToString(s) << ", largest difference " << largest;
  }
}

TEST(Scaler, ChangingSizesAndThreadsGiveTheSameResult) {
  const Size a{1023, 767, 801, 600}, b{1920, 1080, 1000, 562};
  const Pixels first = desktop(a.sw, a.sh), second = desktop(b.sw, b.sh);
  const Pixels alone = scale(first, a), other = scale(second, b);
  // Back and forth between sizes on one thread: the kept weights follow.
  EXPECT_EQ(scale(first, a), alone);
  EXPECT_EQ(scale(second, b), other);
  EXPECT_EQ(scale(first, a), alone);
  // Two frame threads of two sessions scaling at once, at different sizes.
  std::vector<Pixels> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) results[t] = t % 2 ? scale(second, b) : scale(first, a);
    });
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], t % 2 ? other : alone) << t;
}

}  // namespace
