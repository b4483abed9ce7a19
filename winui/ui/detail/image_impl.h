#pragma once
// The decoded picture behind an image source, and who to tell when it changes.
#include <QImage>
#include <functional>
#include <vector>

#include "ui/bitmap_image.h"

namespace ui::detail {

class ImageSourceImpl : public DependencyObjectImpl {
 public:
  QImage image;
  // Elements showing this source repaint through these.
  std::vector<std::pair<int64_t, std::function<void()>>> listeners;
  int64_t listen(std::function<void()> f);
  void unlisten(int64_t id);
  void notify();
};

}  // namespace ui::detail
