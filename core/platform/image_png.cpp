#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#include <tmmintrin.h>
#define HV_PNG_SSSE3 1
#endif

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/image_codec.h"

namespace hv::platform {
namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void readFromMemory(png_structp png, png_bytep bytes, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->size - source->at < length) png_error(png, "truncated");
  std::memcpy(bytes, source->data + source->at, length);
  source->at += length;
}

void quietWarning(png_structp, png_const_charp) {}

constexpr std::uint32_t kColour = 0x00FFFFFF;  // the fourth byte is not part of the picture
constexpr std::size_t kMostColours = 256;

std::uint32_t pixelAt(const std::uint8_t* row, std::uint32_t x) {
  std::uint32_t value;
  std::memcpy(&value, row + std::size_t(x) * 4, 4);
  return value & kColour;
}

// The colours of a rectangle while there are at most 256 of them, each
// pixel given the number of its colour. Screens are mostly flat areas, text
// and lines in a few colours: such a tile is written as a palette image,
// a quarter of the bytes at eight bits per pixel and far less at fewer,
// which deflate and inflate and their checksums go through that much faster.
class Palette {
 public:
  // The colour numbers kept between encodings of the same rectangle.
  struct Table {
    bool used[512];
    std::uint32_t keys[512];
    std::uint8_t numbers[512];
    std::uint32_t colours[kMostColours];
    std::size_t count = 0;
  };

  // False, with the work given up early, when the rectangle holds more colours.
  bool collect(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height) {
    table.count = 0;
    std::memset(table.used, 0, sizeof table.used);
    return collectRows(pixels, stride, width, 0, height);
  }

