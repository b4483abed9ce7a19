/*
 * Loads a capture's bytes and reads them in two ways. pngInfo walks the PNG chunk list after the
 * 8-byte signature, keeping the IHDR size, depth and colour type and the pHYs resolution, and
 * stops at IEND. pngPixels leaves the decoding to Qt.
 */
#include "png_file.h"

#include <fstream>
#include <iterator>

namespace selftest {

namespace {
// Reads four bytes as a big-endian number, the order PNG uses for lengths and sizes. Each byte
// goes through unsigned char first, so a byte of 0x80 or more is not sign-extended into the higher
// bits.
uint32_t be32(std::string const& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
}  // namespace

// A file that cannot be opened reads as an empty string, which pngInfo then turns down at its size
// check.
std::string readFile(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<PngInfo> pngInfo(std::string const& bytes) {
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  PngInfo info;
  bool header = false;
  // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC. The loop runs only
  // while those 12 fixed bytes still fit, so trailing bytes too short to be a chunk are ignored.
  for (size_t at = 8; at + 12 <= bytes.size();) {
    uint32_t const length = be32(bytes, at);
    std::string const type = bytes.substr(at + 4, 4);
    size_t const data = at + 8;
    // A chunk whose stated length runs past the end makes the whole file unreadable, not just that
    // chunk.
    if (data + length + 4 > bytes.size()) return std::nullopt;
    // An IHDR shorter than 13 bytes is passed over, so `header` stays false and the result is
    // nothing.
    if (type == "IHDR" && length >= 13) {
      info.width = be32(bytes, data);
      info.height = be32(bytes, data + 4);
      info.bitDepth = static_cast<unsigned char>(bytes[data + 8]);
      info.colourType = static_cast<unsigned char>(bytes[data + 9]);
      header = true;
    } else if (type == "pHYs" && length == 9) {
      info.pixelsPerMetreX = be32(bytes, data);
      info.pixelsPerMetreY = be32(bytes, data + 4);
      info.unit = static_cast<unsigned char>(bytes[data + 8]);
    } else if (type == "IEND") {
      break;
    }
    // Skips the data and the CRC; the CRC is never checked.
    at = data + length + 4;
  }
  if (!header) return std::nullopt;
  return info;
}

QImage pngPixels(std::string const& bytes) {
  QImage image;
  image.loadFromData(reinterpret_cast<uchar const*>(bytes.data()), static_cast<int>(bytes.size()), "PNG");
  // RGBA8888 gives each pixel the same byte order whatever the file's colour type.
  return image.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace selftest
