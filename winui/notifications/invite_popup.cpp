/*
 * Shows at most one meeting invitation popup at a time over the main window and remembers, for the
 * run, which rooms were offered. presentInvite picks the first unread, not ended meeting entry
 * with a valid room code not yet offered. It records that room and adds the card to the root
 * panel. closeInvite removes the card and clears the shown flag; dismissMeetingInvite then asks
 * for the entry to be marked read. The three globals are shared by these functions and cleared
 * together by resetMeetingInvites.
 */
#include "notifications/invite_popup.h"
#include "notifications/notification_centre.h"

#include <algorithm>
#include <set>
#include <string>

#include "common.h"
#include "notifications.h"
#include "notifications/entries.h"

namespace nativeui {
namespace {

// UI thread only.
ui::Border invitePopup{nullptr};
// Blocks any new popup until closeInvite clears it.
bool invitePopupShown = false;
// Only resetMeetingInvites empties this, so a declined or closed room is not offered again.
std::set<std::string> offeredInviteRooms;

ui::SolidColorBrush brush(uint32_t value) { return ui::SolidColorBrush(argb(value)); }

}  // namespace

ui::Border meetingInvitePopup() { return invitePopup; }

// Drops the reference without removing the element from the window.
void resetMeetingInvites() {
  invitePopup = nullptr;
  invitePopupShown = false;
  offeredInviteRooms.clear();
}

void NotificationCentre::closeInvite() {
  if (invitePopup) {
    // Hidden and made non-hit-testable first, so it is gone from view even when closing leaves it
    // in the tree.
    invitePopup.Visibility(ui::Visibility::Collapsed);
    invitePopup.IsHitTestVisible(false);
    if (!window_.closing.load()) {
      if (auto grid = window_.root.try_as<ui::Panel>()) {
        uint32_t index = 0;
        if (grid.Children().IndexOf(invitePopup, index)) grid.Children().RemoveAt(index);
      }
    }
    invitePopup = nullptr;
  }
  invitePopupShown = false;
}

void dismissMeetingInvite(NotificationCentre* centre, nlohmann::json const& entry) {
  // The popup closes whether or not the entry has an id.
  centre->closeInvite();
  if (entry.is_object() && entry.contains("id"))
    centre->hooks().sendAccount({{"action", "readNotification"}, {"id", entry["id"]}});
}

void NotificationCentre::presentInvite(nlohmann::json const& state) {
  NotificationCentre* const centre = this;
  // One popup at a time; none while closing or signed out.
  if (invitePopupShown || window_.closing.load() || !hooks_.signedIn()) return;
  nlohmann::json invite;
  std::string room;
  for (auto const& entry : notificationEntries(state)) {
    // A call that has ended is no invitation any more.
    if (entryText(entry, "kind") != "meeting" || entryFlag(entry, "read") || entryFlag(entry, "ended")) continue;
    // room is overwritten for each meeting entry, so after the break it holds the chosen invite's
    // code; with no match invite stays null and room is unused.
    room = entryText(entry, "room");
    // Only a real room code is offered: anything else could not be joined.
    if (!isMeetingRoomCode(room) || offeredInviteRooms.contains(room)) continue;
    invite = entry;
    break;
  }
  if (invite.is_null()) return;
  // The room is recorded before the card is built, so a later call skips it however this popup
  // ends.
  offeredInviteRooms.insert(room);
  invitePopupShown = true;

  auto accept = makeButton(u"Katıl", true);
  accept.Name(u"MeetingInviteAccept");
  accept.Height(46);
  accept.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  auto decline = makeButton(u"Reddet", false);
  decline.Height(46);
  decline.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  decline.Background(brush(0xFF1D2A3E));
  decline.BorderBrush(brush(0xFF394D69));
  decline.BorderThickness(ui::Thickness{1, 1, 1, 1});
  auto close = makeButton(u"×", false);
  close.Width(32);
  close.Height(32);
  close.MinWidth(32);
  close.Padding(ui::Thickness{0, 0, 0, 0});
  close.Background(nullptr);
  close.BorderThickness(ui::Thickness{0, 0, 0, 0});
  close.FontSize(22);
  close.HorizontalAlignment(ui::HorizontalAlignment::Right);
  close.VerticalAlignment(ui::VerticalAlignment::Top);
  ui::AutomationProperties::SetName(close, u"Daveti kapat");

  ui::Grid header;
  header.ColumnSpacing(14);
  for (auto const& width : {ui::GridLengthHelper::FromPixels(54), ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star)}) {
    ui::ColumnDefinition column;
    column.Width(width);
    header.ColumnDefinitions().Append(column);
  }
  ui::Border tile;
  tile.Width(54);
  tile.Height(54);
  tile.CornerRadius(ui::CornerRadius{27, 27, 27, 27});
  tile.Background(brush(0x2E794BEB));
  tile.BorderBrush(brush(0xFF794BEB));
  tile.BorderThickness(ui::Thickness{1, 1, 1, 1});
  tile.VerticalAlignment(ui::VerticalAlignment::Top);
  ui::FontIcon icon;
  icon.FontFamily(u"Segoe Fluent Icons");
  icon.Glyph(u"\uE716");
  icon.FontSize(25);
  icon.Foreground(brush(0xFFEEF2FF));
  icon.HorizontalAlignment(ui::HorizontalAlignment::Center);
  icon.VerticalAlignment(ui::VerticalAlignment::Center);
  tile.Child(icon);
  header.Children().Append(tile);
  ui::StackPanel texts;
  texts.Spacing(5);
  texts.Margin(ui::Thickness{0, 4, 34, 0});
  texts.Children().Append(makeText(u"Görüşme daveti", 18, true, false));
  // Same text as the flyout's meeting card: groupName, else message.
  texts.Children().Append(makeText(fromUtf8(entryText(invite, "groupName", entryText(invite, "message"))), 14, false, true));
  ui::Grid::SetColumn(texts, 1);
  header.Children().Append(texts);
  ui::Grid::SetColumn(close, 1);
  header.Children().Append(close);

