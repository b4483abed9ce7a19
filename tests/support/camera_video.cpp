/*
 * Writes a fifteen-frame YUV4MPEG2 clip of grey bars that slide sideways and returns its path.
 */
#include "support/camera_video.h"

#include <fstream>
#include <string>

namespace hv::test {

std::filesystem::path writeCameraVideo(std::filesystem::path const& folder, int width, int height) {
  std::filesystem::create_directories(folder);
  auto path = folder / ("camera-" + std::to_string(width) + "x" + std::to_string(height) + ".y4m");
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << width << " H" << height << " F15:1 Ip A1:1 C420jpeg\n";
  std::string luma(static_cast<std::size_t>(width) * height, '\0');
  // Both 4:2:0 chroma planes together are half the luma size, and 0x80 is neutral chroma, so every
  // frame stays grey.
  std::string const chroma(static_cast<std::size_t>(width) * height / 2, '\x80');
  for (int frame = 0; frame < 15; ++frame) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        luma[static_cast<std::size_t>(y) * width + x] = static_cast<char>(((x + frame * 8) / 16 % 2) ? 200 : 60);
    out << "FRAME\n" << luma << chroma;
  }
  return path;
}

}  // namespace hv::test
