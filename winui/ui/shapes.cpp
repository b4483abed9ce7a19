/*
 * Turns path text and shape settings into painted Qt geometry for three element kinds that share
 * one implementation class. Geometry::Parse runs PathParser over the text once and stores the
 * resulting QPainterPath in a GeometryImpl. A Path element holds that geometry and reads its
 * bounding box both to measure and to paint. ShapeImpl tells Ellipse, Rectangle and Path apart
 * only by its kind field, which the is_type checks also read. The public setters write the shared
 * fields, then either only repaint or, for values that change size, also invalidate measure.
 */
#include "ui/shapes.h"

#include <QPainter>
#include <QPainterPath>
#include <cctype>

#include "ui/detail/brush_impl.h"
#include "ui/detail/element.h"
#include "ui/detail/paint.h"

namespace ui {

namespace detail {

// Its path is set by Geometry::Parse and read by Path elements for bounds and drawing.
class GeometryImpl : public DependencyObjectImpl {
 public:
  std::string_view typeName() const noexcept override { return "PathGeometry"; }
  QPainterPath path;
};

namespace {

// The path mini-language: commands M L H V C Z (lower case relative), numbers
// separated by spaces or commas; a command letter may be left out to repeat
// the last one (after M, further pairs are lines).
class PathParser {
 public:
  explicit PathParser(hstring_view t) : t_(t) {}

  // Walks the text once, keeping the current point and the start of the subpath so that relative
  // commands and Z can use them. Example "M 10 10 l 5 0 5 5 Z": M moves to (10,10), l gives
  // (15,10), the pair with no letter repeats l and gives (20,15), and Z closes the subpath and
  // puts the current point back at (10,10).
  QPainterPath parse() {
    QPainterPath p;
    QPointF cur, start;
    char16_t cmd = 0;
    skip();
    while (i_ < t_.size()) {
      // Only ASCII characters are tested as letters; a character at 128 or above counts as not a
      // letter, so it reaches the number reader and fails there.
      if (std::isalpha(static_cast<unsigned char>(t_[i_] < 128 ? t_[i_] : 0))) {
        cmd = t_[i_++];
      } else if (!cmd) {
        // A number before any command letter, or right after Z (which clears cmd), has no command
        // to repeat.
        fail();
      }
      bool rel = cmd >= u'a' && cmd <= u'z';
      // Subtracting 32 maps an ASCII lower-case letter to its upper-case form, so one case label
      // serves both.
      char16_t up = rel ? static_cast<char16_t>(cmd - 32) : cmd;
      // Relative coordinates are offsets from the current point as it was when the command began;
      // for C all three points share that same base.
      QPointF base = rel ? cur : QPointF();
      switch (up) {
        case u'M': {
          cur = base + point();
          start = cur;
          p.moveTo(cur);
          // Further coordinate pairs after a move are read as lines, relative if the move was.
          cmd = rel ? u'l' : u'L';
          break;
        }
        case u'L': cur = base + point(); p.lineTo(cur); break;
        // H and V change one coordinate and keep the other from the current point.
        case u'H': cur.setX((rel ? cur.x() : 0) + number()); p.lineTo(cur); break;
        case u'V': cur.setY((rel ? cur.y() : 0) + number()); p.lineTo(cur); break;
        case u'C': {
          QPointF c1 = base + point(), c2 = base + point(), e = base + point();
          p.cubicTo(c1, c2, e);
          cur = e;
          break;
        }
        case u'Z':
          p.closeSubpath();
          cur = start;
          // With the command cleared, the text after Z must start with a new letter.
          cmd = 0;
          break;
        // Any other letter fails the whole parse.
        default: fail();
      }
      skip();
    }
    return p;
  }

