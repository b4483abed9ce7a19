#pragma once
// UISettings: the user's text size preference. The layer draws text at the
// size the pages ask for, so the factor is always 1.0 (100 %).
namespace ui {

class UISettings {
 public:
  double TextScaleFactor() const noexcept { return 1.0; }
};

}  // namespace ui
