#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "platform/image_codec.h"
#include "platform/image_jpeg_restarts.h"

namespace hv::platform {
namespace {

struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1); }
void silence(j_common_ptr, int) {}

// Errors jump back to the caller's setjmp instead of ending the process;
// warnings are dropped.
jpeg_error_mgr* armed(ErrorTrap& trap) {
  jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
  manager->error_exit = jumpOut;
  manager->emit_message = silence;
  return manager;
}

// Compresses straight into a vector, which keeps its capacity across tiles.
struct VectorDestination {
  jpeg_destination_mgr manager;
  std::vector<std::uint8_t>* out;
};

void startDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  if (d->out->capacity() < 65536) d->out->reserve(65536);
  d->out->resize(d->out->capacity());
  d->manager.next_output_byte = d->out->data();
  d->manager.free_in_buffer = d->out->size();
}

boolean growDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t used = d->out->size();
  d->out->resize(used * 2);
  d->manager.next_output_byte = d->out->data() + used;
  d->manager.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void finishDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  d->out->resize(d->out->size() - d->manager.free_in_buffer);
}

// One compressor per thread: creating one sets up memory pools and tables
// that every tile would otherwise pay for again.
struct Compressor {
  jpeg_compress_struct info{};
  ErrorTrap trap{};
  VectorDestination destination{};
  Compressor() {
    info.err = armed(trap);
    jpeg_create_compress(&info);
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = growDestination;
    destination.manager.term_destination = finishDestination;
    info.dest = &destination.manager;
  }
  ~Compressor() { jpeg_destroy_compress(&info); }
};

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorTrap trap{};
  Decompressor() {
    info.err = armed(trap);
    jpeg_create_decompress(&info);
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

}  // namespace

