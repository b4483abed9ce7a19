/*
 * Picks the decoder by the kind that readImageHeader found. Only the PNG path uses the caller's
 * row buffer; the JPEG path writes straight into out.
 */
#include "platform/image_codec.h"

namespace hv::platform {

bool decodePng(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out,
               std::vector<std::uint8_t>& rows);
bool decodeJpeg(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out);

bool decodeImage(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out,
                 std::vector<std::uint8_t>& rows) {
  return header.kind == ImageKind::png ? decodePng(data, size, header, out, rows) : decodeJpeg(data, size, header, out);
}

}  // namespace hv::platform
