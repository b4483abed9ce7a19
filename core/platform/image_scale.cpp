// High-quality bicubic downscaling of 32-bit pixels: a separable filter, one
// horizontal and one vertical pass, in integer arithmetic.
//
// The kernel is Keys' cubic with a = -0.5 (Catmull-Rom). When the picture
// shrinks, the kernel is stretched by the scale factor so that every
// destination pixel averages the whole of its footprint in the source instead
// of point-sampling it; without that, fine detail such as text and dithering
// turns into moiré. Edges repeat the border pixel.
//
// The frame thread scales every picture between the same two sizes, so the
// weights and buffers are worked out once per pair of sizes and kept by the
// calling thread: nothing is shared between the frame threads of sessions,
// and nothing is allocated per frame.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/image_codec.h"

// The multiply-adds run on SSE2, which every x86-64 processor has. GCC does
// not vectorise the horizontal pass by itself (a short reduction over a few
// taps in four lanes), and without SSE2's 16-bit multiply-add the vertical
// pass needs three times the instructions; the portable loops below do the
// same arithmetic elsewhere, bit for bit.
#if defined(__SSE2__) && !defined(HALVIO_SCALE_PORTABLE)
#include <emmintrin.h>
#define HALVIO_SCALE_SSE2 1
#endif

namespace hv::platform {
namespace {

// Weights are fixed point with 14 fraction bits: a weight times an 8-bit
// sample, or times a 16-bit intermediate value, fits 32 bits with room for
// the sum, and the rounding error stays far below one level.
constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;
// Fraction bits kept between the passes. With 6 of them the horizontal
// pass's output, overshoot of the negative lobes included (about 10 % either
// side of 0..255), still fits a signed 16-bit value.
constexpr int kCarryBits = 6;
constexpr int kHorizontalShift = kWeightBits - kCarryBits;
constexpr int kVerticalShift = kWeightBits + kCarryBits;

double keysCubic(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

// Which source pixels make up each destination pixel along one axis, and
// how much each counts. Destination pixel i reads `count[i]` consecutive
// source pixels from `first[i]`, weighted by weights[i * stride + k]. The
// stride is even and the weights past `count[i]` are zero, so that taps can
// be taken two at a time.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int16_t> weights;
  std::size_t stride = 0;

  void build(std::uint32_t from, std::uint32_t to) {
    const double scale = double(from) / to;
    // Stretch the kernel only when shrinking; an equal size is the identity.
    const double widen = std::max(scale, 1.0);
    const double radius = 2 * widen;
    const auto bound = std::size_t(std::ceil(2 * radius)) + 2;
    std::vector<std::int16_t> loose(std::size_t(to) * bound, 0);
    std::vector<double> real(bound);
    first.assign(to, 0);
    count.assign(to, 0);
    std::uint32_t widest = 1;
    for (std::uint32_t i = 0; i < to; ++i) {
      // Pixel j covers [j, j + 1) and has its centre at j + 0.5.
      const double centre = (i + 0.5) * scale;
      const auto low = std::int64_t(std::floor(centre - radius));
      const auto high = std::int64_t(std::ceil(centre + radius));  // exclusive
      const std::int64_t last = std::int64_t(from) - 1;
      const std::int64_t start = std::clamp<std::int64_t>(low, 0, last);
      std::fill(real.begin(), real.end(), 0.0);
      double sum = 0;
      std::size_t used = 1;
      for (std::int64_t j = low; j < high; ++j) {
        // Outside the picture the border pixel repeats.
        const auto k = std::size_t(std::clamp<std::int64_t>(j, 0, last) - start);
        const double w = keysCubic((double(j) + 0.5 - centre) / widen);
        real[k] += w;
        sum += w;
        used = std::max(used, k + 1);
      }
      // Fixed point, summing to exactly one so that a flat area stays
      // exactly flat; the rounding remainder goes to the largest weight.
      std::int16_t* q = &loose[i * bound];
      std::int32_t total = 0;
      std::size_t largest = 0;
      for (std::size_t k = 0; k < used; ++k) {
        q[k] = std::int16_t(std::lround(real[k] / sum * kWeightOne));
        total += q[k];
        if (q[k] > q[largest]) largest = k;
      }
      q[largest] = std::int16_t(q[largest] + (kWeightOne - total));
      // Leading and trailing zero weights cost time and add nothing.
      std::size_t begin = 0, end = used;
      while (end > begin + 1 && q[end - 1] == 0) --end;
      while (begin + 1 < end && q[begin] == 0) ++begin;
      if (begin > 0) std::memmove(q, q + begin, (end - begin) * sizeof *q);
      std::fill(q + (end - begin), q + bound, std::int16_t(0));
      first[i] = std::uint32_t(start + std::int64_t(begin));
      count[i] = std::uint32_t(end - begin);
      widest = std::max(widest, count[i]);
    }
    stride = (widest + 1) & ~std::size_t(1);
    weights.assign(std::size_t(to) * stride, 0);
    for (std::uint32_t i = 0; i < to; ++i)
      std::memcpy(&weights[i * stride], &loose[i * bound], count[i] * sizeof(std::int16_t));
  }
};

// The horizontal pass turns one source row into `width` pixels of four
// 16-bit lanes with kCarryBits of fraction; the vertical pass blends such
// rows into one destination row. Both keep their buffers between frames.
#ifdef HALVIO_SCALE_SSE2

struct alignas(16) Lanes {
  std::int16_t v[8];
};

// Two adjacent 16-bit weights as the multiplier of _mm_madd_epi16.
__m128i weightPair(const std::int16_t* w) {
  std::int32_t pair;
  std::memcpy(&pair, w, sizeof pair);
  return _mm_set1_epi32(pair);
}

class RowFilter {
 public:
  void prepare(const Taps& columns, std::uint32_t sourceWidth) {
    // Entries past the last pixel are read by taps of zero weight only.
    pairs.assign(std::size_t(sourceWidth) + columns.stride, Lanes{});
    weights.assign(columns.weights.size() / 2, Lanes{});
    for (std::size_t i = 0; i < weights.size(); ++i)
      for (int lane = 0; lane < 8; ++lane) weights[i].v[lane] = columns.weights[i * 2 + (lane & 1)];
  }