  // Numbers rows from to to of the rectangle at pixels, keeping the colours
  // already numbered and adding new ones; the numbers and repeats are those
  // of these rows only, the first of them at 0. False past 256 colours.
  bool collectRows(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t from,
                   std::uint32_t to) {
    indices.resize(std::size_t(width) * (to - from));
    repeats.assign(to - from, 0);
    for (std::uint32_t y = from; y < to; ++y) {
      const std::uint8_t* row = pixels + std::size_t(y) * stride;
      std::uint8_t* numbers = indices.data() + std::size_t(y - from) * width;
      // A row like the one above has its numbers too.
      if (y > from && std::memcmp(row, row - stride, std::size_t(width) * 4) == 0) {
        std::memcpy(numbers, numbers - width, width);
        repeats[y - from] = 1;
        continue;
      }
      std::uint32_t last = ~0u;
      std::uint8_t number = 0;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t colour = pixelAt(row, x);
        if (colour != last) {
          const int found = find(colour);
          if (found < 0) return false;
          number = static_cast<std::uint8_t>(found);
          last = colour;
        }
        numbers[x] = number;
      }
    }
    return true;
  }

  const Table& colourTable() const { return table; }
  void setColourTable(const Table& kept) { table = kept; }

  // True when row y is the same as the row above it.
  bool repeated(std::uint32_t y) const { return repeats[y] != 0; }

  // The fewest bits per pixel that number every colour.
  int bitDepth() const { return depthFor(table.count); }
  static int depthFor(std::size_t count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

  // The row's numbers packed at depth bits, first pixel in the highest bits.
  void packRow(std::uint32_t y, std::uint32_t width, int depth, std::uint8_t* out) const {
    const std::uint8_t* numbers = indices.data() + std::size_t(y) * width;
    if (depth == 8) {
      std::memcpy(out, numbers, width);
      return;
    }
    const int perByte = 8 / depth;
    const std::size_t bytes = (std::size_t(width) * depth + 7) / 8;
    for (std::size_t i = 0; i < bytes; ++i) {
      unsigned value = 0;
      for (int k = 0; k < perByte; ++k) {
        const std::size_t x = i * perByte + k;
        value = (value << depth) | (x < width ? numbers[x] : 0);
      }
      out[i] = static_cast<std::uint8_t>(value);
    }
  }

  void entries(png_color* out) const {
    for (std::size_t i = 0; i < table.count; ++i) {
      out[i].red = static_cast<png_byte>(table.colours[i] >> 16);
      out[i].green = static_cast<png_byte>(table.colours[i] >> 8);
      out[i].blue = static_cast<png_byte>(table.colours[i]);
    }
  }
  std::size_t size() const { return table.count; }

 private:
  // The colour's number, given one if it is new; -1 past 256 colours.
  int find(std::uint32_t colour) {
    std::size_t slot = (colour * 0x9E3779B1u) >> (32 - kSlotBits);
    while (table.used[slot]) {
      if (table.keys[slot] == colour) return table.numbers[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    if (table.count == kMostColours) return -1;
    table.used[slot] = true;
    table.keys[slot] = colour;
    table.numbers[slot] = static_cast<std::uint8_t>(table.count);
    table.colours[table.count] = colour;
    return static_cast<int>(table.count++);
  }

  static constexpr int kSlotBits = 9;
  static constexpr std::size_t kSlots = std::size_t(1) << kSlotBits;
  static_assert(kSlots == sizeof(Table::used));
  Table table;
  std::vector<std::uint8_t> indices;  // kept from tile to tile
  std::vector<std::uint8_t> repeats;
};

// A band of a file's rows deflated on its own, and what joining it needs.
struct PngBand {
  std::vector<std::uint8_t> bytes;
  std::uint32_t adler = 1;
  std::size_t length = 0;
};

// The file is written here directly rather than row by row through the PNG
// library: the rows are prepared (filtered) in one pass of our own, and the
// whole image goes through deflate in one call. The deflate is ISA-L's at
// its cheapest level: on screen content it takes about a fifth of zlib's
// time at its cheapest level, with files about a tenth smaller, and every
// reader (libpng, zlib) takes its stream as it would zlib's.
class FileWriter {
 public:
  // Deflates the prepared rows into out as a complete PNG file.
  bool write(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, int depth, int colourType,
             const png_color* entries, std::size_t entryCount, const std::vector<std::uint8_t>& rows) {
    head(out, width, height, depth, colourType, entries, entryCount);
    std::size_t compressed = 0;
    // Room for stored blocks at worst: the compressor falls back to them
    // when deflate does not pay, and reports an overflow only past that.
    std::size_t bound = worstCase(rows.size());
    for (int attempt = 0; compressed == 0; ++attempt) {
      if (attempt == 2) return false;
      if (room.size() < bound) room.resize(bound);
      compressed = deflateAll(rows, bound);
      bound *= 2;
    }
    // The IDAT chunk: its length and type, then the deflated rows, which are
    // kept apart meanwhile because the file's vector would clear the worst
    // case's room on every resize.
    const std::size_t start = out.size();
    out.resize(start + 8);
    putBigEndian(out.data() + start, static_cast<std::uint32_t>(compressed));
    std::memcpy(out.data() + start + 4, "IDAT", 4);
    out.insert(out.end(), room.data(), room.data() + compressed);
    appendCrc(out, start + 4);
    chunk(out, "IEND", nullptr, 0);
    return true;
  }

  // Deflates rows on their own into band: blocks that end on a whole byte
  // with nothing referring back before them, so that bands compressed
  // apart join into one stream, and the rows' checksum for joining.
  bool deflateBand(const std::vector<std::uint8_t>& rows, PngBand& band) {
    std::size_t bound = worstCase(rows.size());
    std::size_t compressed = 0;
    for (int attempt = 0; compressed == 0; ++attempt) {
      if (attempt == 2) return false;
      if (room.size() < bound) room.resize(bound);
      compressed = deflate(rows, bound, false);
      bound *= 2;
    }
    band.bytes.assign(room.data(), room.data() + compressed);
    band.length = rows.size();
    band.adler = libdeflate_adler32(1, rows.data(), rows.size());
    return true;
  }

  // The whole file from bands deflated apart, in order: a zlib stream of
  // their blocks, closed by an empty last block and the checksum of all
  // their rows, joined from theirs.
  void writeBands(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, int depth,
                  int colourType, const png_color* entries, std::size_t entryCount, const std::vector<PngBand>& bands) {
    head(out, width, height, depth, colourType, entries, entryCount);
    static const std::uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
    static const std::uint8_t kLastBlock[2] = {0x03, 0x00};   // final, fixed codes, end at once
    std::size_t size = 2 + 2 + 4;
    std::uint32_t adler = 1;
    for (const PngBand& band : bands) {
      size += band.bytes.size();
      adler = joinAdler32(adler, band.adler, band.length);
    }
    const std::size_t start = out.size();
    out.resize(start + 8 + size);
    std::uint8_t* at = out.data() + start;
    putBigEndian(at, static_cast<std::uint32_t>(size));
    std::memcpy(at + 4, "IDAT", 4);
    at += 8;
    std::memcpy(at, kZlibHeader, 2);
    at += 2;
    for (const PngBand& band : bands) {
      if (!band.bytes.empty()) std::memcpy(at, band.bytes.data(), band.bytes.size());
      at += band.bytes.size();
    }
    std::memcpy(at, kLastBlock, 2);
    putBigEndian(at + 2, adler);
    appendCrc(out, start + 4);
    chunk(out, "IEND", nullptr, 0);
  }

 private:
  // The signature, the header and the palette, if any.
  static void head(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, int depth,
                   int colourType, const png_color* entries, std::size_t entryCount) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.assign(kSignature, kSignature + 8);
    std::uint8_t header[13];
    putBigEndian(header, width);
    putBigEndian(header + 4, height);
    header[8] = static_cast<std::uint8_t>(depth);
    header[9] = static_cast<std::uint8_t>(colourType);
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
    chunk(out, "IHDR", header, sizeof header);
    if (entryCount > 0) {
      std::uint8_t palette[3 * kMostColours];
      for (std::size_t i = 0; i < entryCount; ++i) {
        palette[3 * i] = entries[i].red;
        palette[3 * i + 1] = entries[i].green;
        palette[3 * i + 2] = entries[i].blue;
      }
      chunk(out, "PLTE", palette, 3 * entryCount);
    }
  }

  static std::size_t worstCase(std::size_t size) {
    return size + size / 65535 * 5 + 5 + 6 + ISAL_DEF_MAX_HDR_SIZE + 64;
  }

  // The adler-32 of two pieces joined, from each one's own (the second's
  // started afresh) and the second's length.
  static std::uint32_t joinAdler32(std::uint32_t first, std::uint32_t second, std::size_t secondLength) {
    constexpr std::uint32_t kBase = 65521;
    const std::uint32_t remainder = static_cast<std::uint32_t>(secondLength % kBase);
    std::uint32_t sum1 = first & 0xFFFF;
    std::uint32_t sum2 = static_cast<std::uint32_t>((std::uint64_t(remainder) * sum1) % kBase);
    sum1 += (second & 0xFFFF) + kBase - 1;
    sum2 += ((first >> 16) & 0xFFFF) + ((second >> 16) & 0xFFFF) + kBase - remainder;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum2 >= 2 * kBase) sum2 -= 2 * kBase;
    if (sum2 >= kBase) sum2 -= kBase;
    return sum1 | (sum2 << 16);
  }

  std::size_t deflateAll(const std::vector<std::uint8_t>& rows, std::size_t size) { return deflate(rows, size, true); }

  // The zlib stream of rows in room (at least size bytes), or with whole
  // false raw deflate blocks ending on a byte with no reference back
  // before them and no final block; 0 on failure.
  std::size_t deflate(const std::vector<std::uint8_t>& rows, std::size_t size, bool whole) {
    if (!stream) stream = std::make_unique<isal_zstream>();
    if (levelRoom.empty()) levelRoom.resize(ISAL_DEF_LVL1_DEFAULT);
    isal_deflate_stateless_init(stream.get());
    stream->level = 1;
    stream->level_buf = levelRoom.data();
    stream->level_buf_size = static_cast<std::uint32_t>(levelRoom.size());
    stream->gzip_flag = whole ? IGZIP_ZLIB : IGZIP_DEFLATE;
    stream->end_of_stream = whole ? 1 : 0;
    stream->flush = whole ? NO_FLUSH : FULL_FLUSH;
    stream->next_in = const_cast<std::uint8_t*>(rows.data());
    stream->avail_in = static_cast<std::uint32_t>(rows.size());
    stream->next_out = room.data();
    stream->avail_out = static_cast<std::uint32_t>(size);
    if (isal_deflate_stateless(stream.get()) != COMP_OK) return 0;
    return stream->total_out;
  }

  static void putBigEndian(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
  }
  // The CRC of a chunk covers its type and data, from `from` to the end.
  static void appendCrc(std::vector<std::uint8_t>& out, std::size_t from) {
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + from, out.size() - from);
    const std::size_t at = out.size();
    out.resize(at + 4);
    putBigEndian(out.data() + at, crc);
  }
  static void chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + 8 + size);
    putBigEndian(out.data() + start, static_cast<std::uint32_t>(size));
    std::memcpy(out.data() + start + 4, type, 4);
    if (size > 0) std::memcpy(out.data() + start + 8, data, size);
    appendCrc(out, start + 4);
  }

  std::unique_ptr<isal_zstream> stream;  // large: its hash tables and history
  std::vector<std::uint8_t> levelRoom;
  std::vector<std::uint8_t> room;
};

