#pragma once
// The desktop's accessibility colours: whether high contrast is on, and the
// system colours that replace the fixed palette when it is.
#include <optional>

#include "ui/foundation.h"

namespace ui {

enum class SystemColorKind { Window, WindowText, Highlight, HighlightText, ButtonFace, ButtonText, GrayText, Hotlight };

struct SystemColors {
  // Read anew at every call. The environment variable HALVIO_HIGH_CONTRAST
  // ("1" or "0") overrides the desktop setting, for tests.
  static bool IsHighContrast();
  // The desktop palette's colour for a Windows system colour, alpha FF.
  static Color Get(SystemColorKind kind);
  // "SystemColorWindowColor" and the other theme resource names.
  static std::optional<Color> FromResourceName(hstring_view name);
};

}  // namespace ui
