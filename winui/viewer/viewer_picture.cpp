// The remote picture: pulled from the core straight into the bitmap's own
// pixels, the image sized for the zoom mode, and the status line.
#include <algorithm>
#include <string>

#include "common.h"
#include "shell/core_library.h"
#include "viewer/viewer.h"

namespace nativeui {

void Viewer::pullFrame() {
  if (!connection || closing || !image || !pageRoot) return;
  ui::XamlRoot const xamlRoot = pageRoot.XamlRoot();
  if (!xamlRoot) return;
  {
    std::lock_guard<std::mutex> hold(queueMutex);
    if (!senderError.empty()) {
      statusText.Text(fromUtf8(senderError));
      senderError.clear();
    }
  }
  if (!frameReady.exchange(false)) return;
  int32_t w = 0, h = 0;
  int32_t const size = coreLibrary->hv_frame(connection.get(), nullptr, 0, &w, &h);
  if (size <= 0 || w <= 0 || h <= 0) return;
  if (!bitmap || w != frameWidth || h != frameHeight) {
    frameWidth = w;
    frameHeight = h;
    bitmap = ui::WriteableBitmap(w, h);
    image.Source(bitmap);
  }
  ui::Buffer const pixels = bitmap.PixelBuffer();
  int32_t copiedWidth = 0, copiedHeight = 0;
  int32_t const copied = coreLibrary->hv_frame(connection.get(), pixels.data(), pixels.Capacity(), &copiedWidth, &copiedHeight);
  if (copied < 0) return;
  // The picture changed shape between the two calls: a smaller one (or the
  // same bytes turned on their side) fits the buffer but not its rows.
  // Nothing is drawn; the next pull makes the bitmap of the new shape.
  if (copiedWidth != frameWidth || copiedHeight != frameHeight) {
    frameReady = true;
    return;
  }
  bitmap.Invalidate();
  double scale;
  if (fit) {
    scale = std::min(scroller.ActualWidth() / frameWidth, scroller.ActualHeight() / frameHeight);
  } else {
    double const rasterization = xamlRoot.RasterizationScale();
    scale = rasterization > 0 ? 1 / rasterization : 1;
  }
  double const width = std::max(frameWidth * scale, 1.0);
  double const height = std::max(frameHeight * scale, 1.0);
  if (image.Width() != width) image.Width(width);
  if (image.Height() != height) image.Height(height);
  if (imageHost.Width() != width) imageHost.Width(width);
  if (imageHost.Height() != height) imageHost.Height(height);
  std::string const line = std::string(controlAllowed ? "Kontrol açık · " : "Yalnızca izleme · ") +
                           std::to_string(frameWidth) + " × " + std::to_string(frameHeight);
  std::u16string const status = fromUtf8(line);
  if (statusText.Text() != status) statusText.Text(status);
}

}  // namespace nativeui