  // Every destination pixel takes the same number of tap pairs (the
  // widest): a loop of varying length mispredicts its exit on almost every
  // pixel. Two pixels at a time keep two independent sums in flight.
  void run(const std::uint8_t* line, std::uint32_t sourceWidth, const Taps& columns, std::uint32_t width,
           std::int16_t* __restrict out) {
    pairUp(line, sourceWidth);
    const std::size_t steps = columns.stride / 2;
    const std::uint32_t* first = columns.first.data();
    const auto* paired = reinterpret_cast<const __m128i*>(pairs.data());
    const auto* w = reinterpret_cast<const __m128i*>(weights.data());
    const __m128i round = _mm_set1_epi32(1 << (kHorizontalShift - 1));
    std::uint32_t x = 0;
    for (; x + 2 <= width; x += 2, w += 2 * steps) {
      const __m128i* p = paired + first[x];
      const __m128i* q = paired + first[x + 1];
      __m128i left = round, right = round;
      for (std::size_t k = 0; k < steps; ++k) {
        left = _mm_add_epi32(left, _mm_madd_epi16(_mm_load_si128(p + 2 * k), _mm_load_si128(w + k)));
        right = _mm_add_epi32(right, _mm_madd_epi16(_mm_load_si128(q + 2 * k), _mm_load_si128(w + steps + k)));
      }
      left = _mm_srai_epi32(left, kHorizontalShift);
      right = _mm_srai_epi32(right, kHorizontalShift);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(x) * 4), _mm_packs_epi32(left, right));
    }
    if (x < width) {
      const __m128i* p = paired + first[x];
      __m128i last = round;
      for (std::size_t k = 0; k < steps; ++k)
        last = _mm_add_epi32(last, _mm_madd_epi16(_mm_load_si128(p + 2 * k), _mm_load_si128(w + k)));
      last = _mm_srai_epi32(last, kHorizontalShift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t(x) * 4), _mm_packs_epi32(last, last));
    }
  }

 private:
  // Lays each source pixel beside its right-hand neighbour as eight 16-bit
  // lanes (b0 b1 g0 g1 r0 r1 z0 z1), so that one multiply-add applies two
  // taps to all four lanes. From the last pixel on, it is paired with itself.
  void pairUp(const std::uint8_t* row, std::uint32_t width) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t j = 0;
    for (; j + 5 <= width; j += 4) {  // reads pixels j .. j + 4
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j * 4));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j * 4 + 4));
      const __m128i low = _mm_unpacklo_epi8(here, next), high = _mm_unpackhi_epi8(here, next);
      auto* out = reinterpret_cast<__m128i*>(&pairs[j]);
      _mm_store_si128(out + 0, _mm_unpacklo_epi8(low, zero));
      _mm_store_si128(out + 1, _mm_unpackhi_epi8(low, zero));
      _mm_store_si128(out + 2, _mm_unpacklo_epi8(high, zero));
      _mm_store_si128(out + 3, _mm_unpackhi_epi8(high, zero));
    }
    for (; j < pairs.size(); ++j) {
      const std::uint8_t* a = row + std::min<std::size_t>(j, width - 1) * 4;
      const std::uint8_t* b = row + std::min<std::size_t>(j + 1, width - 1) * 4;
      for (int lane = 0; lane < 4; ++lane) {
        pairs[j].v[lane * 2] = a[lane];
        pairs[j].v[lane * 2 + 1] = b[lane];
      }
    }
  }

  std::vector<Lanes> pairs;    // the current source row, paired up
  std::vector<Lanes> weights;  // each pair of column weights, repeated across the lanes
};

