#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "platform/image_codec.h"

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

bool encodeJpeg(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                int quality, std::vector<std::uint8_t>& out) {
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
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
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
