#pragma once
// Fonts: the UI font with the colour emoji font ahead of DejaVu, and the
// icon font that stands in for the Windows icon font, reached through one
// table of code points.
#include <QFont>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "ui/foundation.h"

namespace ui::detail {

QStringList uiFamilies();
QString iconFamily();

// A font for text at a size in device-independent pixels. Windows family
// names the pages use ("Segoe UI" ...) mean the UI font.
QFont uiFont(double size, FontWeight weight, hstring const& family = {});
bool isIconFamily(hstring const& family);

// The icon font's code point for a Windows icon font code point; 0 when the
// table has none.
char32_t iconCodePoint(char32_t windowsGlyph) noexcept;
// Every pair of the table, for tests.
std::vector<std::pair<char32_t, char32_t>> const& iconTable();

}  // namespace ui::detail