class RowBlender {
 public:
  void prepare(std::uint32_t) {}

  // Sums the weighted rows lane by lane across the whole row, two rows per
  // multiply-add and sixteen lanes (four pixels) at a time. `rows` holds an
  // even number of rows (a trailing repeat has weight zero), each padded to
  // a multiple of sixteen lanes.
  void run(const std::int16_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint32_t width,
           std::uint8_t* out) {
    const std::size_t lanes = std::size_t(width) * 4;
    const __m128i round = _mm_set1_epi32(1 << (kVerticalShift - 1));
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);  // the fourth byte carries nothing
    for (std::size_t i = 0; i < lanes; i += 16) {
      __m128i s0 = round, s1 = round, s2 = round, s3 = round;
      for (std::size_t k = 0; k < count; k += 2) {
        const auto* a = reinterpret_cast<const __m128i*>(rows[k] + i);
        const auto* b = reinterpret_cast<const __m128i*>(rows[k + 1] + i);
        const __m128i w = weightPair(weights + k);
        const __m128i a0 = _mm_loadu_si128(a), a1 = _mm_loadu_si128(a + 1);
        const __m128i b0 = _mm_loadu_si128(b), b1 = _mm_loadu_si128(b + 1);
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), w));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), w));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), w));
        s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), w));
      }
      // Saturating packs clamp to 0..255.
      const __m128i low = _mm_packs_epi32(_mm_srai_epi32(s0, kVerticalShift), _mm_srai_epi32(s1, kVerticalShift));
      const __m128i high = _mm_packs_epi32(_mm_srai_epi32(s2, kVerticalShift), _mm_srai_epi32(s3, kVerticalShift));
      const __m128i bytes = _mm_and_si128(_mm_packus_epi16(low, high), colour);
      if (i + 16 <= lanes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
      } else {
        alignas(16) std::uint8_t tail[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
        std::memcpy(out + i, tail, lanes - i);
      }
    }
  }
};

#else

class RowFilter {
 public:
  void prepare(const Taps&, std::uint32_t) {}

  void run(const std::uint8_t* line, std::uint32_t, const Taps& columns, std::uint32_t width, std::int16_t* out) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = line + std::size_t(columns.first[x]) * 4;
      const std::int16_t* w = &columns.weights[x * columns.stride];
      std::int32_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < columns.count[x]; ++k)
        for (int lane = 0; lane < 4; ++lane) sum[lane] += std::int32_t(w[k]) * p[k * 4 + lane];
      for (int lane = 0; lane < 4; ++lane) {
        const std::int32_t v = (sum[lane] + (1 << (kHorizontalShift - 1))) >> kHorizontalShift;
        out[std::size_t(x) * 4 + lane] = std::int16_t(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
      }
    }
  }
};