// The palette image's rows, each its filter byte (none: rows of numbers
// gain nothing from prediction, and a row like the one before is found by
// deflate itself, a row-length back) and its numbers packed at depth bits:
// rows first to first + height of those the palette numbered last.
void paletteRows(const Palette& palette, std::uint32_t width, std::uint32_t first, std::uint32_t height, int depth,
                 std::vector<std::uint8_t>& rows) {
  const std::size_t rowBytes = (std::size_t(width) * depth + 7) / 8;
  rows.resize((rowBytes + 1) * height);
  std::uint8_t* at = rows.data();
  for (std::uint32_t y = 0; y < height; ++y, at += rowBytes + 1) {
    at[0] = 0;
    if (y > 0 && palette.repeated(first + y))
      std::memcpy(at + 1, at - rowBytes, rowBytes);
    else
      palette.packRow(first + y, width, depth, at + 1);
  }
}

// Distance of a filtered byte from zero, read as a signed byte: the measure
// the PNG library weighs its filters by.
inline unsigned cost(std::uint8_t v) {
  const int s = static_cast<std::int8_t>(v);
  const int sign = s >> 31;
  return static_cast<unsigned>((s ^ sign) - sign);
}

// Bytes added and subtracted lane by lane, without carries or borrows from
// one byte into the next.
inline std::uint32_t byteDifference(std::uint32_t a, std::uint32_t b) {
  return ((a | 0x80808080u) - (b & 0x7F7F7F7Fu)) ^ ((a ^ ~b) & 0x80808080u);
}
inline std::uint32_t byteSum(std::uint32_t a, std::uint32_t b) {
  return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
inline std::uint32_t load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

#ifdef HV_PNG_SSSE3
// Byte shuffles turn the picture's four-byte pixels into the file's three
// and back; every x86-64 processor of the last fifteen years has them, the
// rest take the plain loops.
bool hasSsse3() {
  static const bool present = __builtin_cpu_supports("ssse3");
  return present;
}
bool hasAvx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}
#endif

