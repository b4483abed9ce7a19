#include "ui/detail/fonts.h"

#include <cmath>

namespace ui::detail {

QStringList uiFamilies() {
  // Qt picks DejaVu's monochrome emoji unless the colour font comes first.
  // Droid Sans Fallback has the full-width forms ("＋") none of the others has.
  return {QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji"), QStringLiteral("DejaVu Sans"),
          QStringLiteral("Droid Sans Fallback")};
}

QString iconFamily() { return QStringLiteral("Material Icons"); }

bool isIconFamily(hstring const& family) {
  return family == u"Segoe Fluent Icons" || family == u"Segoe MDL2 Assets" || family == u"Material Icons";
}

QFont uiFont(double size, FontWeight weight, hstring const& family) {
  QFont f;
  QStringList families = uiFamilies();
  if (!family.empty() && !isIconFamily(family) && family.rfind(u"Segoe", 0) != 0) {
    families.prepend(QString::fromStdU16String(family));
  }
  f.setFamilies(families);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  f.setWeight(static_cast<QFont::Weight>(std::clamp<int>(weight.Weight, 100, 900)));
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

}  // namespace ui::detail
