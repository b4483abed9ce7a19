#pragma once
// A camera file for the browser's fake capture device.
#include <filesystem>

namespace hv::test {

// A y4m of moving grey bars (never all green), 15 frames at 15/s, in
// `folder` as "camera-<W>x<H>.y4m" (the folder made when missing).
std::filesystem::path writeCameraVideo(std::filesystem::path const& folder, int width, int height);

}  // namespace hv::test