 private:
  [[noreturn]] void fail() { throw hresult_invalid_argument(u"The path data is not valid."); }
  void skip() {
    while (i_ < t_.size() && (t_[i_] == u' ' || t_[i_] == u',' || t_[i_] == u'\t' || t_[i_] == u'\n' || t_[i_] == u'\r')) ++i_;
  }
  double number() {
    skip();
    size_t b = i_;
    if (i_ < t_.size() && (t_[i_] == u'-' || t_[i_] == u'+')) ++i_;
    bool digits = false;
    while (i_ < t_.size() && ((t_[i_] >= u'0' && t_[i_] <= u'9') || t_[i_] == u'.')) {
      ++i_;
      digits = true;
    }
    if (i_ < t_.size() && (t_[i_] == u'e' || t_[i_] == u'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == u'-' || t_[i_] == u'+')) ++i_;
      while (i_ < t_.size() && t_[i_] >= u'0' && t_[i_] <= u'9') ++i_;
    }
    // A lone sign, or an exponent with no digits before it, counts as no number.
    if (!digits) fail();
    bool ok = false;
    double v = QString::fromUtf16(t_.data() + b, static_cast<qsizetype>(i_ - b)).toDouble(&ok);
    if (!ok || !std::isfinite(v)) fail();
    return v;
  }
  QPointF point() {
    double x = number();
    double y = number();
    return {x, y};
  }
  hstring_view t_;
  size_t i_ = 0;
};

}  // namespace

class ShapeImpl : public UIElementImpl {
 public:
  enum class Kind { Ellipse, Rectangle, Path };
  explicit ShapeImpl(Kind k) : kind(k) {
    createOwnWidget(true);
    // Path starts with Stretch::None so its geometry is drawn at its own coordinates; ellipses and
    // rectangles keep the Fill default.
    if (k == Kind::Path) stretch = Stretch::None;
  }
  std::string_view typeName() const noexcept override {
    return kind == Kind::Ellipse ? "Ellipse" : kind == Kind::Rectangle ? "Rectangle" : "Path";
  }
  Kind kind;
  // Both start as null brushes; paint uses no pen or no brush for a side whose brush yields no
  // colour.
  Brush fill{nullptr}, stroke{nullptr};
  double thickness = 1;
  PenLineJoin join = PenLineJoin::Miter;
  Stretch stretch = Stretch::Fill;
  double rx = 0, ry = 0;
  // Only Path reads this.
  Geometry data{nullptr};

  QRectF bounds() const {
    auto* g = impl_of<GeometryImpl>(data);
    // An empty rectangle when there is no geometry, which makes scaled return zero size.
    return g ? g->path.boundingRect() : QRectF();
  }

  // Ellipses and rectangles ask for no room unless Uniform. Then they ask for a square of the
  // smaller available side, or for zero when that side is infinite. An unstretched path asks for
  // the room from its origin to the geometry's right and bottom edges, so a path lying wholly at
  // negative coordinates asks for zero.
  Size measureOverride(Size available) override {
    if (kind != Kind::Path) {
      if (stretch == Stretch::Uniform) {
        double d = std::min(available.Width, available.Height);
        return std::isfinite(d) ? Size{d, d} : Size{};
      }
      return {};
    }
    QRectF b = bounds();
    if (stretch == Stretch::None) return {std::max(0.0, b.right()), std::max(0.0, b.bottom())};
    Size s = scaled(available);
    return s;
  }

  // A stretched path: the geometry's bounds scaled into the room.
  Size scaled(Size room) const {
    // Example: bounds 50 by 25 in a 200 by 200 room give sx 4 and sy 8, so Fill yields 200 by 200,
    // Uniform 200 by 100 and UniformToFill 400 by 200. An infinite room side or a zero extent
    // keeps scale 1 on that axis.
    QRectF b = bounds();
    double w = b.width(), h = b.height();
    if (w <= 0 && h <= 0) return {};
    double sx = w > 0 && std::isfinite(room.Width) ? room.Width / w : 1;
    double sy = h > 0 && std::isfinite(room.Height) ? room.Height / h : 1;
    if (stretch == Stretch::Uniform) sx = sy = std::min(sx, sy);
    else if (stretch == Stretch::UniformToFill) sx = sy = std::max(sx, sy);
    return {w * sx, h * sy};
  }

  Size arrangeOverride(Size finalSize) override {
    // An unstretched path takes the size it is arranged into, with negative sides raised to zero.
    if (kind == Kind::Path && stretch == Stretch::None) return desiredSize().Width >= 0 ? Size{std::max(finalSize.Width, 0.0), std::max(finalSize.Height, 0.0)} : finalSize;
    // Uniform ellipses and rectangles are squared to the smaller side.
    if (kind != Kind::Path && stretch == Stretch::Uniform) {
      double d = std::min(finalSize.Width, finalSize.Height);
      return {d, d};
    }
    return finalSize;
  }