// The sums of both predictions of one row, the difference from the pixel
// to the left (sub) and from the pixel above (up, when there is a row
// above), as the PNG library weighs its filters.
struct Predictions {
  unsigned subSum = 0;
  unsigned upSum = 0;
};

// Pixels from `from` to the end of both predictions, one at a time: sub
// written to sub, up to up (when there is a row above), as red, green,
// blue, and their weights added to p.
void predictPlainly(const std::uint8_t* row, const std::uint8_t* above, std::uint32_t from, std::uint32_t width,
                    std::uint8_t* sub, std::uint8_t* up, Predictions& p) {
  const auto weight = [](std::uint32_t d) {
    return cost(std::uint8_t(d)) + cost(std::uint8_t(d >> 8)) + cost(std::uint8_t(d >> 16));
  };
  const auto put = [](std::uint8_t* out, std::uint32_t d) {
    out[0] = static_cast<std::uint8_t>(d >> 16);
    out[1] = static_cast<std::uint8_t>(d >> 8);
    out[2] = static_cast<std::uint8_t>(d);
  };
  std::uint32_t left = from > 0 ? load32(row + 4 * (from - 1)) & 0x00FFFFFFu : 0;
  for (std::uint32_t x = from; x < width; ++x) {
    const std::uint32_t now = load32(row + 4 * x) & 0x00FFFFFFu;
    const std::uint32_t d = byteDifference(now, left) & 0x00FFFFFFu;
    left = now;
    p.subSum += weight(d);
    put(sub + 3 * x, d);
    if (above != nullptr) {
      const std::uint32_t u = byteDifference(now, load32(above + 4 * x) & 0x00FFFFFFu) & 0x00FFFFFFu;
      p.upSum += weight(u);
      put(up + 3 * x, u);
    }
  }
}

#ifdef HV_PNG_SSSE3
// Both predictions in one pass over the pixels, four pixels a step while at
// least four more follow, so that each 16-byte store, of which 12 bytes
// count, stays inside the row; returns the pixels done. A byte's weight is
// the smaller of it and its negation, its distance from zero read as signed.
__attribute__((target("ssse3"))) std::uint32_t predictSsse3(const std::uint8_t* row, const std::uint8_t* above,
                                                            std::uint32_t width, std::uint8_t* sub,
                                                            std::uint8_t* up, Predictions& p) {
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF), zero = _mm_setzero_si128();
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m128i before = zero, subSums = zero, upSums = zero;
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 4) {
    const __m128i now = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x)), keep);
    const __m128i d = _mm_sub_epi8(now, _mm_or_si128(_mm_slli_si128(now, 4), _mm_srli_si128(before, 12)));
    before = now;
    subSums = _mm_add_epi64(subSums, _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(zero, d)), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + 3 * x), _mm_shuffle_epi8(d, order));
    if (above != nullptr) {
      const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * x)), keep);
      const __m128i u = _mm_sub_epi8(now, a);
      upSums = _mm_add_epi64(upSums, _mm_sad_epu8(_mm_min_epu8(u, _mm_sub_epi8(zero, u)), zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(up + 3 * x), _mm_shuffle_epi8(u, order));
    }
  }
  p.subSum += unsigned(_mm_cvtsi128_si32(subSums) + _mm_cvtsi128_si32(_mm_srli_si128(subSums, 8)));
  p.upSum += unsigned(_mm_cvtsi128_si32(upSums) + _mm_cvtsi128_si32(_mm_srli_si128(upSums, 8)));
  return x;
}

// Each half of the register holds 12 bytes of the file's row.
__attribute__((target("avx2"))) inline void putAvx2(std::uint8_t* out, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) inline unsigned totalAvx2(__m256i sums) {
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return unsigned(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

// The same as predictSsse3, eight pixels a step where the processor has
// the wider registers: the filters cost most of a tile's encoding.
__attribute__((target("avx2"))) std::uint32_t predictAvx2(const std::uint8_t* row, const std::uint8_t* above,
                                                          std::uint32_t width, std::uint8_t* sub, std::uint8_t* up,
                                                          Predictions& p) {
  const __m256i keep = _mm256_set1_epi32(0x00FFFFFF), zero = _mm256_setzero_si256();
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m256i before = zero, subSums = zero, upSums = zero;
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 8) {
    const __m256i now = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x)), keep);
    // The pixel to the left of each: the last of the previous step first.
    const __m256i left = _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 12);
    const __m256i d = _mm256_sub_epi8(now, left);
    before = now;
    subSums = _mm256_add_epi64(subSums, _mm256_sad_epu8(_mm256_min_epu8(d, _mm256_sub_epi8(zero, d)), zero));
    putAvx2(sub + 3 * x, _mm256_shuffle_epi8(d, order));
    if (above != nullptr) {
      const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * x)), keep);
      const __m256i u = _mm256_sub_epi8(now, a);
      upSums = _mm256_add_epi64(upSums, _mm256_sad_epu8(_mm256_min_epu8(u, _mm256_sub_epi8(zero, u)), zero));
      putAvx2(up + 3 * x, _mm256_shuffle_epi8(u, order));
    }
  }
  p.subSum += totalAvx2(subSums);
  p.upSum += totalAvx2(upSums);
  return x;
}
#endif

