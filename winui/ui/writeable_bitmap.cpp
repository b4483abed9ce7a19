#include "ui/writeable_bitmap.h"

#include "ui/detail/image_impl.h"

namespace ui {

namespace detail {

class WriteableBitmapImpl : public ImageSourceImpl {
 public:
  WriteableBitmapImpl(int32_t w, int32_t h) {
    // Windows refuses bitmaps past this size as well; a buffer length must
    // fit in 32 bits.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) throw hresult_invalid_argument();
    // Opaque 32-bit pixels: the fourth byte is ignored, so a picture is
    // copied to the screen as it is, with no blending pass.
    image = QImage(w, h, QImage::Format_RGB32);
    if (image.isNull()) throw hresult_error(hresults::E_FAIL_, u"Not enough memory for the bitmap.");
    image.fill(Qt::black);
    // Taken once: QImage::bits() would copy if a painter still shared the
    // picture, so later writes always go to this memory.
    pixels = image.bits();
  }
  std::string_view typeName() const noexcept override { return "WriteableBitmap"; }
  uint8_t* pixels = nullptr;
};

}  // namespace detail

using detail::WriteableBitmapImpl;

UI_DEFINE_IS_TYPE(WriteableBitmap, WriteableBitmapImpl)

namespace {
WriteableBitmapImpl* W(IInspectable const& h) { return detail::impl_of<WriteableBitmapImpl>(h); }
}  // namespace

WriteableBitmap::WriteableBitmap(int32_t w, int32_t h)
    : WriteableBitmap(detail::take, std::make_shared<WriteableBitmapImpl>(w, h)) {}
int32_t WriteableBitmap::PixelWidth() const { return W(*this)->image.width(); }
int32_t WriteableBitmap::PixelHeight() const { return W(*this)->image.height(); }
Buffer WriteableBitmap::PixelBuffer() const {
  auto* b = W(*this);
  return Buffer(get_shared(), b->pixels, static_cast<uint32_t>(b->image.sizeInBytes()));
}
void WriteableBitmap::Invalidate() const { W(*this)->notify(); }

}  // namespace ui
