#include "notifications/bell.h"

#include "common.h"
#include "main_window/main_window.h"

namespace nativeui {

ui::FontIcon fluentIcon(char16_t glyph, ui::Color colour, double fontSize) {
  ui::FontIcon icon;
  icon.FontFamily(u"Segoe Fluent Icons");
  icon.Glyph(std::u16string(1, glyph));
  icon.FontSize(fontSize);
  icon.Foreground(ui::SolidColorBrush(colour));
  return icon;
}

ui::UIElement bellIcon(bool dot, bool busy) {
  if (busy) {
    ui::ProgressRing ring;
    ring.Width(24);
    ring.Height(24);
    ring.IsActive(true);
    return ring;
  }
  ui::Grid const grid = loadXaml(
      u"<Grid xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation' Width='24' Height='24'>"
      u"<Path Stroke='#EEF2FC' StrokeThickness='1.6' StrokeLineJoin='Round' "
      u"Data='M12,3 C8,3 6,6 6,10 L6,15 L3,18 L21,18 L18,15 L18,10 C18,6 16,3 12,3 M9,21 C10,24 14,24 15,21 M12,1 L12,3'/>"
      u"</Grid>")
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

void styleNotificationButton(ui::Button const& button, Main* main, bool dot) {
  button.Width(44);
  button.Height(44);
  button.MinWidth(44);
  button.Padding(ui::ThicknessHelper::FromUniformLength(10));
  button.VerticalAlignment(ui::VerticalAlignment::Center);
  button.Background(nullptr);
  button.BorderThickness(ui::ThicknessHelper::FromUniformLength(0));
  button.Content(bellIcon(dot, false));
  ui::AutomationProperties::SetName(button, u"Bildirimler");
  ui::ToolTipService::SetToolTip(button, ui::box_value(u"Bildirimler"));
  button.Click([button, main](auto&&, auto&&) {
    if (main) main->showNotifications(button);
  });
}

ui::Button makeNotificationButton(Main* main, bool dot) {
  ui::Button const button = makeButton(u"", false);
  styleNotificationButton(button, main, dot);
  return button;
}

}  // namespace nativeui
