#include <pixman.h>

#include <cstdlib>

#include "platform/image_codec.h"

namespace hv::platform {

void scaleBicubic(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst, std::uint32_t dw,
                  std::uint32_t dh) {
  // x8r8g8b8 in memory on a little-endian machine is blue, green, red, unused.
  pixman_image_t* from = pixman_image_create_bits(PIXMAN_x8r8g8b8, int(sw), int(sh),
                                                  reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(src)),
                                                  int(sw * 4));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, int(dw), int(dh), reinterpret_cast<uint32_t*>(dst),
                                                int(dw * 4));
  pixman_transform_t transform;
  const double sx = double(sw) / dw, sy = double(sh) / dh;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(from, &transform);
  // Cubic reconstruction averaged over each destination pixel's footprint:
  // the bicubic downscale of the capture, without the aliasing of plain
  // point sampling when the factor is large.
  int count = 0;
  pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
  pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
  free(parameters);
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, int(dw), int(dh));
  pixman_image_unref(from);
  pixman_image_unref(to);
  // pixman leaves the unused byte as it was computed; captured pictures keep it zero.
  for (std::size_t i = 3; i < std::size_t(dw) * dh * 4; i += 4) dst[i] = 0;
}

}  // namespace hv::platform