// The true-colour image's rows as red, green, blue, each with the filter
// that suits it: "up" for a row like the one above (all zeros), otherwise
// "sub" or "up", whichever leaves the smaller sum, as the PNG library's own
// choice weighs them. Sub goes straight into the file's row and up beside
// it, so the pixels are read once. Rows from to to of the rectangle; the
// first of them is predicted from the row above it, when there is one.
void trueColourRows(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t from,
                    std::uint32_t to, std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& spare) {
  const std::size_t rowBytes = std::size_t(width) * 3;
  rows.resize((rowBytes + 1) * (to - from));
  spare.resize(rowBytes);
  std::uint8_t* at = rows.data();
  for (std::uint32_t y = from; y < to; ++y, at += rowBytes + 1) {
    const std::uint8_t* row = pixels + std::size_t(y) * stride;
    if (y > 0 && std::memcmp(row, row - stride, std::size_t(width) * 4) == 0) {
      at[0] = 2;  // up
      std::memset(at + 1, 0, rowBytes);
      continue;
    }
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;
    Predictions p;
    std::uint32_t done = 0;
#ifdef HV_PNG_SSSE3
    if (hasAvx2())
      done = predictAvx2(row, above, width, at + 1, spare.data(), p);
    else if (hasSsse3())
      done = predictSsse3(row, above, width, at + 1, spare.data(), p);
#endif
    predictPlainly(row, above, done, width, at + 1, spare.data(), p);
    const bool useUp = above != nullptr && p.upSum < p.subSum;
    at[0] = useUp ? 2 : 1;
    if (useUp) std::memcpy(at + 1, spare.data(), rowBytes);
  }
}

// Pixels in the picture's order (blue, green, red, 255) from rows as the
// file holds them.
void rgbToPicture(const std::uint8_t* rgb, std::uint32_t width, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x, rgb += 3, out += 4) {
    const std::uint32_t value = 0xFF000000u | (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
    std::memcpy(out, &value, 4);
  }
}

std::uint32_t bigEndian(const std::uint8_t* at) {
  return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// Undoes the row's filter in place, given the row above (already undone;
// nullptr for the first row). bpp is the bytes per pixel, at least 1.
bool unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp) {
  switch (type) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      if (above != nullptr)
        for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < length; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0, up = above != nullptr ? above[i] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + (left + up) / 2);
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above != nullptr ? above[i] : 0,
                  c = i >= bpp && above != nullptr ? above[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(row[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

// A row of colour numbers packed at depth bits, first pixel in the highest
// bits, turned into the picture's pixels through colours.
void paletteRowToPicture(const std::uint8_t* numbers, std::size_t width, int depth, const std::uint32_t* colours,
                         std::uint8_t* target) {
  if (depth == 8) {
    for (std::size_t x = 0; x < width; ++x) std::memcpy(target + x * 4, &colours[numbers[x]], 4);
    return;
  }
  const unsigned mask = (1u << depth) - 1;
  for (std::size_t x = 0; x < width; ++x) {
    const std::size_t bit = x * std::size_t(depth);
    const unsigned number = (numbers[bit / 8] >> (8 - depth - bit % 8)) & mask;
    std::memcpy(target + x * 4, &colours[number], 4);
  }
}

#ifdef HV_PNG_SSSE3
// Four pixels a step while reading 16 bytes at a time stays inside the
// row (the buffer has room past the last row); returns the pixels done and
// the last of them in left.
__attribute__((target("ssse3"))) std::size_t rgbRowSsse3(std::uint8_t type, const std::uint8_t* file,
                                                         const std::uint8_t* above, std::size_t width,
                                                         std::uint8_t* target, std::uint32_t& left) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  __m128i before = opaque;
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(file + 3 * x)), order);
    if (type == 1) {
      // Running sums across the four pixels, then the pixel before them.
      d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
      d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
      before = _mm_add_epi8(d, _mm_shuffle_epi32(before, 0xFF));
      d = before;
    } else if (type == 2 && above != nullptr) {
      d = _mm_add_epi8(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * x)));
    } else {
      d = _mm_or_si128(d, opaque);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x), d);
  }
  if (x > 0) left = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(before, 0xFF)));
  return x;
}
#endif