namespace {

bool compress(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height, int quality,
              bool restarts, std::vector<std::uint8_t>& out) {
  thread_local Compressor compressor;
  auto& info = compressor.info;
  compressor.destination.out = &out;
  if (setjmp(compressor.trap.jump)) {
    jpeg_abort_compress(&info);
    out.clear();
    return false;
  }
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.dct_method = JDCT_ISLOW;
  info.restart_interval = restarts ? 1 : 0;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

// Where each block's coded bytes lie in a file the compressor above wrote
// with its restarts; false unless it holds exactly count blocks.
bool findBlocks(const std::vector<std::uint8_t>& file, std::size_t count, JpegRestarts& layout) {
  return readJpegRestarts(file.data(), file.size(), layout) && layout.starts.size() == count + 1;
}

}  // namespace

bool encodeJpeg(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                int quality, std::vector<std::uint8_t>& out) {
  return compress(pixels, stride, width, height, quality, false, out);
}

bool encodeJpegRestarts(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                        int quality, std::vector<std::uint8_t>& out) {
  return compress(pixels, stride, width, height, quality, true, out);
}

struct JpegBlocks::Kept {
  std::uint32_t width = 0, height = 0;
  int quality = 0;
  std::vector<std::uint8_t> file;  // the last file
  JpegRestarts layout;  // where each block's coded bytes lie in file
};

JpegBlocks::JpegBlocks() = default;
JpegBlocks::~JpegBlocks() = default;
JpegBlocks::JpegBlocks(JpegBlocks&&) noexcept = default;
JpegBlocks& JpegBlocks::operator=(JpegBlocks&&) noexcept = default;

void JpegBlocks::forget() { kept.reset(); }

bool JpegBlocks::encode(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                        int quality, const std::uint32_t* changedBlocks, std::vector<std::uint8_t>& out) {
  out.clear();
  if (width == 0 || height == 0) {
    forget();
    return false;
  }
  const std::uint32_t columns = (width + kSide - 1) / kSide, rows = (height + kSide - 1) / kSide;
  const std::size_t count = std::size_t(columns) * rows;
  // The blocks to compress again, in the file's order. A block cut by the
  // rectangle's right or bottom edge is padded by the compressor in ways
  // that depend on the whole rectangle's size, so changing one of those
  // compresses the whole rectangle.
  thread_local std::vector<std::uint32_t> redo;
  redo.clear();
  bool whole = changedBlocks == nullptr || width > kMostWidth || !kept || kept->width != width ||
               kept->height != height || kept->quality != quality;
  for (std::uint32_t row = 0; row < rows && !whole; ++row) {
    const std::uint32_t word = changedBlocks[row] & (columns == 32 ? ~0u : (1u << columns) - 1);
    if (word == 0) continue;
    if ((row + 1) * kSide > height || ((word >> (columns - 1)) & 1 && columns * kSide > width)) whole = true;
    for (std::uint32_t column = 0; column < columns; ++column)
      if ((word >> column) & 1) redo.push_back(row * columns + column);
  }
  if (whole || redo.size() == count) {
    if (!kept) kept = std::make_unique<Kept>();
    if (!encodeJpegRestarts(pixels, stride, width, height, quality, out) ||
        !findBlocks(out, count, kept->layout)) {
      forget();
      out.clear();
      return false;
    }
    kept->width = width;
    kept->height = height;
    kept->quality = quality;
    kept->file = out;
    return true;
  }
  if (redo.empty()) {
    out = kept->file;
    return true;
  }
  // The changed blocks side by side in strips, compressed with the same
  // settings: a block's coded bytes depend on its pixels alone. Strips of a
  // bounded width keep each thread's room small.
  constexpr std::size_t kStripBlocks = 128;
  thread_local std::vector<std::uint8_t> strip, stripFile, fresh;
  thread_local JpegRestarts stripLayout;
  thread_local std::vector<std::uint32_t> freshEnds;
  fresh.clear();
  freshEnds.clear();
  for (std::size_t first = 0; first < redo.size(); first += kStripBlocks) {
    const std::size_t blocks = std::min(kStripBlocks, redo.size() - first);
    const std::size_t blockBytes = kSide * 4, stripStride = blocks * blockBytes;
    strip.resize(stripStride * kSide);
    for (std::size_t i = 0; i < blocks; ++i) {
      const std::uint32_t x = redo[first + i] % columns * kSide, y = redo[first + i] / columns * kSide;
      for (std::uint32_t line = 0; line < kSide; ++line)
        std::memcpy(strip.data() + line * stripStride + i * blockBytes,
                    pixels + std::size_t(y + line) * stride + x * 4, blockBytes);
    }
    if (!encodeJpegRestarts(strip.data(), stripStride, std::uint32_t(blocks * kSide), kSide, quality, stripFile) ||
        !findBlocks(stripFile, blocks, stripLayout)) {
      forget();
      return false;
    }
    for (std::size_t i = 0; i < blocks; ++i) {
      fresh.insert(fresh.end(), stripFile.begin() + stripLayout.starts[i], stripFile.begin() + (stripLayout.starts[i + 1] - 2));
      freshEnds.push_back(std::uint32_t(fresh.size()));
    }
  }
  // The new file: the same header, then every block's bytes, the new ones
  // from the strip, each followed by its restart marker, numbered 0 to 7 in
  // turn, and the last by the end of the image.
  out.reserve(kept->file.size() + fresh.size());
  out.insert(out.end(), kept->file.begin(), kept->file.begin() + std::ptrdiff_t(kept->layout.headerSize));
  // The header is the same, so only where the blocks lie changes.
  thread_local std::vector<std::uint32_t> starts;
  starts.resize(count + 1);
  std::size_t next = 0;
  for (std::size_t block = 0; block < count; ++block) {
    const std::uint8_t* from;
    std::size_t length;
    if (next < redo.size() && redo[next] == block) {
      const std::uint32_t begin = next == 0 ? 0 : freshEnds[next - 1];
      from = fresh.data() + begin;
      length = freshEnds[next] - begin;
      ++next;
    } else {
      from = kept->file.data() + kept->layout.starts[block];
      length = kept->layout.starts[block + 1] - 2 - kept->layout.starts[block];
    }
    starts[block] = std::uint32_t(out.size());
    out.insert(out.end(), from, from + length);
    if (block + 1 < count) {
      out.push_back(0xFF);
      out.push_back(std::uint8_t(0xD0 + block % 8));
    }
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  starts[count] = std::uint32_t(out.size());
  kept->file = out;
  kept->layout.starts.swap(starts);
  return true;
}

bool decodeJpegBands(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* band,
                     std::uint32_t bandRows, BandReady ready, void* context) {
  // Like the compressor, one per thread: a tile stream would otherwise set up
  // and free the library's pools and tables for every tile.
  thread_local Decompressor decompressor;
  auto& info = decompressor.info;
  if (setjmp(decompressor.trap.jump)) {
    jpeg_abort_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.image_width != header.width || info.image_height != header.height || bandRows == 0) {
    jpeg_abort_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const std::size_t rowBytes = std::size_t(header.width) * 4;
  while (info.output_scanline < info.output_height) {
    const std::uint32_t first = info.output_scanline;
    const std::uint32_t last = std::min(first + bandRows, std::uint32_t(info.output_height));
    while (info.output_scanline < last) {
      JSAMPROW row = band + std::size_t(info.output_scanline - first) * rowBytes;
      jpeg_read_scanlines(&info, &row, 1);
    }
    if (ready != nullptr) ready(context, first, last - first);
  }
  jpeg_finish_decompress(&info);
  return true;
}

bool decodeJpeg(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out) {
  return decodeJpegBands(data, size, header, out, header.height, nullptr, nullptr);
}

}  // namespace hv::platform
