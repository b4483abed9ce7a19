#include "ui/image.h"

#include <QEvent>
#include <QPainter>

#include "ui/detail/element.h"
#include "ui/detail/image_impl.h"
#include "ui/detail/occlusion.h"

namespace ui {

namespace detail {

class ImageImpl : public UIElementImpl {
 public:
  ImageImpl() { createOwnWidget(true); }
  ~ImageImpl() override {
    release();
    if (covering_ && widget_) setOccluding(widget_, false);
  }
  std::string_view typeName() const noexcept override { return "Image"; }

  ImageSource source{nullptr};
  Stretch stretch = Stretch::Uniform;
  Event<IInspectable const&, RoutedEventArgs const&> opened, failed;

  void setSource(ImageSource const& s) {
    release();
    source = s;
    if (auto* src = impl_of<ImageSourceImpl>(s)) {
      std::weak_ptr<Object> weak = weak_from_this();
      listenId_ = src->listen([weak] {
        if (auto self = std::static_pointer_cast<ImageImpl>(weak.lock())) self->sourceChanged();
      });
      if (auto b = s.try_as<BitmapImage>()) {
        openedToken_ = b.ImageOpened([weak](auto&&, auto&&) {
          if (auto self = std::static_pointer_cast<ImageImpl>(weak.lock())) self->opened(self->handle(), RoutedEventArgs(self->handle()));
        });
        failedToken_ = b.ImageFailed([weak](auto&&, auto&&) {
          if (auto self = std::static_pointer_cast<ImageImpl>(weak.lock())) self->failed(self->handle(), RoutedEventArgs(self->handle()));
        });
      }
    }
    sourceChanged();
  }

  QImage const* picture() const {
    auto* src = impl_of<ImageSourceImpl>(source);
    return src && !src->image.isNull() ? &src->image : nullptr;
  }

  // A new picture of another size lays out again; new pixels only repaint.
  // One that may no longer cover the element lets what lies behind paint:
  // a source taken away too, or the last picture would stay on the screen.
  void sourceChanged() {
    QImage const* img = picture();
    QSize s = img ? img->size() : QSize();
    bool const alpha = img && img->hasAlphaChannel();
    if (s != lastSize_ || alpha != lastAlpha_) setCovering(false);
    lastAlpha_ = alpha;
    if (s != lastSize_) {
      lastSize_ = s;
      invalidateMeasure();
    }
    update();
  }

  Size naturalSize() const {
    QImage const* img = picture();
    return img ? Size{double(img->width()), double(img->height())} : Size{};
  }

  // WinUI's rule: the picture's size scaled to the room as Stretch says.
  Size fit(Size room) const {
    Size n = naturalSize();
    if (n.Width <= 0 || n.Height <= 0) return {};
    if (stretch == Stretch::None) return n;
    bool wInf = !std::isfinite(room.Width), hInf = !std::isfinite(room.Height);
    if (wInf && hInf) return n;
    double sx = wInf ? kInfinity : room.Width / n.Width;
    double sy = hInf ? kInfinity : room.Height / n.Height;
    if (wInf) sx = sy;
    if (hInf) sy = sx;
    switch (stretch) {
      case Stretch::Uniform: sx = sy = std::min(sx, sy); break;
      case Stretch::UniformToFill: sx = sy = (wInf || hInf) ? std::min(sx, sy) : std::max(sx, sy); break;
      default: break;
    }
    return {n.Width * sx, n.Height * sy};
  }

  Size measureOverride(Size available) override {
    Size f = fit(available);
    if (stretch == Stretch::UniformToFill) return {std::min(f.Width, available.Width), std::min(f.Height, available.Height)};
    return f;
  }
  Size arrangeOverride(Size finalSize) override {
    Size f = fit(finalSize);
    if (stretch == Stretch::UniformToFill || stretch == Stretch::Fill) return finalSize;
    return f;
  }

