#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/image_codec.h"

namespace hv::platform {
namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void writeToVector(png_structp png, png_bytep bytes, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), bytes, bytes + length);
}

void flushNothing(png_structp) {}

void readFromMemory(png_structp png, png_bytep bytes, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->size - source->at < length) png_error(png, "truncated");
  std::memcpy(bytes, source->data + source->at, length);
  source->at += length;
}

void quietWarning(png_structp, png_const_charp) {}

}  // namespace

bool encodePng(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
               std::vector<std::uint8_t>& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, writeToVector, flushNothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Screen content compresses well with the cheapest deflate level; the
  // higher levels cost several times the time for a few per cent.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // the fourth byte of each pixel is dropped
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool decodePng(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out) {
  Source source{data, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, readFromMemory);
  png_set_user_limits(png, header.width, header.height);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != header.width || png_get_image_height(png, info) != header.height)
    png_error(png, "size changed");
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(header.width) * 4) png_error(png, "unexpected layout");
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < header.height; ++y) png_read_row(png, out + std::size_t(y) * header.width * 4, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // An image with its own alpha channel keeps it through the transforms; the
  // picture has none.
  for (std::size_t i = 3; i < std::size_t(header.width) * header.height * 4; i += 4) out[i] = 0xFF;
  return true;
}

}  // namespace hv::platform
