// The least forms of the notification, invitation and meeting hooks, and of
// the update feature's members, until those features are built.
#include "notifications.h"

#include "common.h"
#include "main_window/main_window.h"

namespace nativeui {

// New messages and meeting invites are accepted and dropped; neither plays a sound nor shows
// anything.
void chimeNewMessages(Main*, nlohmann::json const&) {}
void presentMeetingInvite(Main*, nlohmann::json) {}

// While busy, a spinning 24 × 24 ring replaces the bell, and no dot is shown whatever `dot` says.
ui::UIElement bellIcon(bool dot, bool busy) {
  if (busy) {
    ui::ProgressRing ring;
    ring.Width(24);
    ring.Height(24);
    ring.IsActive(true);
    return ring;
  }
  auto grid = loadXaml(
                  u"<Grid xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation' Width='24' Height='24'>"
                  u"<Path Stroke='#EEF2FC' StrokeThickness='1.6' StrokeLineJoin='Round' Data='M12,3 C8,3 6,6 6,10 "
                  u"L6,15 L3,18 L21,18 L18,15 L18,10 C18,6 16,3 12,3 M9,21 C10,24 14,24 15,21 M12,1 L12,3'/></Grid>")
                  .as<ui::Grid>();
  // The unread mark is a 7 × 7 circle pinned to the icon's top right corner.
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

// The bell is 44 × 44 with a name and tooltip but no click handler, so pressing it does nothing.
ui::Button makeNotificationButton(Main*, bool dot) {
  auto button = makeButton(u"", false);
  button.Width(44);
  button.Height(44);
  button.MinWidth(44);
  button.Padding(ui::Thickness{10, 10, 10, 10});
  button.Content(bellIcon(dot, false));
  ui::AutomationProperties::SetName(button, u"Bildirimler");
  ui::ToolTipService::SetToolTip(button, ui::box_value(u"Bildirimler"));
  return button;
}

}  // namespace nativeui

// The update feature's members, until it is built.
namespace nativeui {

// Only the window's "Notifications" button is looked up. Checking and installing do nothing, and
// releasing the lock always reports success.
void Main::initializeUpdates() { Notifications = findControl<ui::Button>(root, u"Notifications"); }
void Main::checkUpdates(bool) {}
void Main::installUpdate() {}
bool Main::releaseUpdateLock() { return true; }
// The session counts as busy exactly while sharing is on.
bool Main::sessionBusy() { return sharing; }
void Main::showNotifications(ui::FrameworkElement) {}
void Main::openMeetingPage(std::u16string_view) {}

}  // namespace nativeui
