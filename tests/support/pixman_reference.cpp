/*
 * Reference scaler for packed 32-bit pixels built on pixman. It wraps the source and destination
 * buffers as images, sets a scale transform and a separable convolution filter of cubic kernels
 * with box sampling, and pads the edges. It then composites with SRC and zeroes the fourth byte of
 * every destination pixel.
 */
#include "support/pixman_reference.h"

#include <pixman.h>

#include <cstddef>
#include <cstdlib>

namespace hv::test {

void pixmanScale(const std::uint8_t* source, int sw, int sh, std::uint8_t* destination, int dw, int dh) {
  // Strides are width × 4, so both buffers must be rows of tightly packed pixels with no padding.
  pixman_image_t* from = pixman_image_create_bits(
      PIXMAN_x8r8g8b8, sw, sh, reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(source)), sw * 4);
  pixman_image_t* to =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, reinterpret_cast<uint32_t*>(destination), dw * 4);
  pixman_transform_t transform;
  // The transform maps destination coordinates to source, so the factors are source over
  // destination: 200 pixels scaled to 100 gives 2.0.
  const double sx = double(sw) / dw, sy = double(sh) / dh;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(from, &transform);
  int count = 0;
  pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
  pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
  std::free(parameters);
  // Pad repeat extends edge pixels outward, so border pixels are not blended with zeros from
  // outside the image.
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, dw, dh);
  pixman_image_unref(from);
  pixman_image_unref(to);
  // As the library did: the fourth byte carries nothing and stays zero.
  for (std::size_t i = 3; i < std::size_t(dw) * std::size_t(dh) * 4; i += 4) destination[i] = 0;
}

}  // namespace hv::test
