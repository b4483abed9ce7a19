/*
 * Builds the notification bell and the small parts of the notification flyout. NotificationCentre
 * keeps every bell it styles in bells.buttons, and all of them share one dot and busy state.
 * showBells works that state out from the account and update state, drops bells that are no longer
 * in the tree, and redraws the remaining bells only when the state has changed. The icon, the kind
 * tile and the delete button come from plain factory functions that hold no state.
 */
#include "notifications/bell.h"

#include "common.h"
#include "notifications.h"
#include "notifications/entries.h"
#include "notifications/notification_centre.h"

namespace nativeui {

// A single UTF-16 glyph from the Fluent icon font, drawn in one solid colour.
ui::FontIcon fluentIcon(char16_t glyph, ui::Color colour, double fontSize) {
  ui::FontIcon icon;
  icon.FontFamily(u"Segoe Fluent Icons");
  icon.Glyph(std::u16string(1, glyph));
  icon.FontSize(fontSize);
  icon.Foreground(ui::SolidColorBrush(colour));
  return icon;
}

// Busy takes precedence: the ring is returned before the dot is looked at.
ui::UIElement bellIcon(bool dot, bool busy) {
  if (busy) {
    ui::ProgressRing ring;
    ring.Width(24);
    ring.Height(24);
    ring.IsActive(true);
    return ring;
  }
  // Through loadXaml, so that high contrast gives the stroke the system's
  // window-text colour; the dot keeps its colour.
  auto grid = loadXaml(
                  u"<Grid xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation' Width='24' Height='24'>"
                  u"<Path Stroke='#EEF2FC' StrokeThickness='1.6' StrokeLineJoin='Round' Data='M12,3 C8,3 6,6 6,10 "
                  u"L6,15 L3,18 L21,18 L18,15 L18,10 C18,6 16,3 12,3 M9,21 C10,24 14,24 15,21 M12,1 L12,3'/></Grid>")
                  .as<ui::Grid>();
  if (dot) {
    ui::Ellipse mark;
    mark.Width(7);
    mark.Height(7);
    mark.Fill(ui::SolidColorBrush(argb(0xFF9B89FF)));
    mark.HorizontalAlignment(ui::HorizontalAlignment::Right);
    mark.VerticalAlignment(ui::VerticalAlignment::Top);
    grid.Children().Append(mark);
  }
  return grid;
}

void NotificationCentre::styleBell(ui::Button const& button, bool dot) {
  button.Width(44);
  button.Height(44);
  button.MinWidth(44);
  button.Padding(ui::Thickness{10, 10, 10, 10});
  button.VerticalAlignment(ui::VerticalAlignment::Center);
  button.Background(nullptr);
  button.BorderThickness(ui::Thickness{0, 0, 0, 0});
  button.UseSystemFocusVisuals(false);
  // Every bell shows the window's one dot; `dot` only seeds a bell made
  // before the window has any state.
  button.Content(bellIcon(bells.dot || dot, bells.busy));
  // Registered so that showBells can redraw this bell when the shared state changes.
  bells.buttons.push_back(button);
  ui::AutomationProperties::SetName(button, u"Bildirimler");
  ui::ToolTipService::SetToolTip(button, ui::box_value(u"Bildirimler"));
  button.Click([this, weak = ui::FrameworkElement(button)](auto&&, auto&&) {
    try {
      // Exceptions from show are swallowed inside the click handler so they cannot leave it.
      show(weak);
    } catch (...) {
    }
  });
}

// Bells whose page has gone are let go.
void NotificationCentre::showBells() {
  bool const dot = bellDot(hooks_.accountState(), updateState);
  bool const busy = updateLocked;
  // A bell outside every page (its page closed) is no longer shown.
  std::erase_if(bells.buttons, [&](ui::Button const& bell) { return bell != Notifications && !bell.Parent(); });
  if (dot == bells.dot && busy == bells.busy) return;
  bells.dot = dot;
  bells.busy = busy;
  // Each bell gets a fresh icon element, because one UI element can have only one parent.
  for (auto const& bell : bells.buttons) bell.Content(bellIcon(dot, busy));
}

ui::Button NotificationCentre::bellButton(bool dot) {
  auto button = makeButton(u"", false);
  styleBell(button, dot);
  return button;
}

ui::Border notificationIconTile(char16_t glyph, ui::Color colour) {
  ui::Border tile;
  tile.Width(54);
  tile.Height(54);
  // A radius of 27, half of the 54 width, makes the tile a circle.
  tile.CornerRadius(ui::CornerRadius{27, 27, 27, 27});
  tile.BorderThickness(ui::Thickness{1, 1, 1, 1});
  tile.BorderBrush(ui::SolidColorBrush(colour));
  // The background is the same colour at alpha 30 of 255: 0xFF9B89FF gives 0x1E9B89FF.
  auto faint = colour;
  faint.A = 30;
  tile.Background(ui::SolidColorBrush(faint));
  auto icon = fluentIcon(glyph, colour, 23);
  icon.HorizontalAlignment(ui::HorizontalAlignment::Center);
  icon.VerticalAlignment(ui::VerticalAlignment::Center);
  tile.Child(icon);
  tile.HorizontalAlignment(ui::HorizontalAlignment::Left);
  tile.VerticalAlignment(ui::VerticalAlignment::Top);
  return tile;
}

ui::Button makeNotificationDeleteButton() {
  auto button = makeButton(u"", false);
  button.UseSystemFocusVisuals(false);
  button.Width(34);
  button.Height(34);
  button.MinWidth(34);
  button.Padding(ui::Thickness{0, 0, 0, 0});
  button.Background(ui::SolidColorBrush(argb(0xFF19273A)));
  button.BorderBrush(ui::SolidColorBrush(argb(0xFF374E6B)));
  button.BorderThickness(ui::Thickness{1, 1, 1, 1});
  button.CornerRadius(ui::CornerRadius{8, 8, 8, 8});
  // The icon is drawn in a muted colour, with the tile's dark fill and border behind it.
  button.Content(fluentIcon(0xE74D, argb(0xFFB9C8DE), 16));
  button.HorizontalAlignment(ui::HorizontalAlignment::Right);
  button.VerticalAlignment(ui::VerticalAlignment::Top);
  ui::AutomationProperties::SetName(button, u"Bildirimi sil");
  ui::ToolTipService::SetToolTip(button, ui::box_value(u"Bildirimi sil"));
  return button;
}

}  // namespace nativeui
