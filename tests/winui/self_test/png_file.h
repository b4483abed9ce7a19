#pragma once
// Reads what the self-test's PNG captures declare: the header's size and
// colour type, the pHYs resolution, and the pixels (through Qt).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <QImage>

namespace selftest {

struct PngInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = -1;
  std::optional<uint32_t> pixelsPerMetreX;
  std::optional<uint32_t> pixelsPerMetreY;
  std::optional<int> unit;  // 1 = metre
};

std::string readFile(std::filesystem::path const& path);
// Nothing when the bytes are not a PNG with an IHDR chunk.
std::optional<PngInfo> pngInfo(std::string const& bytes);
QImage pngPixels(std::string const& bytes);

}  // namespace selftest