  void paint(QPainter& p) override {
    QImage const* img = picture();
    if (!img) return;
    Size r = renderSize();
    Size n = naturalSize();
    QRectF target;
    QRectF sourceRect(0, 0, n.Width, n.Height);
    switch (stretch) {
      case Stretch::None: target = QRectF(0, 0, n.Width, n.Height); break;
      case Stretch::Fill: target = QRectF(0, 0, r.Width, r.Height); break;
      case Stretch::Uniform: {
        double s = std::min(r.Width / n.Width, r.Height / n.Height);
        target = QRectF((r.Width - n.Width * s) / 2, (r.Height - n.Height * s) / 2, n.Width * s, n.Height * s);
        break;
      }
      case Stretch::UniformToFill: {
        double s = std::max(r.Width / n.Width, r.Height / n.Height);
        double w = r.Width / s, h = r.Height / s;
        sourceRect = QRectF((n.Width - w) / 2, (n.Height - h) / 2, w, h);
        target = QRectF(0, 0, r.Width, r.Height);
        break;
      }
    }
    // Smooth scaling costs a filtered pass; a picture drawn 1:1 on device
    // pixels is copied as it is.
    double dpr = p.device()->devicePixelRatioF();
    bool oneToOne = std::abs(target.width() * dpr - sourceRect.width()) < 0.5 &&
                    std::abs(target.height() * dpr - sourceRect.height()) < 0.5;
    p.setRenderHint(QPainter::SmoothPixmapTransform, !oneToOne);
    p.setRenderHint(QPainter::Antialiasing, false);
    // 1:1 on whole pixels: a plain blit of the picture.
    if (oneToOne && dpr == 1 && sourceRect == QRectF(img->rect()) && target.topLeft() == target.topLeft().toPoint())
      p.drawImage(target.topLeft().toPoint(), *img);
    else
      p.drawImage(target, *img, sourceRect);
    // An opaque picture that covers the element hides whatever lies behind
    // it: the next repaint need not paint the parents first, nor the
    // backgrounds beneath (a remote picture repainted 60 times a second).
    setCovering(!img->hasAlphaChannel() && p.opacity() >= 1 && target.left() <= 0.5 && target.top() <= 0.5 &&
                target.right() >= r.Width - 0.5 && target.bottom() >= r.Height - 0.5);
  }

  // A new size or stretch may leave part of the element bare: until the
  // next paint shows otherwise, what lies behind is painted again.
  void setCovering(bool on) {
    if (covering_ == on) return;
    covering_ = on;
    ElementWidget* const w = widget_;
    if (!w) return;
    w->setAttribute(Qt::WA_OpaquePaintEvent, on);
    setOccluding(w, on);
    if (!on) w->update();
  }

 protected:
  void widgetCreated() override {
    covering_ = false;
    // A resize or hide reaches the widget before the repaint it causes.
    widget_->installEventFilter(&resizeWatch_);
  }

 private:
  class ResizeWatch : public QObject {
   public:
    explicit ResizeWatch(ImageImpl* image) : image_(image) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize || e->type() == QEvent::Hide) image_->setCovering(false);
      return false;
    }

   private:
    ImageImpl* image_;
  };

  void release() {
    if (auto* src = impl_of<ImageSourceImpl>(source); src && listenId_) src->unlisten(listenId_);
    if (auto b = source.try_as<BitmapImage>()) {
      b.ImageOpened(openedToken_);
      b.ImageFailed(failedToken_);
    }
    listenId_ = 0;
  }
  int64_t listenId_ = 0;
  event_token openedToken_{}, failedToken_{};
  QSize lastSize_;
  bool lastAlpha_ = false;
  bool covering_ = false;
  ResizeWatch resizeWatch_{this};
};

}  // namespace detail

using detail::ImageImpl;

UI_DEFINE_IS_TYPE(Image, ImageImpl)

namespace {
ImageImpl* I(IInspectable const& h) { return detail::impl_of<ImageImpl>(h); }
}  // namespace

Image::Image() : Image(detail::take, std::make_shared<ImageImpl>()) {}
ImageSource Image::Source() const { return I(*this)->source; }
void Image::Source(ImageSource const& v) const { I(*this)->setSource(v); }
ui::Stretch Image::Stretch() const { return I(*this)->stretch; }
void Image::Stretch(ui::Stretch v) const {
  I(*this)->stretch = v;
  I(*this)->setCovering(false);
  I(*this)->invalidateMeasure();
  I(*this)->update();
}
event_token Image::ImageOpened(RoutedEventHandler const& h) const { return I(*this)->opened.add(h); }
void Image::ImageOpened(event_token const& t) const noexcept { I(*this)->opened.remove(t); }
event_token Image::ImageFailed(RoutedEventHandler const& h) const { return I(*this)->failed.add(h); }
void Image::ImageFailed(event_token const& t) const noexcept { I(*this)->failed.remove(t); }

}  // namespace ui