  ui::Grid row;
  row.ColumnSpacing(10);
  for (int i = 0; i < 2; ++i) {
    ui::ColumnDefinition column;
    column.Width(ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star));
    row.ColumnDefinitions().Append(column);
  }
  row.Children().Append(accept);
  ui::Grid::SetColumn(decline, 1);
  row.Children().Append(decline);

  // Window width minus 48, clamped to 340..470; the body is 42 narrower for the 20-pixel side
  // paddings and 1-pixel borders.
  double const width = std::max(340.0, std::min(470.0, window_.root.ActualWidth() - 48));
  ui::StackPanel body;
  body.Width(width - 42);
  body.Spacing(16);
  body.Children().Append(header);
  body.Children().Append(row);

  ui::Border popup;
  popup.Background(brush(0xF8101B2B));
  popup.BorderBrush(brush(0xFF344862));
  popup.BorderThickness(ui::Thickness{1, 1, 1, 1});
  popup.CornerRadius(ui::CornerRadius{12, 12, 12, 12});
  popup.Padding(ui::Thickness{20, 18, 20, 18});
  popup.Child(body);
  popup.Width(width);
  popup.HorizontalAlignment(ui::HorizontalAlignment::Center);
  popup.VerticalAlignment(ui::VerticalAlignment::Center);
  popup.Margin(ui::Thickness{0, 0, 0, 0});
  // The spans cover two columns and eight rows of the root grid, and the z-index keeps the popup
  // above its siblings.
  ui::Grid::SetColumnSpan(popup, 2);
  ui::Grid::SetRowSpan(popup, 8);
  ui::Canvas::SetZIndex(popup, 1000);
  window_.root.as<ui::Panel>().Children().Append(popup);
  invitePopup = popup;

  // Accept first closes the popup and marks the invite read, then opens the room unless the window
  // began closing.
  accept.Click([centre, invite, room](auto&&, auto&&) {
    guarded([&] {
      dismissMeetingInvite(centre, invite);
      if (!centre->window().closing.load()) centre->hooks().openMeeting(fromUtf8(room), true);
    });
  });
  // Decline and close do the same: close the popup and mark the invite read.
  decline.Click([centre, invite](auto&&, auto&&) { guarded([&] { dismissMeetingInvite(centre, invite); }); });
  close.Click([centre, invite](auto&&, auto&&) { guarded([&] { dismissMeetingInvite(centre, invite); }); });
}

}  // namespace nativeui
