/*
 * Builds one registry of the XAML element types this UI can create from markup, each with its base
 * type, an optional factory, property and collection setters and a content property, plus attached
 * properties keyed as "Owner.Name". The setters turn a parsed XamlValue into numbers, lengths,
 * thicknesses, colours, brushes, enum values or objects, and throw XamlValueError on anything that
 * does not fit. Every lookup walks from a type through its base chain, so a property registered on
 * FrameworkElement is found for a Button. The registry is built on first use and only read after
 * that.
 */
#include "ui/detail/xaml_types.h"

#include <QString>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "ui/bitmap_image.h"
#include "ui/border.h"
#include "ui/button.h"
#include "ui/canvas.h"
#include "ui/check_box.h"
#include "ui/control.h"
#include "ui/flyout.h"
#include "ui/font_icon.h"
#include "ui/grid.h"
#include "ui/image.h"
#include "ui/info_bar.h"
#include "ui/list_view_base.h"
#include "ui/menu_flyout.h"
#include "ui/number_box.h"
#include "ui/progress_ring.h"
#include "ui/shapes.h"
#include "ui/combo_box.h"
#include "ui/slider.h"
#include "ui/style.h"
#include "ui/person_picture.h"
#include "ui/progress_bar.h"
#include "ui/scroll_viewer.h"
#include "ui/stack_panel.h"
#include "ui/text_block.h"
#include "ui/text_box.h"
#include "ui/toggle_switch.h"