// A row of red, green and blue filtered with none (0), sub (1) or up (2),
// undone straight into the picture's pixels: the row above is read back
// from the picture (nullptr for the first row).
void rgbRowToPicture(std::uint8_t type, const std::uint8_t* file, const std::uint8_t* above, std::size_t width,
                     std::uint8_t* target) {
  std::uint32_t left = 0xFF000000u;
  std::size_t x = 0;
#ifdef HV_PNG_SSSE3
  if (hasSsse3()) x = rgbRowSsse3(type, file, above, width, target, left);
#endif
  for (; x < width; ++x) {
    const std::uint32_t d =
        (std::uint32_t(file[3 * x]) << 16) | (std::uint32_t(file[3 * x + 1]) << 8) | file[3 * x + 2];
    std::uint32_t pixel = d | 0xFF000000u;
    if (type == 1)
      pixel = byteSum(left, d);
    else if (type == 2 && above != nullptr)
      pixel = byteSum(load32(above + 4 * x), d);
    left = pixel;
    std::memcpy(target + 4 * x, &pixel, 4);
  }
}

struct Inflater {
  libdeflate_decompressor* state = libdeflate_alloc_decompressor();
  ~Inflater() { libdeflate_free_decompressor(state); }
};

// The two kinds of file this side's hosts write (palette, and red, green,
// blue at eight bits; not interlaced), read without the PNG library: every
// chunk's checksum verified, the image data inflated in one call of
// libdeflate, several times zlib's speed, and the rows turned into the
// picture's pixels in one pass. False for anything else, or anything not
// exactly well formed, which the library's reader then takes or refuses.
bool decodeOwnKinds(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out,
                    std::vector<std::uint8_t>& rows) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0) return false;
  // Chunks: the header first, a palette at most once before the image data,
  // the image data in consecutive chunks, then the end.
  int depth = 0, colourType = 0;
  const std::uint8_t* palette = nullptr;
  std::size_t paletteSize = 0;
  const std::uint8_t* firstData = nullptr;
  std::size_t dataChunks = 0, dataSize = 0;
  bool dataEnded = false, ended = false;
  for (std::size_t at = 8; !ended;) {
    if (size - at < 12) return false;
    const std::uint32_t length = bigEndian(data + at);
    if (length > size - at - 12) return false;
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = type + 4;
    if (libdeflate_crc32(0, type, length + 4) != bigEndian(body + length)) return false;
    const bool first = at == 8;
    at += 12 + std::size_t(length);
    if (first != (std::memcmp(type, "IHDR", 4) == 0)) return false;
    if (first) {
      if (length != 13 || bigEndian(body) != header.width || bigEndian(body + 4) != header.height) return false;
      depth = body[8];
      colourType = body[9];
      const bool known = (colourType == 2 && depth == 8) ||
                         (colourType == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8));
      if (!known || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (dataEnded) return false;
      if (dataChunks++ == 0) firstData = body;
      dataSize += length;
    } else {
      if (dataChunks > 0) dataEnded = true;
      if (std::memcmp(type, "IEND", 4) == 0) {
        ended = true;
      } else if (std::memcmp(type, "PLTE", 4) == 0) {
        if (palette != nullptr || dataChunks > 0 || length % 3 != 0 || length == 0 || length > 768) return false;
        palette = body;
        paletteSize = length / 3;
      } else if ((type[0] & 0x20) == 0) {
        return false;  // a critical chunk this reader does not know
      }
    }
  }
  if (dataChunks == 0 || (colourType == 3 && palette == nullptr)) return false;

  const std::size_t width = header.width, height = header.height;
  const std::size_t bitsPerPixel = colourType == 2 ? 24 : std::size_t(depth);
  const std::size_t rowBytes = (width * bitsPerPixel + 7) / 8, bpp = std::max<std::size_t>(1, bitsPerPixel / 8);
  const std::size_t imageSize = (rowBytes + 1) * height;
  // Image data split over several chunks is joined behind the rows.
  // 16 bytes to spare: rows are read 16 bytes at a time.
  rows.resize(imageSize + 16 + (dataChunks > 1 ? dataSize : 0));
  const std::uint8_t* compressed = firstData;
  if (dataChunks > 1) {
    std::uint8_t* join = rows.data() + imageSize + 16;
    for (std::size_t at = 8; at < size;) {
      const std::uint32_t length = bigEndian(data + at);
      if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
        std::memcpy(join, data + at + 8, length);
        join += length;
      }
      if (std::memcmp(data + at + 4, "IEND", 4) == 0) break;
      at += 12 + std::size_t(length);
    }
    compressed = rows.data() + imageSize + 16;
  }
  thread_local Inflater inflater;
  if (inflater.state == nullptr ||
      libdeflate_zlib_decompress(inflater.state, compressed, dataSize, rows.data(), imageSize, nullptr) !=
          LIBDEFLATE_SUCCESS)
    return false;

  std::uint32_t colours[256];
  if (colourType == 3) {
    // A number past the palette shows black, as no colour of the file.
    for (std::uint32_t& colour : colours) colour = 0xFF000000u;
    for (std::size_t i = 0; i < paletteSize; ++i)
      colours[i] = 0xFF000000u | (std::uint32_t(palette[3 * i]) << 16) | (std::uint32_t(palette[3 * i + 1]) << 8) |
                   palette[3 * i + 2];
  }
  if (colourType == 2) {
    // The filters this side's hosts write are undone straight into the
    // picture; files with the others take two passes below.
    bool simple = true;
    for (std::size_t y = 0; y < height && simple; ++y) simple = rows[y * (rowBytes + 1)] <= 2;
    if (simple) {
      for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + y * (rowBytes + 1);
        std::uint8_t* target = out + y * width * 4;
        rgbRowToPicture(row[0], row + 1, y > 0 ? target - width * 4 : nullptr, width, target);
      }
      return true;
    }
  }
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = rows.data() + y * (rowBytes + 1);
    const std::uint8_t* above = y > 0 ? row - rowBytes : nullptr;
    if (!unfilter(row[0], row + 1, above, rowBytes, bpp)) return false;
    std::uint8_t* target = out + y * width * 4;
    if (colourType == 2) {
      rgbToPicture(row + 1, header.width, target);
      continue;
    }
    // Flat areas repeat their rows: the row above is copied whole.
    if (above != nullptr && std::memcmp(row + 1, above, rowBytes) == 0) {
      std::memcpy(target, target - width * 4, width * 4);
      continue;
    }
    paletteRowToPicture(row + 1, width, depth, colours, target);
  }
  return true;
}

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

}  // namespace

