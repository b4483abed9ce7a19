#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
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
  // False, with the work given up early, when the rectangle holds more colours.
  bool collect(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height) {
    count = 0;
    std::memset(used, 0, sizeof used);
    indices.resize(std::size_t(width) * height);
    repeats.assign(height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = pixels + std::size_t(y) * stride;
      std::uint8_t* numbers = indices.data() + std::size_t(y) * width;
      // A row like the one above has its numbers too.
      if (y > 0 && std::memcmp(row, row - stride, std::size_t(width) * 4) == 0) {
        std::memcpy(numbers, numbers - width, width);
        repeats[y] = 1;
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

  // True when row y is the same as the row above it.
  bool repeated(std::uint32_t y) const { return repeats[y] != 0; }

  // The fewest bits per pixel that number every colour.
  int bitDepth() const { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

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
    for (std::size_t i = 0; i < count; ++i) {
      out[i].red = static_cast<png_byte>(colours[i] >> 16);
      out[i].green = static_cast<png_byte>(colours[i] >> 8);
      out[i].blue = static_cast<png_byte>(colours[i]);
    }
  }
  std::size_t size() const { return count; }

 private:
  // The colour's number, given one if it is new; -1 past 256 colours.
  int find(std::uint32_t colour) {
    std::size_t slot = (colour * 0x9E3779B1u) >> (32 - kSlotBits);
    while (used[slot]) {
      if (keys[slot] == colour) return numbers[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    if (count == kMostColours) return -1;
    used[slot] = true;
    keys[slot] = colour;
    numbers[slot] = static_cast<std::uint8_t>(count);
    colours[count] = colour;
    return static_cast<int>(count++);
  }

  static constexpr int kSlotBits = 9;
  static constexpr std::size_t kSlots = std::size_t(1) << kSlotBits;
  bool used[kSlots];
  std::uint32_t keys[kSlots];
  std::uint8_t numbers[kSlots];
  std::uint32_t colours[kMostColours];
  std::size_t count = 0;
  std::vector<std::uint8_t> indices;  // kept from tile to tile
  std::vector<std::uint8_t> repeats;
};

// The file is written here with zlib directly rather than row by row through
// the PNG library: the rows are prepared (filtered) in one pass of our own,
// the whole image goes through deflate in one call, and the compressor's
// state is kept by each encoding thread from tile to tile instead of being
// set up and torn down per tile.
class FileWriter {
 public:
  // Deflates the prepared rows into out as a complete PNG file.
  bool write(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, int depth, int colourType,
             const png_color* entries, std::size_t entryCount, const std::vector<std::uint8_t>& rows) {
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
    if (!ready) {
      // Screen content compresses well with the cheapest deflate level; the
      // higher levels cost several times the time for a few per cent.
      if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
      ready = true;
    } else if (deflateReset(&stream) != Z_OK) {
      return false;
    }
    // The IDAT chunk is written in place: length and type first, the data
    // straight after them, the length filled in once deflate is done.
    const std::size_t start = out.size();
    out.resize(start + 8 + deflateBound(&stream, rows.size()));
    std::memcpy(out.data() + start + 4, "IDAT", 4);
    stream.next_in = const_cast<Bytef*>(rows.data());
    stream.avail_in = static_cast<uInt>(rows.size());
    stream.next_out = out.data() + start + 8;
    stream.avail_out = static_cast<uInt>(out.size() - start - 8);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return false;
    const std::size_t compressed = stream.total_out;
    out.resize(start + 8 + compressed);
    putBigEndian(out.data() + start, static_cast<std::uint32_t>(compressed));
    appendCrc(out, start + 4);
    chunk(out, "IEND", nullptr, 0);
    return true;
  }
  ~FileWriter() {
    if (ready) deflateEnd(&stream);
  }

 private:
  static void putBigEndian(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
  }
  // The CRC of a chunk covers its type and data, from `from` to the end.
  static void appendCrc(std::vector<std::uint8_t>& out, std::size_t from) {
    const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + from, static_cast<uInt>(out.size() - from));
    const std::size_t at = out.size();
    out.resize(at + 4);
    putBigEndian(out.data() + at, static_cast<std::uint32_t>(crc));
  }
  static void chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + 8 + size);
    putBigEndian(out.data() + start, static_cast<std::uint32_t>(size));
    std::memcpy(out.data() + start + 4, type, 4);
    if (size > 0) std::memcpy(out.data() + start + 8, data, size);
    appendCrc(out, start + 4);
  }

  z_stream stream{};
  bool ready = false;
};

// The palette image's rows, each its filter byte (none: rows of numbers
// gain nothing from prediction, and a row like the one before is found by
// deflate itself, a row-length back) and its packed numbers.
void paletteRows(const Palette& palette, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& rows) {
  const int depth = palette.bitDepth();
  const std::size_t rowBytes = (std::size_t(width) * depth + 7) / 8;
  rows.resize((rowBytes + 1) * height);
  std::uint8_t* at = rows.data();
  for (std::uint32_t y = 0; y < height; ++y, at += rowBytes + 1) {
    at[0] = 0;
    if (y > 0 && palette.repeated(y))
      std::memcpy(at + 1, at - rowBytes, rowBytes);
    else
      palette.packRow(y, width, depth, at + 1);
  }
}

// Distance of a filtered byte from zero, read as a signed byte: the measure
// the PNG library weighs its filters by.
inline unsigned cost(std::uint8_t v) {
  const int s = static_cast<std::int8_t>(v);
  const int sign = s >> 31;
  return static_cast<unsigned>((s ^ sign) - sign);
}

// The true-colour image's rows as red, green, blue, each with the filter
// that suits it: "up" for a row like the one above (all zeros), otherwise
// "sub" or "up", whichever leaves the smaller sum, as the PNG library's own
// choice weighs them. One pass over the pixels makes both.
void trueColourRows(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                    std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& scratch) {
  const std::size_t rowBytes = std::size_t(width) * 3;
  rows.resize((rowBytes + 1) * height);
  scratch.resize(rowBytes);
  std::uint8_t* const up = scratch.data();
  std::uint8_t* at = rows.data();
  for (std::uint32_t y = 0; y < height; ++y, at += rowBytes + 1) {
    const std::uint8_t* row = pixels + std::size_t(y) * stride;
    if (y > 0 && std::memcmp(row, row - stride, std::size_t(width) * 4) == 0) {
      at[0] = 2;  // up
      std::memset(at + 1, 0, rowBytes);
      continue;
    }
    std::uint8_t* sub = at + 1;
    unsigned subSum = 0, upSum = 0;
    std::uint8_t r0 = 0, g0 = 0, b0 = 0;  // the pixel to the left
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t r = row[4 * x + 2], g = row[4 * x + 1], b = row[4 * x];
      sub[3 * x] = static_cast<std::uint8_t>(r - r0);
      sub[3 * x + 1] = static_cast<std::uint8_t>(g - g0);
      sub[3 * x + 2] = static_cast<std::uint8_t>(b - b0);
      subSum += cost(sub[3 * x]) + cost(sub[3 * x + 1]) + cost(sub[3 * x + 2]);
      r0 = r, g0 = g, b0 = b;
      if (above != nullptr) {
        up[3 * x] = static_cast<std::uint8_t>(r - above[4 * x + 2]);
        up[3 * x + 1] = static_cast<std::uint8_t>(g - above[4 * x + 1]);
        up[3 * x + 2] = static_cast<std::uint8_t>(b - above[4 * x]);
        upSum += cost(up[3 * x]) + cost(up[3 * x + 1]) + cost(up[3 * x + 2]);
      }
    }
    if (above != nullptr && upSum < subSum) {
      at[0] = 2;
      std::memcpy(sub, up, rowBytes);
    } else {
      at[0] = 1;  // sub
    }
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
  thread_local std::vector<std::uint8_t> scratch;
  if (palette.collect(pixels, stride, width, height)) {
    paletteRows(palette, width, height, rows);
    png_color entries[kMostColours];
    palette.entries(entries);
    return writer.write(out, width, height, palette.bitDepth(), PNG_COLOR_TYPE_PALETTE, entries, palette.size(),
                        rows);
  }
  trueColourRows(pixels, stride, width, height, rows, scratch);
  return writer.write(out, width, height, 8, PNG_COLOR_TYPE_RGB, nullptr, 0, rows);
}

bool decodePng(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out,
               std::vector<std::uint8_t>& rows) {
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
    const unsigned mask = (1u << depth) - 1;
    for (std::uint32_t y = 0; y < header.height; ++y) {
      png_read_row(png, now, nullptr);
      std::uint8_t* target = out + std::size_t(y) * width * 4;
      // Flat areas repeat their rows: the row above is copied whole.
      if (y > 0 && std::memcmp(now, before, rowBytes) == 0) {
        std::memcpy(target, target - width * 4, width * 4);
        continue;
      }
      if (depth == 8) {
        for (std::size_t x = 0; x < width; ++x) std::memcpy(target + x * 4, &colours[now[x]], 4);
      } else {
        for (std::size_t x = 0; x < width; ++x) {
          const std::size_t bit = x * std::size_t(depth);
          const unsigned number = (now[bit / 8] >> (8 - depth - bit % 8)) & mask;
          std::memcpy(target + x * 4, &colours[number], 4);
        }
      }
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