namespace ui::detail {

// ---------------------------------------------------------------- conversions

namespace {

// Leading and trailing whitespace is dropped, so " 12 " parses as 12; toText keeps the raw text
// instead.
QString qtext(XamlValue const& v) { return QString::fromStdU16String(v.text).trimmed(); }

// Guards the text conversions: an element, a resource colour or a null markup value has no text to
// read. So null is refused everywhere except where a caller checks isNull first, as toBrush,
// toText and toContent do.
void noObject(XamlValue const& v) {
  if (v.isObject() || v.resourceColor || v.isNull) throw XamlValueError("the value has the wrong type");
}

// Refuses text that does not parse and any NaN result. There is no range check, so "-5" or "1e3"
// pass and are returned as parsed.
double toDouble(XamlValue const& v) {
  noObject(v);
  bool ok = false;
  double d = qtext(v).toDouble(&ok);
  if (!ok || std::isnan(d)) throw XamlValueError("not a number");
  return d;
}

// Width and Height also take "Auto".
double toLength(XamlValue const& v) {
  noObject(v);
  // "Auto" in any letter case gives kAuto; any other text must be a number.
  if (qtext(v).compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0) return kAuto;
  return toDouble(v);
}

int32_t toInt(XamlValue const& v) {
  noObject(v);
  bool ok = false;
  // QString::toInt refuses fractions and values outside int range, so "2.5" throws instead of
  // rounding.
  int i = qtext(v).toInt(&ok);
  if (!ok) throw XamlValueError("not a whole number");
  return i;
}

bool toBool(XamlValue const& v) {
  noObject(v);
  QString t = qtext(v);
  // Only True or False, in any letter case, are accepted; "1" or "yes" throw.
  if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  throw XamlValueError("not True or False");
}

std::vector<double> numberList(XamlValue const& v) {
  noObject(v);
  // Numbers may be split by commas, whitespace or both, so "1, 2" and "1 2" both give {1, 2}.
  // Empty parts from leading or trailing separators are skipped; a part such as "a" throws.
  static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
  std::vector<double> out;
  for (QString const& part : qtext(v).split(separators, Qt::SkipEmptyParts)) {
    bool ok = false;
    double d = part.toDouble(&ok);
    if (!ok) throw XamlValueError("not a list of numbers");
    out.push_back(d);
  }
  return out;
}

Thickness toThickness(XamlValue const& v) {
  auto n = numberList(v);
  // One number sets all four sides. Two give {a, b, a, b}, so "4,8" is {4,8,4,8}. Four are used in
  // order, and three or five throw.
  if (n.size() == 1) return {n[0], n[0], n[0], n[0]};
  if (n.size() == 2) return {n[0], n[1], n[0], n[1]};
  if (n.size() == 4) return {n[0], n[1], n[2], n[3]};
  throw XamlValueError("a thickness takes 1, 2 or 4 numbers");
}

CornerRadius toCornerRadius(XamlValue const& v) {
  auto n = numberList(v);
  // One number rounds all corners alike; only four set them one by one, so two or three numbers
  // throw.
  if (n.size() == 1) return {n[0], n[0], n[0], n[0]};
  if (n.size() == 4) return {n[0], n[1], n[2], n[3]};
  throw XamlValueError("a corner radius takes 1 or 4 numbers");
}

// "Auto" gives an auto length, a trailing star a weight and a bare number pixels. "2*" weighs 2,
// "*" alone weighs 1 and "40" is 40 pixels. Negative weights and pixel counts throw.
GridLength toGridLength(XamlValue const& v) {
  noObject(v);
  QString t = qtext(v);
  if (t.compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0) return GridLengthHelper::Auto();
  if (t.endsWith(QLatin1Char('*'))) {
    QString n = t.chopped(1).trimmed();
    if (n.isEmpty()) return {1, GridUnitType::Star};
    bool ok = false;
    double d = n.toDouble(&ok);
    if (!ok || d < 0) throw XamlValueError("not a star length");
    return {d, GridUnitType::Star};
  }
  bool ok = false;
  double d = t.toDouble(&ok);
  if (!ok || d < 0) throw XamlValueError("not a grid length");
  return GridLengthHelper::FromPixels(d);
}

// Looks a name up case-insensitively in the small table and splits its packed ARGB value into
// alpha, red, green and blue bytes. Names not in the table give nullopt.
std::optional<Color> namedColor(QString const& name) {
  static const std::pair<char const*, uint32_t> table[] = {
      {"Transparent", 0x00FFFFFF}, {"White", 0xFFFFFFFF}, {"Black", 0xFF000000},  {"Red", 0xFFFF0000},
      {"Green", 0xFF008000},       {"Blue", 0xFF0000FF},  {"Yellow", 0xFFFFFF00}, {"Orange", 0xFFFFA500},
      {"Gray", 0xFF808080},        {"LightGray", 0xFFD3D3D3}, {"DarkGray", 0xFFA9A9A9}, {"Purple", 0xFF800080},
  };
  for (auto const& [n, argb] : table)
    if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
      return Color{static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                   static_cast<uint8_t>(argb)};
  return std::nullopt;
}

Color toColor(XamlValue const& v) {
  // A colour already resolved from a resource is used as it is, before any text check.
  if (v.resourceColor) return *v.resourceColor;
  noObject(v);
  QString t = qtext(v);
  if (t.startsWith(QLatin1Char('#'))) {
    QString hex = t.mid(1);
    bool ok = false;
    uint32_t n = hex.toUInt(&ok, 16);
    if (ok) {
      // Short forms repeat each hex digit, because multiplying a nibble by 17 doubles it. "#F80"
      // gives 15·17=255, 8·17=136 and 0, an opaque (255,136,0).
      auto nib = [&](int shift) { return static_cast<uint8_t>(((n >> shift) & 0xF) * 17); };
      // Three and six digits are opaque RGB; four and eight carry alpha first. Any other length,
      // or text that is not hex, throws.
      switch (hex.size()) {
        case 3: return {0xFF, nib(8), nib(4), nib(0)};
        case 4: return {nib(12), nib(8), nib(4), nib(0)};
        case 6: return {0xFF, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        case 8: return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        default: break;
      }
    }
    throw XamlValueError("not a colour");
  }
  if (auto c = namedColor(t)) return *c;
  throw XamlValueError("not a colour");
}

// Null gives no brush and an object must already be a Brush. Text becomes a SolidColorBrush of the
// parsed colour, so a colour name and "#80FF0000" both work.
Brush toBrush(XamlValue const& v) {
  if (v.isNull) return nullptr;
  if (v.isObject()) {
    if (auto b = v.object.try_as<Brush>()) return b;
    throw XamlValueError("not a brush");
  }
  return SolidColorBrush(toColor(v));
}

template <class E>
E toEnum(XamlValue const& v, std::initializer_list<std::pair<char const*, E>> names) {
  noObject(v);
  QString t = qtext(v);
  for (auto const& [n, e] : names)
    if (t.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return e;
  throw XamlValueError("not one of the allowed names");
}

FontWeight toFontWeight(XamlValue const& v) {
  noObject(v);
  static const std::pair<char const*, uint16_t> names[] = {
      {"Thin", 100},   {"ExtraLight", 200}, {"Light", 300},     {"SemiLight", 350}, {"Normal", 400},     {"Medium", 500},
      {"SemiBold", 600}, {"Bold", 700},     {"ExtraBold", 800}, {"Black", 900},     {"ExtraBlack", 950},
  };
  QString t = qtext(v);
  // Weight names are tried first, then a plain number from 1 to 999, so "Bold" and "700" give the
  // same weight while "0" or "1000" throw.
  for (auto const& [n, w] : names)
    if (t.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return {w};
  bool ok = false;
  int w = t.toInt(&ok);
  if (ok && w >= 1 && w <= 999) return {static_cast<uint16_t>(w)};
  throw XamlValueError("not a font weight");
}

// Keeps the untrimmed text, so spaces around it survive; null gives an empty string.
hstring toText(XamlValue const& v) {
  if (v.isNull) return {};
  noObject(v);
  return v.text;
}

// Content-like properties take an element or a text.
IInspectable toContent(XamlValue const& v) {
  // An object is passed through and text is boxed as a string. A resource colour has no text form
  // here, so it is refused.
  if (v.isNull) return nullptr;
  if (v.isObject()) return v.object;
  if (v.resourceColor) throw XamlValueError("the value has the wrong type");
  return box_value(v.text);
}

Visibility toVisibility(XamlValue const& v) {
  return toEnum<Visibility>(v, {{"Visible", Visibility::Visible}, {"Collapsed", Visibility::Collapsed}});
}
HorizontalAlignment toHAlign(XamlValue const& v) {
  return toEnum<HorizontalAlignment>(v, {{"Left", HorizontalAlignment::Left},
                                         {"Center", HorizontalAlignment::Center},
                                         {"Right", HorizontalAlignment::Right},
                                         {"Stretch", HorizontalAlignment::Stretch}});
}
VerticalAlignment toVAlign(XamlValue const& v) {
  return toEnum<VerticalAlignment>(v, {{"Top", VerticalAlignment::Top},
                                       {"Center", VerticalAlignment::Center},
                                       {"Bottom", VerticalAlignment::Bottom},
                                       {"Stretch", VerticalAlignment::Stretch}});
}
ScrollBarVisibility toScrollBar(XamlValue const& v) {
  return toEnum<ScrollBarVisibility>(v, {{"Disabled", ScrollBarVisibility::Disabled},
                                         {"Auto", ScrollBarVisibility::Auto},
                                         {"Hidden", ScrollBarVisibility::Hidden},
                                         {"Visible", ScrollBarVisibility::Visible}});
}
TextAlignment toTextAlignment(XamlValue const& v) {
  return toEnum<TextAlignment>(v, {{"Left", TextAlignment::Left},
                                   {"Start", TextAlignment::Left},
                                   {"Center", TextAlignment::Center},
                                   {"Right", TextAlignment::Right},
                                   {"End", TextAlignment::Right},
                                   {"Justify", TextAlignment::Justify}});
}

TextWrapping toTextWrapping(XamlValue const& v) {
  return toEnum<TextWrapping>(
      v, {{"NoWrap", TextWrapping::NoWrap}, {"Wrap", TextWrapping::Wrap}, {"WrapWholeWords", TextWrapping::WrapWholeWords}});
}

// A style setter's text value, converted for its property.
IInspectable styleValue(hstring_view property, hstring const& text) {
  // Only text reaches this point, so each conversion sees a plain text value. Any property not
  // named here is read as a length, such as Width "Auto" or MinHeight "32".
  XamlValue v;
  v.text = text;
  if (property == u"Margin" || property == u"Padding" || property == u"BorderThickness") return box_value(toThickness(v));
  if (property == u"CornerRadius") return box_value(toCornerRadius(v));
  if (property == u"Background" || property == u"BorderBrush") return toBrush(v);
  return box_value(toLength(v));
}

// A setter from a handle's setter member and a conversion.
template <class H, class T, class Conv>
XamlSetter set(void (H::*fn)(T) const, Conv conv) {
  return [fn, conv](IInspectable const& o, XamlValue const& v) { (o.as<H>().*fn)(conv(v)); };
}

// ---------------------------------------------------------------- registry

struct Registry {
  // std::less<> lets lookups take a string_view without building a std::string.
  std::map<std::string, XamlType, std::less<>> types;
  std::map<std::string, XamlSetter, std::less<>> attached;

  // types[name] inserts the entry or reuses an existing one. Map entries never move, so base
  // pointers taken here stay valid as more types are added. The base must already be registered,
  // because at() throws otherwise, and that fixes the order of the add calls below.
  XamlType& add(std::string name, char const* base, std::function<IInspectable()> create = {}) {
    XamlType& t = types[name];
    t.name = std::move(name);
    t.base = base ? &types.at(base) : nullptr;
    t.create = std::move(create);
    return t;
  }

  Registry() {
    // The root of every base chain; its null base is where the lookups below stop.
    add("DependencyObject", nullptr);

    // Types added without a factory, such as Brush, UIElement or Control, only carry properties
    // shared by the types built on them; their create stays empty.
    auto& brush = add("Brush", "DependencyObject");
    brush.properties["Opacity"] = set(&Brush::Opacity, toDouble);
    auto& solid = add("SolidColorBrush", "Brush", [] { return SolidColorBrush(); });
    solid.properties["Color"] = set(&SolidColorBrush::Color, toColor);

    auto& row = add("RowDefinition", "DependencyObject", [] { return RowDefinition(); });
    row.properties["Height"] = set(&RowDefinition::Height, toGridLength);
    row.properties["MinHeight"] = set(&RowDefinition::MinHeight, toDouble);
    row.properties["MaxHeight"] = set(&RowDefinition::MaxHeight, toDouble);
    auto& col = add("ColumnDefinition", "DependencyObject", [] { return ColumnDefinition(); });
    col.properties["Width"] = set(&ColumnDefinition::Width, toGridLength);
    col.properties["MinWidth"] = set(&ColumnDefinition::MinWidth, toDouble);
    col.properties["MaxWidth"] = set(&ColumnDefinition::MaxWidth, toDouble);

    auto& uie = add("UIElement", "DependencyObject");
    uie.properties["Visibility"] = set(&UIElement::Visibility, toVisibility);
    uie.properties["Opacity"] = set(&UIElement::Opacity, toDouble);
    uie.properties["IsHitTestVisible"] = set(&UIElement::IsHitTestVisible, toBool);
    uie.properties["AllowDrop"] = set(&UIElement::AllowDrop, toBool);
    uie.properties["IsTabStop"] = set(&UIElement::IsTabStop, toBool);
    uie.properties["CanDrag"] = set(&UIElement::CanDrag, toBool);

    auto& fe = add("FrameworkElement", "UIElement");
    fe.properties["Width"] = set(&FrameworkElement::Width, toLength);
    fe.properties["Height"] = set(&FrameworkElement::Height, toLength);
    fe.properties["MinWidth"] = set(&FrameworkElement::MinWidth, toDouble);
    fe.properties["MaxWidth"] = set(&FrameworkElement::MaxWidth, toDouble);
    fe.properties["MinHeight"] = set(&FrameworkElement::MinHeight, toDouble);
    fe.properties["MaxHeight"] = set(&FrameworkElement::MaxHeight, toDouble);
    fe.properties["Margin"] = set(&FrameworkElement::Margin, toThickness);
    fe.properties["HorizontalAlignment"] = set(&FrameworkElement::HorizontalAlignment, toHAlign);
    fe.properties["VerticalAlignment"] = set(&FrameworkElement::VerticalAlignment, toVAlign);
    fe.properties["Name"] = set(&FrameworkElement::Name, toText);
    fe.properties["Tag"] = set(&FrameworkElement::Tag, toContent);
    fe.properties["RequestedTheme"] = set(&FrameworkElement::RequestedTheme, [](XamlValue const& v) {
      return toEnum<ElementTheme>(v, {{"Default", ElementTheme::Default}, {"Light", ElementTheme::Light}, {"Dark", ElementTheme::Dark}});
    });

    auto& panel = add("Panel", "FrameworkElement");
    panel.properties["Background"] = set(&Panel::Background, toBrush);
    // Only elements are accepted, so text placed in a panel's Children throws.
    panel.collections["Children"] = [](IInspectable const& o, XamlValue const& v) {
      auto e = v.object.try_as<UIElement>();
      if (!e) throw XamlValueError("only elements can be children of a panel");
      o.as<Panel>().Children().Append(e);
    };
    // Children is the content property of Panel and of every type based on it that sets none of
    // its own.
    panel.contentProperty = "Children";

    auto& grid = add("Grid", "Panel", [] { return Grid(); });
    grid.collections["RowDefinitions"] = [](IInspectable const& o, XamlValue const& v) {
      auto d = v.object.try_as<RowDefinition>();
      if (!d) throw XamlValueError("only RowDefinition elements belong here");
      o.as<Grid>().RowDefinitions().Append(d);
    };
    grid.collections["ColumnDefinitions"] = [](IInspectable const& o, XamlValue const& v) {
      auto d = v.object.try_as<ColumnDefinition>();
      if (!d) throw XamlValueError("only ColumnDefinition elements belong here");
      o.as<Grid>().ColumnDefinitions().Append(d);
    };
    grid.properties["RowSpacing"] = set(&Grid::RowSpacing, toDouble);
    grid.properties["ColumnSpacing"] = set(&Grid::ColumnSpacing, toDouble);
    // Padding, border and corner settings are registered on Grid and StackPanel separately, not on
    // Panel, so a Canvas has none of them.
    grid.properties["Padding"] = set(&Grid::Padding, toThickness);
    grid.properties["BorderBrush"] = set(&Grid::BorderBrush, toBrush);
    grid.properties["BorderThickness"] = set(&Grid::BorderThickness, toThickness);
    grid.properties["CornerRadius"] = set(&Grid::CornerRadius, toCornerRadius);

    auto& stack = add("StackPanel", "Panel", [] { return StackPanel(); });
    stack.properties["Orientation"] = set(&StackPanel::Orientation, [](XamlValue const& v) {
      return toEnum<Orientation>(v, {{"Vertical", Orientation::Vertical}, {"Horizontal", Orientation::Horizontal}});
    });
    stack.properties["Spacing"] = set(&StackPanel::Spacing, toDouble);
    stack.properties["Padding"] = set(&StackPanel::Padding, toThickness);
    stack.properties["BorderBrush"] = set(&StackPanel::BorderBrush, toBrush);
    stack.properties["BorderThickness"] = set(&StackPanel::BorderThickness, toThickness);
    stack.properties["CornerRadius"] = set(&StackPanel::CornerRadius, toCornerRadius);

    add("Canvas", "Panel", [] { return Canvas(); });

    auto& border = add("Border", "FrameworkElement", [] { return Border(); });
    // A null value clears the child; anything else that is not an element throws.
    border.properties["Child"] = [](IInspectable const& o, XamlValue const& v) {
      auto e = v.object.try_as<UIElement>();
      if (!e && !v.isNull) throw XamlValueError("a border's child must be an element");
      o.as<Border>().Child(e);
    };
    border.contentProperty = "Child";
    border.properties["Background"] = set(&Border::Background, toBrush);
    border.properties["BorderBrush"] = set(&Border::BorderBrush, toBrush);
    border.properties["BorderThickness"] = set(&Border::BorderThickness, toThickness);
    border.properties["Padding"] = set(&Border::Padding, toThickness);
    border.properties["CornerRadius"] = set(&Border::CornerRadius, toCornerRadius);

    auto& tb = add("TextBlock", "FrameworkElement", [] { return TextBlock(); });
    tb.properties["Text"] = set(&TextBlock::Text, toText);
    tb.contentProperty = "Text";
    tb.properties["FontSize"] = set(&TextBlock::FontSize, toDouble);
    tb.properties["FontWeight"] = set(&TextBlock::FontWeight, toFontWeight);
    tb.properties["FontFamily"] = set(&TextBlock::FontFamily, toText);
    tb.properties["Foreground"] = set(&TextBlock::Foreground, toBrush);
    tb.properties["TextWrapping"] = set(&TextBlock::TextWrapping, toTextWrapping);
    tb.properties["TextTrimming"] = set(&TextBlock::TextTrimming, [](XamlValue const& v) {
      return toEnum<TextTrimming>(v, {{"None", TextTrimming::None},
                                      {"CharacterEllipsis", TextTrimming::CharacterEllipsis},
                                      {"WordEllipsis", TextTrimming::WordEllipsis},
                                      {"Clip", TextTrimming::Clip}});
    });
    tb.properties["TextAlignment"] = set(&TextBlock::TextAlignment, toTextAlignment);
    // HorizontalTextAlignment is a second name that sets the same TextAlignment property.
    tb.properties["HorizontalTextAlignment"] = set(&TextBlock::TextAlignment, toTextAlignment);
    tb.properties["MaxLines"] = set(&TextBlock::MaxLines, toInt);
    tb.properties["Padding"] = set(&TextBlock::Padding, toThickness);

    auto& control = add("Control", "FrameworkElement");
    control.properties["Background"] = set(&Control::Background, toBrush);
    control.properties["Foreground"] = set(&Control::Foreground, toBrush);
    control.properties["BorderBrush"] = set(&Control::BorderBrush, toBrush);
    control.properties["BorderThickness"] = set(&Control::BorderThickness, toThickness);
    control.properties["Padding"] = set(&Control::Padding, toThickness);
    control.properties["CornerRadius"] = set(&Control::CornerRadius, toCornerRadius);
    control.properties["FontSize"] = set(&Control::FontSize, toDouble);
    control.properties["FontWeight"] = set(&Control::FontWeight, toFontWeight);
    control.properties["FontFamily"] = set(&Control::FontFamily, toText);
    control.properties["IsEnabled"] = set(&Control::IsEnabled, toBool);
    control.properties["IsTabStop"] = set(&Control::IsTabStop, toBool);
    control.properties["UseSystemFocusVisuals"] = set(&Control::UseSystemFocusVisuals, toBool);
    control.properties["HorizontalContentAlignment"] = set(&Control::HorizontalContentAlignment, toHAlign);
    control.properties["VerticalContentAlignment"] = set(&Control::VerticalContentAlignment, toVAlign);

    auto& cc = add("ContentControl", "Control", [] { return ContentControl(); });
    cc.properties["Content"] = set(&ContentControl::Content, toContent);
    // Only a DataTemplate object or null is accepted; text throws.
    cc.properties["ContentTemplate"] = [](IInspectable const& o, XamlValue const& v) {
      auto t = v.object.try_as<DataTemplate>();
      if (!t && !v.isNull) throw XamlValueError("not a DataTemplate");
      o.as<ContentControl>().ContentTemplate(t);
    };
    cc.contentProperty = "Content";

    auto& uc = add("UserControl", "Control", [] { return UserControl(); });
    // Unlike ContentControl's Content, which boxes text, a UserControl's content must be an
    // element or null.
    uc.properties["Content"] = [](IInspectable const& o, XamlValue const& v) {
      auto e = v.object.try_as<UIElement>();
      if (!e && !v.isNull) throw XamlValueError("a user control's content must be an element");
      o.as<UserControl>().Content(e);
    };
    uc.contentProperty = "Content";

    add("ButtonBase", "ContentControl");
    auto& button = add("Button", "ButtonBase", [] { return Button(); });
    button.properties["Flyout"] = [](IInspectable const& o, XamlValue const& v) {
      auto f = v.object.try_as<FlyoutBase>();
      if (!f && !v.isNull) throw XamlValueError("not a flyout");
      o.as<Button>().Flyout(f);
    };

    auto& toggle = add("ToggleButton", "ButtonBase");
    // A null value gives the indeterminate state (nullopt); otherwise the text must be True or
    // False.
    toggle.properties["IsChecked"] = [](IInspectable const& o, XamlValue const& v) {
      o.as<ToggleButton>().IsChecked(v.isNull ? std::nullopt : std::optional<bool>(toBool(v)));
    };
    toggle.properties["IsThreeState"] = set(&ToggleButton::IsThreeState, toBool);
    add("CheckBox", "ToggleButton", [] { return CheckBox(); });

    auto& sw = add("ToggleSwitch", "Control", [] { return ToggleSwitch(); });
    sw.properties["IsOn"] = set(&ToggleSwitch::IsOn, toBool);
    // Header and the On and Off contents accept an element or text, as toContent allows.
    sw.properties["Header"] = set(&ToggleSwitch::Header, toContent);
    sw.properties["OnContent"] = set(&ToggleSwitch::OnContent, toContent);
    sw.properties["OffContent"] = set(&ToggleSwitch::OffContent, toContent);

    auto& info = add("InfoBar", "Control", [] { return InfoBar(); });
    info.properties["Title"] = set(&InfoBar::Title, toText);
    info.properties["Message"] = set(&InfoBar::Message, toText);
    info.properties["Severity"] = set(&InfoBar::Severity, [](XamlValue const& v) {
      return toEnum<InfoBarSeverity>(v, {{"Informational", InfoBarSeverity::Informational},
                                         {"Success", InfoBarSeverity::Success},
                                         {"Warning", InfoBarSeverity::Warning},
                                         {"Error", InfoBarSeverity::Error}});
    });
    info.properties["IsOpen"] = set(&InfoBar::IsOpen, toBool);
    info.properties["IsClosable"] = set(&InfoBar::IsClosable, toBool);

    auto& box = add("TextBox", "Control", [] { return TextBox(); });
    box.properties["Text"] = set(&TextBox::Text, toText);
    box.properties["PlaceholderText"] = set(&TextBox::PlaceholderText, toText);
    box.properties["MaxLength"] = set(&TextBox::MaxLength, toInt);
    box.properties["IsReadOnly"] = set(&TextBox::IsReadOnly, toBool);
    box.properties["TextAlignment"] = set(&TextBox::TextAlignment, toTextAlignment);
    box.properties["Header"] = set(&TextBox::Header, toContent);
    box.properties["AcceptsReturn"] = set(&TextBox::AcceptsReturn, toBool);
    box.properties["TextWrapping"] = set(&TextBox::TextWrapping, toTextWrapping);

    auto& progress = add("ProgressBar", "Control", [] { return ProgressBar(); });
    progress.properties["Minimum"] = set(&ProgressBar::Minimum, toDouble);
    progress.properties["Maximum"] = set(&ProgressBar::Maximum, toDouble);
    progress.properties["Value"] = set(&ProgressBar::Value, toDouble);
    progress.properties["IsIndeterminate"] = set(&ProgressBar::IsIndeterminate, toBool);
    progress.properties["ShowError"] = set(&ProgressBar::ShowError, toBool);
    progress.properties["ShowPaused"] = set(&ProgressBar::ShowPaused, toBool);

    auto& person = add("PersonPicture", "Control", [] { return PersonPicture(); });
    person.properties["DisplayName"] = set(&PersonPicture::DisplayName, toText);
    person.properties["Initials"] = set(&PersonPicture::Initials, toText);
    // Accepts null, an ImageSource object, or text read as a Uri and wrapped in a BitmapImage. An
    // hresult_error from building the Uri or image is reported as a XamlValueError.
    person.properties["ProfilePicture"] = [](IInspectable const& o, XamlValue const& v) {
      // Returning the void call ends the lambda early, so each branch sets the picture once.
      if (v.isNull) return o.as<PersonPicture>().ProfilePicture(nullptr);
      if (auto src = v.object.try_as<ImageSource>()) return o.as<PersonPicture>().ProfilePicture(src);
      noObject(v);
      try {
        o.as<PersonPicture>().ProfilePicture(BitmapImage(Uri(v.text)));
      } catch (hresult_error const&) {
        throw XamlValueError("not an address");
      }
    };

    auto& icon = add("IconElement", "FrameworkElement");
    icon.properties["Foreground"] = set(&IconElement::Foreground, toBrush);
    auto& fi = add("FontIcon", "IconElement", [] { return FontIcon(); });
    fi.properties["Glyph"] = set(&FontIcon::Glyph, toText);
    fi.properties["FontSize"] = set(&FontIcon::FontSize, toDouble);
    fi.properties["FontFamily"] = set(&FontIcon::FontFamily, toText);
    fi.properties["FontWeight"] = set(&FontIcon::FontWeight, toFontWeight);

    auto& sv = add("ScrollViewer", "ContentControl", [] { return ScrollViewer(); });
    sv.properties["HorizontalScrollBarVisibility"] = set(&ScrollViewer::HorizontalScrollBarVisibility, toScrollBar);
    sv.properties["VerticalScrollBarVisibility"] = set(&ScrollViewer::VerticalScrollBarVisibility, toScrollBar);

    auto& image = add("BitmapImage", "DependencyObject", [] { return BitmapImage(); });
    // Unlike Image.Source, null is refused here by noObject, and the text must form a Uri.
    image.properties["UriSource"] = [](IInspectable const& o, XamlValue const& v) {
      noObject(v);
      try {
        o.as<BitmapImage>().UriSource(Uri(v.text));
      } catch (hresult_error const&) {
        throw XamlValueError("not an address");
      }
    };

    auto& flyoutBase = add("FlyoutBase", "DependencyObject");
    flyoutBase.properties["Placement"] = set(&FlyoutBase::Placement, [](XamlValue const& v) {
      return toEnum<FlyoutPlacementMode>(v, {{"Top", FlyoutPlacementMode::Top},
                                             {"Bottom", FlyoutPlacementMode::Bottom},
                                             {"Left", FlyoutPlacementMode::Left},
                                             {"Right", FlyoutPlacementMode::Right},
                                             {"Full", FlyoutPlacementMode::Full},
                                             {"TopEdgeAlignedLeft", FlyoutPlacementMode::TopEdgeAlignedLeft},
                                             {"TopEdgeAlignedRight", FlyoutPlacementMode::TopEdgeAlignedRight},
                                             {"BottomEdgeAlignedLeft", FlyoutPlacementMode::BottomEdgeAlignedLeft},
                                             {"BottomEdgeAlignedRight", FlyoutPlacementMode::BottomEdgeAlignedRight},
                                             {"LeftEdgeAlignedTop", FlyoutPlacementMode::LeftEdgeAlignedTop},
                                             {"LeftEdgeAlignedBottom", FlyoutPlacementMode::LeftEdgeAlignedBottom},
                                             {"RightEdgeAlignedTop", FlyoutPlacementMode::RightEdgeAlignedTop},
                                             {"RightEdgeAlignedBottom", FlyoutPlacementMode::RightEdgeAlignedBottom},
                                             {"Auto", FlyoutPlacementMode::Auto}});
    });
    auto& flyout = add("Flyout", "FlyoutBase", [] { return Flyout(); });
    flyout.properties["Content"] = [](IInspectable const& o, XamlValue const& v) {
      auto e = v.object.try_as<UIElement>();
      if (!e && !v.isNull) throw XamlValueError("a flyout's content must be an element");
      o.as<Flyout>().Content(e);
    };
    flyout.contentProperty = "Content";
    flyout.properties["FlyoutPresenterStyle"] = [](IInspectable const& o, XamlValue const& v) {
      auto st = v.object.try_as<Style>();
      if (!st && !v.isNull) throw XamlValueError("not a Style");
      o.as<Flyout>().FlyoutPresenterStyle(st);
    };

    auto& style = add("Style", "DependencyObject", [] { return Style(); });
    style.properties["TargetType"] = [](IInspectable const& o, XamlValue const& v) {
      noObject(v);
      // Only FlyoutPresenter is accepted. The trimmed text is compared case-sensitively, while the
      // untrimmed text is what gets stored.
      if (qtext(v) != QLatin1String("FlyoutPresenter")) throw XamlValueError("styles are for FlyoutPresenter only");
      o.as<Style>().TargetType(TypeName{v.text});
    };
    style.collections["Setters"] = [](IInspectable const& o, XamlValue const& v) {
      auto s = v.object.try_as<Setter>();
      if (!s) throw XamlValueError("only Setter elements belong in a style");
      // Property must be set before the setter is added, because its name picks the conversion
      // styleValue applies.
      if (!s.Property()) throw XamlValueError("a setter needs a Property");
      // A text value is converted here for its property, so Padding "8" becomes a boxed Thickness.
      // Object values stay as they are.
      if (auto text = unbox_optional<hstring>(s.Value())) s.Value(styleValue(s.Property().Name(), *text));
      o.as<Style>().Setters().Append(s);
    };
    style.contentProperty = "Setters";
    auto& setter = add("Setter", "DependencyObject", [] { return Setter(); });
    setter.properties["Property"] = [](IInspectable const& o, XamlValue const& v) {
      noObject(v);
      // Only names DependencyProperty::FromName knows can be styled; any other name throws.
      auto p = DependencyProperty::FromName(qtext(v).toStdU16String());
      if (!p) throw XamlValueError("not a property a style can set");
      o.as<Setter>().Property(p);
    };
    setter.properties["Value"] = [](IInspectable const& o, XamlValue const& v) {
      // A text value stays boxed text until the setter is added to a Style, while a resource
      // colour becomes a brush straight away. Null leaves the value empty.
      IInspectable value{nullptr};
      if (v.isObject()) value = v.object;
      else if (v.resourceColor) value = SolidColorBrush(*v.resourceColor);
      else if (!v.isNull) value = box_value(v.text);
      o.as<Setter>().Value(value);
    };

    // Registered here, after FlyoutBase, through the uie reference, which is still valid because
    // map entries do not move.
    uie.properties["ContextFlyout"] = [](IInspectable const& o, XamlValue const& v) {
      auto f = v.object.try_as<FlyoutBase>();
      if (!f && !v.isNull) throw XamlValueError("not a flyout");
      o.as<UIElement>().ContextFlyout(f);
    };

    auto& items = add("ItemsControl", "Control");
    items.collections["Items"] = [](IInspectable const& o, XamlValue const& v) {
      // Items take any object, or text boxed as a string item.
      o.as<ItemsControl>().Items().Append(v.isObject() ? v.object : box_value(v.text));
    };
    items.contentProperty = "Items";
    auto& lvb = add("ListViewBase", "ItemsControl");
    lvb.properties["SelectionMode"] = set(&ListViewBase::SelectionMode, [](XamlValue const& v) {
      return toEnum<ListViewSelectionMode>(v, {{"None", ListViewSelectionMode::None},
                                               {"Single", ListViewSelectionMode::Single},
                                               {"Multiple", ListViewSelectionMode::Multiple},
                                               {"Extended", ListViewSelectionMode::Extended}});
    });
    lvb.properties["IsItemClickEnabled"] = set(&ListViewBase::IsItemClickEnabled, toBool);
    lvb.properties["CanDragItems"] = set(&ListViewBase::CanDragItems, toBool);
    // ListViewBase sets SelectedIndex directly, unlike ComboBox below.
    lvb.properties["SelectedIndex"] = set(&ListViewBase::SelectedIndex, toInt);
    add("ListView", "ListViewBase", [] { return ListView(); });
    auto& gv = add("GridView", "ListViewBase", [] { return GridView(); });
    gv.properties["MaximumRowsOrColumns"] = set(&GridView::MaximumRowsOrColumns, toInt);
    auto& si = add("SelectorItem", "ContentControl");
    si.properties["IsSelected"] = set(&SelectorItem::IsSelected, toBool);
    add("ListViewItem", "SelectorItem", [] { return ListViewItem(); });
    add("GridViewItem", "SelectorItem", [] { return GridViewItem(); });

    auto& img = add("Image", "FrameworkElement", [] { return Image(); });
    img.properties["Stretch"] = set(&Image::Stretch, [](XamlValue const& v) {
      return toEnum<Stretch>(v, {{"None", Stretch::None}, {"Fill", Stretch::Fill}, {"Uniform", Stretch::Uniform},
                                 {"UniformToFill", Stretch::UniformToFill}});
    });
    img.properties["Source"] = [](IInspectable const& o, XamlValue const& v) {
      if (v.isNull) return o.as<Image>().Source(nullptr);
      if (auto src = v.object.try_as<ImageSource>()) return o.as<Image>().Source(src);
      noObject(v);
      try {
        o.as<Image>().Source(BitmapImage(Uri(v.text)));
      } catch (hresult_error const&) {
        throw XamlValueError("not an address");
      }
    };

    auto& shape = add("Shape", "FrameworkElement");
    shape.properties["Fill"] = set(&Shape::Fill, toBrush);
    shape.properties["Stroke"] = set(&Shape::Stroke, toBrush);
    shape.properties["StrokeThickness"] = set(&Shape::StrokeThickness, toDouble);
    shape.properties["StrokeLineJoin"] = set(&Shape::StrokeLineJoin, [](XamlValue const& v) {
      return toEnum<PenLineJoin>(v, {{"Miter", PenLineJoin::Miter}, {"Bevel", PenLineJoin::Bevel}, {"Round", PenLineJoin::Round}});
    });
    shape.properties["Stretch"] = set(&Shape::Stretch, [](XamlValue const& v) {
      return toEnum<Stretch>(v, {{"None", Stretch::None}, {"Fill", Stretch::Fill}, {"Uniform", Stretch::Uniform},
                                 {"UniformToFill", Stretch::UniformToFill}});
    });
    add("Ellipse", "Shape", [] { return Ellipse(); });
    auto& rect = add("Rectangle", "Shape", [] { return Rectangle(); });
    rect.properties["RadiusX"] = set(&Rectangle::RadiusX, toDouble);
    rect.properties["RadiusY"] = set(&Rectangle::RadiusY, toDouble);
    auto& path = add("Path", "Shape", [] { return Path(); });
    path.properties["Data"] = [](IInspectable const& o, XamlValue const& v) {
      noObject(v);
      try {
        // Geometry::Parse reads the path text; an hresult_error from parsing becomes a
        // XamlValueError.
        o.as<Path>().Data(Geometry::Parse(v.text));
      } catch (hresult_error const&) {
        throw XamlValueError("not path data");
      }
    };

    auto& ring = add("ProgressRing", "Control", [] { return ProgressRing(); });
    ring.properties["IsActive"] = set(&ProgressRing::IsActive, toBool);
    ring.properties["IsIndeterminate"] = set(&ProgressRing::IsIndeterminate, toBool);
    ring.properties["Minimum"] = set(&ProgressRing::Minimum, toDouble);
    ring.properties["Maximum"] = set(&ProgressRing::Maximum, toDouble);
    ring.properties["Value"] = set(&ProgressRing::Value, toDouble);

    auto& combo = add("ComboBox", "Control", [] { return ComboBox(); });
    combo.collections["Items"] = [](IInspectable const& o, XamlValue const& v) {
      o.as<ComboBox>().Items().Append(v.isObject() ? v.object : box_value(v.text));
    };
    combo.contentProperty = "Items";
    combo.properties["SelectedIndex"] = [](IInspectable const& o, XamlValue const& v) {
      // Passed to selectWhenAdded instead of being set on the ComboBox directly.
      detail::selectWhenAdded(o.as<ComboBox>(), toInt(v));
    };
    combo.properties["PlaceholderText"] = set(&ComboBox::PlaceholderText, toText);
    add("ComboBoxItem", "ContentControl", [] { return ComboBoxItem(); });
    auto& slider = add("Slider", "Control", [] { return Slider(); });
    slider.properties["Minimum"] = set(&Slider::Minimum, toDouble);
    slider.properties["Maximum"] = set(&Slider::Maximum, toDouble);
    slider.properties["StepFrequency"] = set(&Slider::StepFrequency, toDouble);
    slider.properties["Value"] = set(&Slider::Value, toDouble);
    auto& number = add("NumberBox", "Control", [] { return NumberBox(); });
    number.properties["Minimum"] = set(&NumberBox::Minimum, toDouble);
    number.properties["Maximum"] = set(&NumberBox::Maximum, toDouble);
    number.properties["Value"] = set(&NumberBox::Value, toDouble);
    number.properties["SmallChange"] = set(&NumberBox::SmallChange, toDouble);
    number.properties["LargeChange"] = set(&NumberBox::LargeChange, toDouble);
    number.properties["PlaceholderText"] = set(&NumberBox::PlaceholderText, toText);
    number.properties["SpinButtonPlacementMode"] = set(&NumberBox::SpinButtonPlacementMode, [](XamlValue const& v) {
      return toEnum<NumberBoxSpinButtonPlacementMode>(v, {{"Hidden", NumberBoxSpinButtonPlacementMode::Hidden},
                                                          {"Compact", NumberBoxSpinButtonPlacementMode::Compact},
                                                          {"Inline", NumberBoxSpinButtonPlacementMode::Inline}});
    });

    add("MenuFlyoutItemBase", "Control");
    auto& mfi = add("MenuFlyoutItem", "MenuFlyoutItemBase", [] { return MenuFlyoutItem(); });
    mfi.properties["Text"] = set(&MenuFlyoutItem::Text, toText);
    mfi.contentProperty = "Text";
    add("MenuFlyoutSeparator", "MenuFlyoutItemBase", [] { return MenuFlyoutSeparator(); });
    auto& mf = add("MenuFlyout", "FlyoutBase", [] { return MenuFlyout(); });
    mf.collections["Items"] = [](IInspectable const& o, XamlValue const& v) {
      auto item = v.object.try_as<MenuFlyoutItemBase>();
      if (!item) throw XamlValueError("only menu items belong in a MenuFlyout");
      o.as<MenuFlyout>().Items().Append(item);
    };
    mf.contentProperty = "Items";

    // Attached properties apply to any FrameworkElement; element() views the target as one.
    auto element = [](IInspectable const& o) { return o.as<FrameworkElement>(); };
    // Row and column values must be whole numbers, so "1.0" throws in toInt.
    attached["Grid.Row"] = [element](IInspectable const& o, XamlValue const& v) { Grid::SetRow(element(o), toInt(v)); };
    attached["Grid.Column"] = [element](IInspectable const& o, XamlValue const& v) { Grid::SetColumn(element(o), toInt(v)); };
    attached["Grid.RowSpan"] = [element](IInspectable const& o, XamlValue const& v) { Grid::SetRowSpan(element(o), toInt(v)); };
    attached["Grid.ColumnSpan"] = [element](IInspectable const& o, XamlValue const& v) {
      Grid::SetColumnSpan(element(o), toInt(v));
    };
    attached["Canvas.ZIndex"] = [element](IInspectable const& o, XamlValue const& v) { Canvas::SetZIndex(element(o), toInt(v)); };
    attached["Canvas.Left"] = [element](IInspectable const& o, XamlValue const& v) { Canvas::SetLeft(element(o), toDouble(v)); };
    attached["Canvas.Top"] = [element](IInspectable const& o, XamlValue const& v) { Canvas::SetTop(element(o), toDouble(v)); };
    attached["ToolTipService.ToolTip"] = [element](IInspectable const& o, XamlValue const& v) {
      // The tooltip is set as boxed text; a null value gives an empty string.
      ToolTipService::SetToolTip(element(o), box_value(toText(v)));
    };
    attached["AutomationProperties.Name"] = [element](IInspectable const& o, XamlValue const& v) {
      AutomationProperties::SetName(element(o), toText(v));
    };
    attached["AutomationProperties.LiveSetting"] = [element](IInspectable const& o, XamlValue const& v) {
      AutomationProperties::SetLiveSetting(element(o), toEnum<AutomationLiveSetting>(v, {{"Off", AutomationLiveSetting::Off},
                                                                                         {"Polite", AutomationLiveSetting::Polite},
                                                                                         {"Assertive", AutomationLiveSetting::Assertive}}));
    };
  }
};

// Built once on first call, with thread-safe static initialisation, and never changed after that.
// The pointers returned by the lookups therefore stay valid for the rest of the program.
Registry const& registry() {
  static Registry const r;
  return r;
}

}  // namespace

// Walks up from this type, so the nearest registration wins. For a Button, Width is found by going
// Button → ButtonBase → ContentControl → Control → FrameworkElement.
XamlSetter const* XamlType::findProperty(std::string_view p) const {
  for (auto const* t = this; t; t = t->base) {
    if (auto it = t->properties.find(p); it != t->properties.end()) return &it->second;
  }
  return nullptr;
}

XamlSetter const* XamlType::findCollection(std::string_view p) const {
  for (auto const* t = this; t; t = t->base) {
    if (auto it = t->collections.find(p); it != t->collections.end()) return &it->second;
  }
  return nullptr;
}

// The nearest non-empty content property wins. ListView gets Items from ItemsControl, while
// UserControl's own Content is found before anything on Control.
std::string const* XamlType::findContentProperty() const {
  for (auto const* t = this; t; t = t->base)
    if (!t->contentProperty.empty()) return &t->contentProperty;
  return nullptr;
}

// Compares names along the chain: a CheckBox isA ToggleButton, ButtonBase and Control, but not
// Button.
bool XamlType::isA(std::string_view other) const {
  for (auto const* t = this; t; t = t->base)
    if (t->name == other) return true;
  return false;
}

// An exact, case-sensitive name lookup; unknown names give null.
XamlType const* findXamlType(std::string_view name) {
  auto const& types = registry().types;
  auto it = types.find(name);
  return it == types.end() ? nullptr : &it->second;
}

// The key has the "Owner.Name" form, such as "Grid.Row"; names not registered give null.
XamlSetter const* findAttachedProperty(std::string_view ownerDotName) {
  auto const& a = registry().attached;
  auto it = a.find(ownerDotName);
  return it == a.end() ? nullptr : &it->second;
}

}  // namespace ui::detail