bool encodePng(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
               std::vector<std::uint8_t>& out) {
  out.clear();
  if (width == 0 || height == 0) return false;
  // Kept by each encoding thread from tile to tile: a tile's numbers are a
  // quarter of its pixels, its prepared rows up to three quarters.
  thread_local Palette palette;
  thread_local FileWriter writer;
  thread_local std::vector<std::uint8_t> rows;
  thread_local std::vector<std::uint8_t> spare;
  if (palette.collect(pixels, stride, width, height)) {
    paletteRows(palette, width, 0, height, palette.bitDepth(), rows);
    png_color entries[kMostColours];
    palette.entries(entries);
    return writer.write(out, width, height, palette.bitDepth(), PNG_COLOR_TYPE_PALETTE, entries, palette.size(),
                        rows);
  }
  trueColourRows(pixels, stride, width, 0, height, rows, spare);
  return writer.write(out, width, height, 8, PNG_COLOR_TYPE_RGB, nullptr, 0, rows);
}

struct PngBands::Kept {
  std::uint32_t width = 0, height = 0;
  int colourType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  Palette::Table colours;  // a palette image's, numbered as its rows are
  std::vector<PngBand> bands;
  unsigned partial = 0;  // encodings since the last whole one
};

PngBands::PngBands() = default;
PngBands::~PngBands() = default;
PngBands::PngBands(PngBands&&) noexcept = default;
PngBands& PngBands::operator=(PngBands&&) noexcept = default;

void PngBands::forget() { kept.reset(); }

