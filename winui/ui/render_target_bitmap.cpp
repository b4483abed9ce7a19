#include "ui/render_target_bitmap.h"

#include <QImage>
#include <QPixmap>

#include "ui/detail/dispatch.h"
#include "ui/detail/window_impl.h"

namespace ui {

namespace detail {

// One render's pixels; a buffer handed out keeps them alive after the next
// render has replaced them.
class RenderedPixels : public Object {
 public:
  std::string_view typeName() const noexcept override { return "IBuffer"; }
  QImage image;  // RGB32 or ARGB32 premultiplied: bytes B, G, R, A on this platform; read only
};

class RenderTargetBitmapImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "RenderTargetBitmap"; }
  std::shared_ptr<RenderedPixels> pixels;
};

namespace {

// The widgets paint themselves, so the picture depends neither on a
// compositor nor on the window being on top. The grab is in device pixels:
// the element's size times the window's scale.
QImage grabElement(UIElement const& element, hstring& why) {
  auto* e = impl_of<UIElementImpl>(element);
  WindowImpl* w = e ? e->window() : nullptr;
  if (!w) {
    why = u"The element is not shown in a window.";
    return {};
  }
  Point o = e->originInRoot();
  Size s = e->renderSize();
  QRect area(static_cast<int>(std::lround(o.X)), static_cast<int>(std::lround(o.Y)),
             static_cast<int>(std::lround(s.Width)), static_cast<int>(std::lround(s.Height)));
  area &= w->top->rect();
  if (area.isEmpty()) {
    why = u"The element has no visible area in its window.";
    return {};
  }
  QImage image = w->top->grab(area).toImage();
  if (image.isNull()) why = u"The window could not be rendered.";
  return image;
}

}  // namespace

}  // namespace detail

using detail::RenderTargetBitmapImpl;

UI_DEFINE_IS_TYPE(RenderTargetBitmap, RenderTargetBitmapImpl)

namespace {
RenderTargetBitmapImpl* R(IInspectable const& h) { return detail::impl_of<RenderTargetBitmapImpl>(h); }

// Completes from the event loop, as the platform's operations do; runs at
// once when the queue is gone, so an awaiting coroutine is never stranded.
template <class State, class F>
void completeLater(std::shared_ptr<State> const& state, F&& finish) {
  auto run = [state, finish = std::forward<F>(finish)]() mutable { finish(*state); };
  if (!detail::postToUi(run)) run();
}
}  // namespace

RenderTargetBitmap::RenderTargetBitmap()
    : RenderTargetBitmap(detail::take, std::make_shared<RenderTargetBitmapImpl>()) {}

IAsyncAction RenderTargetBitmap::RenderAsync(UIElement const& element) const {
  auto state = std::make_shared<IAsyncAction::State>();
  hstring why;
  QImage image = element ? detail::grabElement(element, why) : QImage();
  if (!element) why = u"The element is null.";
  if (image.isNull()) {
    completeLater(state, [why](IAsyncAction::State& s) {
      s.fail(std::make_exception_ptr(hresult_invalid_argument(why)));
    });
    return IAsyncAction(state);
  }
  // A no-op for the usual opaque grab apart from the alpha byte.
  auto pixels = std::make_shared<detail::RenderedPixels>();
  // An opaque grab (RGB32: bytes B, G, R and 0xFF) already is premultiplied
  // BGRA; converting would only copy 6 MB of fresh memory for a large window.
  pixels->image = image.format() == QImage::Format_RGB32 ? image
                                                         : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  R(*this)->pixels = std::move(pixels);
  completeLater(state, [](IAsyncAction::State& s) { s.complete({}); });
  return IAsyncAction(state);
}

int32_t RenderTargetBitmap::PixelWidth() const {
  auto const& p = R(*this)->pixels;
  return p ? p->image.width() : 0;
}
int32_t RenderTargetBitmap::PixelHeight() const {
  auto const& p = R(*this)->pixels;
  return p ? p->image.height() : 0;
}

IAsyncOperation<Buffer> RenderTargetBitmap::GetPixelsAsync() const {
  using Op = IAsyncOperation<Buffer>;
  auto state = std::make_shared<Op::State>();
  auto pixels = R(*this)->pixels;
  if (!pixels) {
    completeLater(state, [](Op::State& s) {
      s.fail(std::make_exception_ptr(
          hresult_error(hresults::E_ILLEGAL_METHOD_CALL_, u"A method was called at an unexpected time.")));
    });
    return Op(state);
  }
  // The buffer points into the bitmap's own image (kept alive by the
  // buffer), so reading the pixels copies nothing.
  // Read through constBits: the image may still share its memory with the
  // grab, and bits() would copy it.
  Buffer buffer(pixels, const_cast<uint8_t*>(pixels->image.constBits()),
                static_cast<uint32_t>(pixels->image.sizeInBytes()));
  completeLater(state, [buffer](Op::State& s) { s.complete(buffer); });
  return Op(state);
}

bool RenderTargetBitmap::RenderToPng(UIElement const& element, hstring_view path) {
  hstring why;
  QImage image = detail::grabElement(element, why);
  if (image.isNull()) return false;
  return image.save(QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size())), "PNG");
}

}  // namespace ui