  void paint(QPainter& p) override {
    Size s = renderSize();
    std::optional<QColor> f = paintColor(fill), st = paintColor(stroke);
    // Without a stroke colour the thickness counts as zero, so the inset further down vanishes.
    double t = st ? thickness : 0;
    QPen pen = Qt::NoPen;
    if (st && t > 0) {
      pen = QPen(*st, t);
      pen.setJoinStyle(join == PenLineJoin::Round ? Qt::RoundJoin : join == PenLineJoin::Bevel ? Qt::BevelJoin : Qt::MiterJoin);
    }
    p.setPen(pen);
    p.setBrush(f ? QBrush(*f) : Qt::NoBrush);
    if (kind == Kind::Path) {
      auto* g = impl_of<GeometryImpl>(data);
      if (!g) return;
      QPainterPath path = g->path;
      // The transform moves the geometry's top-left corner to the origin and then scales it to the
      // size from scaled; when either bounds side is zero only the move is applied.
      if (stretch != Stretch::None) {
        QRectF b = path.boundingRect();
        Size sc = scaled(s);
        QTransform tr;
        if (b.width() > 0 && b.height() > 0) tr.scale(sc.Width / b.width(), sc.Height / b.height());
        tr.translate(-b.x(), -b.y());
        path = tr.map(path);
      }
      p.drawPath(path);
      return;
    }
    // Ellipses and rectangles keep their stroke inside their bounds.
    QRectF r(t / 2, t / 2, std::max(0.0, s.Width - t), std::max(0.0, s.Height - t));
    // Half the stroke lies on each side of the outline, so the rectangle is inset by half the
    // thickness: a 100 by 50 element with thickness 4 draws into (2, 2, 96, 46).
    if (kind == Kind::Ellipse) p.drawEllipse(r);
    else if (rx > 0 || ry > 0) p.drawRoundedRect(r, rx, ry);
    else p.drawRect(r);
  }
};

}  // namespace detail

using detail::GeometryImpl;
using detail::ShapeImpl;

UI_DEFINE_IS_TYPE(Geometry, GeometryImpl)
UI_DEFINE_IS_TYPE(Shape, ShapeImpl)
bool Ellipse::is_type(detail::Object const* o) noexcept {
  // The three element types share ShapeImpl, so only the kind field tells them apart.
  auto* s = dynamic_cast<ShapeImpl const*>(o);
  return s && s->kind == ShapeImpl::Kind::Ellipse;
}
bool Rectangle::is_type(detail::Object const* o) noexcept {
  auto* s = dynamic_cast<ShapeImpl const*>(o);
  return s && s->kind == ShapeImpl::Kind::Rectangle;
}
bool Path::is_type(detail::Object const* o) noexcept {
  auto* s = dynamic_cast<ShapeImpl const*>(o);
  return s && s->kind == ShapeImpl::Kind::Path;
}

namespace {
ShapeImpl* S(IInspectable const& h) { return detail::impl_of<ShapeImpl>(h); }
// Used by setters that can change the desired size; the fill, stroke, join and radius setters only
// repaint.
void changed(ShapeImpl* s) {
  s->invalidateMeasure();
  s->update();
}
}  // namespace

Geometry Geometry::Parse(hstring_view text) {
  auto g = std::make_shared<GeometryImpl>();
  g->path = detail::PathParser(text).parse();
  return Geometry(detail::take, g);
}
// Given in the geometry's own coordinates, before any stretch.
Rect Geometry::Bounds() const {
  QRectF b = detail::impl_of<GeometryImpl>(*this)->path.boundingRect();
  return {b.x(), b.y(), b.width(), b.height()};
}

Brush Shape::Fill() const { return S(*this)->fill; }
void Shape::Fill(Brush const& v) const {
  S(*this)->fill = v;
  S(*this)->update();
}
Brush Shape::Stroke() const { return S(*this)->stroke; }
void Shape::Stroke(Brush const& v) const {
  S(*this)->stroke = v;
  S(*this)->update();
}
double Shape::StrokeThickness() const { return S(*this)->thickness; }
void Shape::StrokeThickness(double v) const {
  // A negative thickness is stored as zero.
  S(*this)->thickness = std::max(0.0, v);
  changed(S(*this));
}
PenLineJoin Shape::StrokeLineJoin() const { return S(*this)->join; }
void Shape::StrokeLineJoin(PenLineJoin v) const {
  S(*this)->join = v;
  S(*this)->update();
}
ui::Stretch Shape::Stretch() const { return S(*this)->stretch; }
void Shape::Stretch(ui::Stretch v) const {
  S(*this)->stretch = v;
  changed(S(*this));
}
Ellipse::Ellipse() : Ellipse(detail::take, std::make_shared<ShapeImpl>(ShapeImpl::Kind::Ellipse)) {}
Rectangle::Rectangle() : Rectangle(detail::take, std::make_shared<ShapeImpl>(ShapeImpl::Kind::Rectangle)) {}
double Rectangle::RadiusX() const { return S(*this)->rx; }
void Rectangle::RadiusX(double v) const {
  S(*this)->rx = v;
  S(*this)->update();
}
double Rectangle::RadiusY() const { return S(*this)->ry; }
void Rectangle::RadiusY(double v) const {
  S(*this)->ry = v;
  S(*this)->update();
}
Path::Path() : Path(detail::take, std::make_shared<ShapeImpl>(ShapeImpl::Kind::Path)) {}
Geometry Path::Data() const { return S(*this)->data; }
void Path::Data(Geometry const& v) const {
  S(*this)->data = v;
  changed(S(*this));
}

}  // namespace ui