bool PngBands::encode(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                      const std::uint64_t* changedRows, std::vector<std::uint8_t>& out) {
  out.clear();
  if (width == 0 || height == 0) {
    forget();
    return false;
  }
  // Now and then the whole rectangle is weighed again: a palette only grows
  // while bands change, and a true-colour image stays one while any band
  // keeps its many colours, so either may no longer be the best choice.
  constexpr unsigned kWholeEvery = 64;
  thread_local Palette palette;
  thread_local FileWriter writer;
  thread_local std::vector<std::uint8_t> rows;
  thread_local std::vector<std::uint8_t> spare;
  thread_local std::vector<std::uint8_t> redo;
  const std::uint32_t count = (height + kRows - 1) / kRows;
  const auto changed = [changedRows](std::uint32_t y) { return (changedRows[y / 64] >> (y % 64)) & 1; };
  const auto bandEnd = [height](std::uint32_t band) { return std::min(height, (band + 1) * kRows); };
  bool whole = changedRows == nullptr || !kept || kept->width != width || kept->height != height ||
               ++kept->partial >= kWholeEvery;
  if (!whole) {
    redo.assign(count, 0);
    for (std::uint32_t y = 0; y < height; ++y)
      if (changed(y)) redo[y / kRows] = 1;
    if (kept->colourType == PNG_COLOR_TYPE_RGB) {
      // A band's first row is predicted from the last row of the band above.
      for (std::uint32_t band = 1; band < count; ++band)
        if (changed(band * kRows - 1)) redo[band] = 1;
      for (std::uint32_t band = 0; band < count; ++band) {
        if (!redo[band]) continue;
        trueColourRows(pixels, stride, width, band * kRows, bandEnd(band), rows, spare);
        if (!writer.deflateBand(rows, kept->bands[band])) {
          forget();
          return false;
        }
      }
    } else {
      // New colours join the palette after the old ones, so the numbers in
      // the bands kept stay right, as long as they pack at the same depth.
      palette.setColourTable(kept->colours);
      for (std::uint32_t band = 0; band < count && !whole; ++band) {
        if (!redo[band]) continue;
        if (!palette.collectRows(pixels, stride, width, band * kRows, bandEnd(band)) ||
            palette.bitDepth() != kept->depth) {
          whole = true;
          break;
        }
        paletteRows(palette, width, 0, bandEnd(band) - band * kRows, kept->depth, rows);
        if (!writer.deflateBand(rows, kept->bands[band])) {
          forget();
          return false;
        }
      }
      if (!whole) kept->colours = palette.colourTable();
    }
  }
  if (whole) {
    if (!kept) kept = std::make_unique<Kept>();
    kept->width = width;
    kept->height = height;
    kept->partial = 0;
    kept->bands.resize(count);
    const bool few = palette.collect(pixels, stride, width, height);
    kept->colourType = few ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
    kept->depth = few ? palette.bitDepth() : 8;
    if (few) kept->colours = palette.colourTable();
    for (std::uint32_t band = 0; band < count; ++band) {
      const std::uint32_t from = band * kRows, to = bandEnd(band);
      if (few)
        paletteRows(palette, width, from, to - from, kept->depth, rows);
      else
        trueColourRows(pixels, stride, width, from, to, rows, spare);
      if (!writer.deflateBand(rows, kept->bands[band])) {
        forget();
        return false;
      }
    }
  }
  png_color entries[kMostColours];
  std::size_t entryCount = 0;
  if (kept->colourType == PNG_COLOR_TYPE_PALETTE) {
    palette.setColourTable(kept->colours);
    palette.entries(entries);
    entryCount = palette.size();
  }
  writer.writeBands(out, width, height, kept->depth, kept->colourType, entries, entryCount, kept->bands);
  return true;
}

bool decodePng(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out,
               std::vector<std::uint8_t>& rows) {
  if (decodeOwnKinds(data, size, header, out, rows)) return true;
  Source source{data, size, 0};
  Reader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
  if (reader.png == nullptr) return false;
  png_structp png = reader.png;
  reader.info = png_create_info_struct(png);
  png_infop info = reader.info;
  if (info == nullptr || setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &source, readFromMemory);
  png_set_user_limits(png, header.width, header.height);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != header.width || png_get_image_height(png, info) != header.height)
    png_error(png, "size changed");
  const std::size_t width = header.width;
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

  // The two kinds this side's hosts write are turned into the picture's
  // pixels here, in one pass per row; any other PNG goes through the
  // library's own transforms.
  if (!interlaced && colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    // A number past the palette shows black, as no colour of the file.
    std::uint32_t colours[256];
    for (std::uint32_t& colour : colours) colour = 0xFF000000u;
    for (int i = 0; i < count && i < 256; ++i)
      colours[i] = 0xFF000000u | (std::uint32_t(entries[i].red) << 16) | (std::uint32_t(entries[i].green) << 8) |
                   entries[i].blue;
    png_read_update_info(png, info);
    const std::size_t rowBytes = (width * std::size_t(depth) + 7) / 8;
    if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected layout");
    // The buffer is the caller's: nothing with a destructor may begin after
    // the library's jump target.
    rows.resize(2 * rowBytes);
    std::uint8_t* now = rows.data();
    std::uint8_t* before = rows.data() + rowBytes;
    for (std::uint32_t y = 0; y < header.height; ++y) {
      png_read_row(png, now, nullptr);
      std::uint8_t* target = out + std::size_t(y) * width * 4;
      // Flat areas repeat their rows: the row above is copied whole.
      if (y > 0 && std::memcmp(now, before, rowBytes) == 0) {
        std::memcpy(target, target - width * 4, width * 4);
        continue;
      }
      paletteRowToPicture(now, width, depth, colours, target);
      std::swap(now, before);
    }
    png_read_end(png, nullptr);
    return true;
  }
  if (!interlaced && colourType == PNG_COLOR_TYPE_RGB && depth == 8) {
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width * 3) png_error(png, "unexpected layout");
    rows.resize(width * 3);
    for (std::uint32_t y = 0; y < header.height; ++y) {
      png_read_row(png, rows.data(), nullptr);
      rgbToPicture(rows.data(), header.width, out + std::size_t(y) * width * 4);
    }
    png_read_end(png, nullptr);
    return true;
  }

  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != width * 4) png_error(png, "unexpected layout");
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < header.height; ++y) png_read_row(png, out + std::size_t(y) * width * 4, nullptr);
  png_read_end(png, nullptr);
  // An image with its own alpha channel keeps it through the transforms; the
  // picture has none.
  for (std::size_t i = 3; i < width * header.height * 4; i += 4) out[i] = 0xFF;
  return true;
}

}  // namespace hv::platform
