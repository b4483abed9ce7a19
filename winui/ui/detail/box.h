#pragma once
// The box model shared by borders, panels and controls: the border and
// padding they keep around their content, and the corner radius they paint.
#include <algorithm>

#include "ui/foundation.h"

namespace ui::detail {

struct BoxGeometry {
  Thickness borderThickness;
  Thickness padding;
  CornerRadius cornerRadius;

  // Room the border and padding take together.
  Size chrome() const noexcept {
    return {borderThickness.Left + borderThickness.Right + padding.Left + padding.Right,
            borderThickness.Top + borderThickness.Bottom + padding.Top + padding.Bottom};
  }
  Rect innerRect(Size outer) const noexcept {
    Size c = chrome();
    return {borderThickness.Left + padding.Left, borderThickness.Top + padding.Top, std::max(0.0, outer.Width - c.Width),
            std::max(0.0, outer.Height - c.Height)};
  }
  Size innerAvailable(Size available) const noexcept {
    Size c = chrome();
    return {std::max(0.0, available.Width - c.Width), std::max(0.0, available.Height - c.Height)};
  }
};

}  // namespace ui::detail