class RowBlender {
 public:
  void prepare(std::uint32_t width) { sums.assign(std::size_t(width) * 4, 0); }

  void run(const std::int16_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint32_t width,
           std::uint8_t* out) {
    const std::size_t lanes = std::size_t(width) * 4;
    std::fill(sums.begin(), sums.end(), 1 << (kVerticalShift - 1));
    for (std::size_t k = 0; k < count; ++k) {
      const std::int16_t* row = rows[k];
      const std::int32_t w = weights[k];
      for (std::size_t i = 0; i < lanes; ++i) sums[i] += w * row[i];
    }
    for (std::size_t i = 0; i < lanes; i += 4) {
      for (int lane = 0; lane < 3; ++lane)
        out[i + lane] = std::uint8_t(std::clamp(sums[i + lane] >> kVerticalShift, 0, 255));
      out[i + 3] = 0;  // carries nothing
    }
  }

 private:
  std::vector<std::int32_t> sums;
};

#endif

// The weights and buffers for one pair of sizes. The calling thread scales
// the whole picture: splitting it into bands over two threads saved under
// 2 ms on a 1080p picture but took more processor time in all, which the
// programs of the host's user need more.
class Scaler {
 public:
  void scale(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst, std::uint32_t dw,
             std::uint32_t dh) {
    if (sw != sourceWidth || sh != sourceHeight || dw != width || dh != height) prepare(sw, sh, dw, dh);
    std::uint32_t filtered = 0;  // source rows before this one are in the ring or not needed
    for (std::uint32_t y = 0; y < dh; ++y) {
      const std::uint32_t top = rows.first[y], n = rows.count[y];
      for (filtered = std::max(filtered, top); filtered < top + n; ++filtered)
        horizontal.run(src + std::size_t(filtered) * sw * 4, sw, columns, dw, ringRow(filtered));
      for (std::uint32_t k = 0; k < n; ++k) blend[k] = ringRow(top + k);
      blend[n] = blend[n - 1];  // partner of an odd last row, weight zero
      vertical.run(blend.data(), &rows.weights[y * rows.stride], (n + 1) & ~1u, dw, dst + std::size_t(y) * dw * 4);
    }
  }

 private:
  void prepare(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    sourceWidth = sourceHeight = width = height = 0;  // stays invalid if anything below throws
    columns.build(sw, dw);
    rows.build(sh, dh);
    // Source rows are filtered once each, in order, into a ring that holds
    // every row a destination row still needs: far less memory traffic than
    // a whole intermediate picture, and it stays in the cache.
    ringRows = 1;
    std::uint32_t reached = 0;
    for (std::uint32_t y = 0; y < dh; ++y) {
      reached = std::max(reached, rows.first[y] + rows.count[y]);
      ringRows = std::max<std::size_t>(ringRows, reached - rows.first[y]);
    }
    ringStride = (std::size_t(dw) * 4 + 15) & ~std::size_t(15);  // whole blocks of sixteen lanes, padding zero
    ring.assign(ringRows * ringStride, 0);
    blend.assign(rows.stride + 1, nullptr);
    horizontal.prepare(columns, sw);
    vertical.prepare(dw);
    sourceWidth = sw, sourceHeight = sh, width = dw, height = dh;
  }

  std::int16_t* ringRow(std::uint32_t sourceRow) { return ring.data() + (sourceRow % ringRows) * ringStride; }

  std::uint32_t sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
  Taps columns, rows;
  std::size_t ringRows = 1, ringStride = 0;
  std::vector<std::int16_t> ring;
  std::vector<const std::int16_t*> blend;
  RowFilter horizontal;
  RowBlender vertical;
};

}  // namespace

void scaleBicubic(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst, std::uint32_t dw,
                  std::uint32_t dh) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  thread_local Scaler scaler;
  scaler.scale(src, sw, sh, dst, dw, dh);
}

}  // namespace hv::platform
