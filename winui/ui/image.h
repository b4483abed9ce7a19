#pragma once
// Image: shows an image source (BitmapImage, WriteableBitmap) stretched as
// Stretch says; sized by the picture when no size is given. Drawn smooth
// unless it falls 1:1 on device pixels.
#include "ui/bitmap_image.h"
#include "ui/framework_element.h"

namespace ui {

enum class Stretch { None, Fill, Uniform, UniformToFill };

class Image : public FrameworkElement {
  UI_HANDLE(Image, FrameworkElement)
  Image();
  ImageSource Source() const;
  void Source(ImageSource const& v) const;
  ui::Stretch Stretch() const;
  void Stretch(ui::Stretch v) const;
  event_token ImageOpened(RoutedEventHandler const& h) const;
  void ImageOpened(event_token const& t) const noexcept;
  event_token ImageFailed(RoutedEventHandler const& h) const;
  void ImageFailed(event_token const& t) const noexcept;
};

}  // namespace ui
