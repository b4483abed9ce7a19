/*
 * PersonPictureImpl draws a round picture of a person: the profile image cropped to a circle once
 * it has pixels, otherwise a filled circle with initials. It subscribes to its ImageSourceImpl
 * through listen so that image changes call update(), and it unsubscribes when the picture is
 * replaced or the impl is destroyed. The handle setters store a field and then call update.
 */
#include "ui/person_picture.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include "ui/detail/control_impl.h"
#include "ui/detail/fonts.h"
#include "ui/detail/image_impl.h"

namespace ui {

namespace detail {

class PersonPictureImpl : public ControlImpl {
 public:
  PersonPictureImpl() {
    width = 100;
    height = 100;
  }
  ~PersonPictureImpl() override { release(); }
  std::string_view typeName() const noexcept override { return "PersonPicture"; }

  hstring displayName;
  hstring initials;
  ImageSource picture{nullptr};

  // The old subscription is dropped first, so the previous source stops calling back. The listener
  // holds the impl only weakly, so a source that outlives it calls nothing.
  void setPicture(ImageSource const& p) {
    release();
    picture = p;
    if (auto* src = impl_of<ImageSourceImpl>(picture)) {
      std::weak_ptr<Object> weak = weak_from_this();
      listenId_ = src->listen([weak] {
        if (auto self = std::static_pointer_cast<PersonPictureImpl>(weak.lock())) self->update();
      });
    }
    update();
  }

  // First letters of the first and last words, in Turkish capitals; words in
  // brackets do not count.
  QString shownInitials() const {
    // Explicit Initials take precedence over DisplayName.
    if (!initials.empty()) return QString::fromStdU16String(initials);
    QString name = QString::fromStdU16String(displayName);
    QStringList words;
    // Words are split on spaces, and any word starting with a bracket is skipped. "ayşe yılmaz
    // (iş)" gives "AY", and the Turkish locale turns "ismail" into "İ".
    for (QString const& w : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      QChar first = w.at(0);
      if (first == QLatin1Char('(') || first == QLatin1Char('[') || first == QLatin1Char('{')) continue;
      words << w;
    }
    if (words.isEmpty()) return {};
    static QLocale const turkish(QLocale::Turkish, QLocale::Turkey);
    auto letter = [](QString const& w) {
      // Takes two UTF-16 units when the first is a high surrogate, so a character outside the
      // basic plane is not split.
      return w.at(0).isHighSurrogate() && w.size() > 1 ? w.left(2) : w.left(1);
    };
    QString result = letter(words.front());
    if (words.size() > 1) result += letter(words.back());
    return turkish.toUpper(result);
  }

  Size measureOverride(Size) override { return {}; }
  Size arrangeOverride(Size s) override { return s; }

  void paint(QPainter& p) override {
    Size s = renderSize();
    double d = std::min(s.Width, s.Height);
    // The diameter is the shorter side and the circle is centred: 120×80 gives d = 80 at x = 20.
    QRectF circle((s.Width - d) / 2, (s.Height - d) / 2, d, d);
    auto* src = impl_of<ImageSourceImpl>(picture);
    if (src && !src->image.isNull()) {
      QPainterPath clip;
      clip.addEllipse(circle);
      p.save();
      p.setClipPath(clip);
      QImage const& img = src->image;
      // Expanding fills the whole circle and the clip crops the rest. A 200×100 image in an 80
      // circle becomes 160×80, centred, with 40 cut from each side.
      QSizeF scaled = QSizeF(img.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
      QRectF target(circle.center().x() - scaled.width() / 2, circle.center().y() - scaled.height() / 2,
                    scaled.width(), scaled.height());
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, img);
      p.restore();
      return;
    }
    p.setPen(Qt::NoPen);
    // Uses the Background brush when it yields a colour, otherwise a fixed fallback colour.
    p.setBrush(paintColor(background).value_or(QColor(0x45, 0x45, 0x45)));
    p.drawEllipse(circle);
    QString text = shownInitials();
    if (text.isEmpty()) return;
    p.setPen(providedForeground().value_or(palette::textPrimary()));
    // The text is 40% of the diameter and at least 1; d = 100 gives 40.
    p.setFont(uiFont(std::max(1.0, d * 0.4), FontWeights::SemiBold()));
    p.drawText(circle, Qt::AlignCenter, text);
  }

 private:
  // Unlistens only when there is a source and a subscription, since an id of 0 means no
  // subscription.
  void release() {
    if (auto* src = impl_of<ImageSourceImpl>(picture); src && listenId_) src->unlisten(listenId_);
    listenId_ = 0;
  }
  int64_t listenId_ = 0;
};

}  // namespace detail

using detail::PersonPictureImpl;

UI_DEFINE_IS_TYPE(PersonPicture, PersonPictureImpl)

namespace {
PersonPictureImpl* P(IInspectable const& h) { return detail::impl_of<PersonPictureImpl>(h); }
}  // namespace

PersonPicture::PersonPicture() : PersonPicture(detail::take, std::make_shared<PersonPictureImpl>()) {}
hstring PersonPicture::DisplayName() const { return P(*this)->displayName; }
void PersonPicture::DisplayName(hstring_view v) const {
  P(*this)->displayName = hstring(v);
  P(*this)->update();
}
hstring PersonPicture::Initials() const { return P(*this)->initials; }
void PersonPicture::Initials(hstring_view v) const {
  P(*this)->initials = hstring(v);
  P(*this)->update();
}
ImageSource PersonPicture::ProfilePicture() const { return P(*this)->picture; }
void PersonPicture::ProfilePicture(ImageSource const& v) const { P(*this)->setPicture(v); }

}  // namespace ui
