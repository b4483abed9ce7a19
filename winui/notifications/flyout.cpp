// The notifications flyout: the update card and one card per notification of
// the last account refresh, built anew at every opening.
#include <algorithm>

#include "common.h"
#include "notifications.h"
#include "notifications/bell.h"
#include "notifications/entries.h"
#include "notifications/flyout.h"
#include "notifications/notification_centre.h"
#include "notifications/update_flow.h"

namespace nativeui {
namespace {

// Tile colour of every notification card; the update card passes its own blue.
constexpr ui::Color kTileColour = argb(0xFF8B65FF);

ui::SolidColorBrush brush(uint32_t value) { return ui::SolidColorBrush(argb(value)); }

// One column per width, in order; children sit in column 0 unless Grid::SetColumn moves them.
ui::Grid columns(std::initializer_list<ui::GridLength> widths, double spacing) {
  ui::Grid grid;
  grid.ColumnSpacing(spacing);
  for (auto const& width : widths) {
    ui::ColumnDefinition column;
    column.Width(width);
    grid.ColumnDefinitions().Append(column);
  }
  return grid;
}

// A fixed pixel width; star() is a single share of the remaining width.
ui::GridLength px(double value) { return ui::GridLengthHelper::FromPixels(value); }
ui::GridLength star() { return ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star); }

ui::StackPanel stack(double spacing) {
  ui::StackPanel panel;
  panel.Spacing(spacing);
  return panel;
}

// notificationsFlyout is null until show first builds one, hence the check.
void hideFlyout(NotificationCentre* centre) {
  if (centre->notificationsFlyout) centre->notificationsFlyout.Hide();
}

// Fixed texts and icon glyph of a notification card, chosen by kindOf.
struct Kind {
  char16_t const* title;
  char16_t const* actionLabel;
  char16_t glyph;
};

Kind kindOf(std::string const& kind, bool ended) {
  // An invitation whose call has ended says so and offers no call to join.
  if (kind == "meeting" && ended) return {u"Görüşme sona erdi", u"Görüşmeleri açın", 0xE716};
  if (kind == "meeting") return {u"Görüşme daveti", u"Daveti görüntüleyin", 0xE716};
  if (kind == "messenger") return {u"Yeni mesaj", u"Messenger’ı aç", 0xE8F2};
  if (kind == "supportReply") return {u"Destek yanıtı", u"Yanıtınızı görüntüleyin", 0xE8BD};
  // Any other kind, including a missing one (entryText gives empty), gets blank texts and the
  // support glyph, and its card still shows.
  return {u"", u"", 0xE8BD};
}

// The card's body line: a meeting shows groupName, falling back to message; a support reply has a
// fixed line; every other kind shows message, empty when absent.
std::u16string kindText(std::string const& kind, nlohmann::json const& entry) {
  if (kind == "meeting") return fromUtf8(entryText(entry, "groupName", entryText(entry, "message")));
  if (kind == "supportReply") return u"Talebinize yanıt verildi.";
  return fromUtf8(entryText(entry, "message"));
}

void openEntry(NotificationCentre* centre, nlohmann::json const& entry, std::string const& kind) {
  // In test mode a click does nothing, not even hide the flyout.
  if (centre->window().testMode) return;
  hideFlyout(centre);
  // Unread entries with an id are marked read on the service; the local account state is not
  // touched here.
  if (!entryFlag(entry, "read") && entry.contains("id")) centre->hooks().sendAccount({{"action", "readNotification"}, {"id", entry["id"]}});
  if (kind == "meeting") {
    // An ended meeting gets an empty room, which isMeetingRoomCode rejects, so openMeeting
    // receives an empty code.
    auto const room = entryFlag(entry, "ended") ? std::string() : entryText(entry, "room");
    // A code that is no room code opens no room.
    centre->hooks().openMeeting(isMeetingRoomCode(room) ? fromUtf8(room) : std::u16string(), false);
  } else if (kind == "messenger") {
    centre->hooks().openMeetingPage(u"messenger");
  } else if (kind == "supportReply") {
    centre->hooks().showAccount(true);
  }
}

// The flyout's list: its title, the update card, then the entries.
ui::StackPanel flyoutList(NotificationCentre* centre) {
  // Walks the tree show builds: flyout content is the outer Border, whose child is the layers
  // Grid, whose first child is the ScrollViewer holding the list. Null when the flyout is closed,
  // never built, or shaped otherwise.
  if (!centre->notificationsFlyout || !centre->notificationsFlyout.IsOpen()) return ui::StackPanel{nullptr};
  auto const outer = centre->notificationsFlyout.Content().try_as<ui::Border>();
  auto const layers = outer ? outer.Child().try_as<ui::Grid>() : ui::Grid{nullptr};
  if (!layers || layers.Children().Size() == 0) return ui::StackPanel{nullptr};
  auto const viewer = layers.Children().GetAt(0).try_as<ui::ScrollViewer>();
  return viewer ? viewer.Content().try_as<ui::StackPanel>() : ui::StackPanel{nullptr};
}

// The list holds the title at 0, the update card at 1, then the entry cards or the empty-list
// text, in the order show appends them.
constexpr uint32_t kUpdateCardIndex = 1;

// The card's text column says why nothing happened (once).
void tellOnCard(ui::UIElement const& shownCard, std::u16string const& text) {
  // Expects notificationCard's layout: a Border around a Grid whose second child is the text
  // stack.
  auto const border = shownCard.try_as<ui::Border>();
  auto const grid = border ? border.Child().try_as<ui::Grid>() : ui::Grid{nullptr};
  if (!grid || grid.Children().Size() < 2) return;
  auto const texts = grid.Children().GetAt(1).try_as<ui::StackPanel>();
  if (!texts) return;
  for (auto const& child : texts.Children())
    if (auto line = child.try_as<ui::TextBlock>(); line && line.Text() == text) return;
  texts.Children().Append(makeText(text, 12, false, true));
}

// The entry goes from the open flyout and from the account state at once, so
// the list and the bell are right before the next refresh confirms it.
void deleteEntry(NotificationCentre* centre, nlohmann::json const& entry, ui::UIElement const& shownCard) {
  // Tests never send or change anything.
  if (centre->window().testMode) return;
  // Without an id the service cannot be told, so the card stays.
  if (!entry.contains("id")) return;
  // While another account request runs nothing is sent and the entry stays;
  // its card says why.
  if (auto const refused = centre->hooks().sendAccount({{"action", "deleteNotification"}, {"id", entry["id"]}});
      !refused.empty()) {
    if (shownCard) tellOnCard(shownCard, refused);
    return;
  }
  // Removes the first element whose id equals the entry's as JSON values, so 7 and "7" do not
  // match.
  auto& accountState = centre->hooks().accountState();
  auto const list = accountState.find("notifications");
  if (list != accountState.end() && (list->is_array() || list->is_object())) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->is_object() && it->contains("id") && (*it)["id"] == entry["id"]) {
        if (list->is_array()) {
          // Array elements are erased by index, the iterator's distance from begin.
          list->erase(static_cast<std::size_t>(it - list->begin()));
        } else {
          // Object lists are erased by member key.
          list->erase(it.key());
        }
        // The iterator is invalid after erase, so the loop stops at the first match.
        break;
      }
    }
  }
  // Bells are recomputed from the pruned account state.
  centre->showBells();
  if (auto stack = flyoutList(centre)) {
    uint32_t at = 0;
    // The card is removed only if it is still a child of the list.
    if (shownCard && stack.Children().IndexOf(shownCard, at)) stack.Children().RemoveAt(at);
    // Size 2 means only the title and the update card remain, so the empty-list text is added as
    // show would.
    if (stack.Children().Size() == kUpdateCardIndex + 1)
      stack.Children().Append(makeText(u"Yeni bildirim yok.", 14, false, true));
  }
}

// Common frame of both card kinds; minHeight is 249 for the update card and 142 for notification
// cards.
ui::Border card(ui::UIElement const& child, double minHeight) {
  ui::Border border;
  border.MinHeight(minHeight);
  border.Background(brush(0xFF141E2D));
  border.BorderBrush(brush(0xFF30435B));
  border.BorderThickness(ui::Thickness{1, 1, 1, 1});
  border.CornerRadius(ui::CornerRadius{10, 10, 10, 10});
  border.Padding(ui::Thickness{16, 16, 16, 16});
  border.Child(child);
  return border;
}

// Rebuilt whole from the centre's update fields on each call; showUpdateCard swaps it into slot 1.
ui::Border updateCard(NotificationCentre* centre) {
  auto content = stack(12);
  auto header = columns({px(54), star(), px(34)}, 16);
  auto tile = notificationIconTile(0xE896, argb(0xFF3792FF));
  ui::Grid::SetColumn(tile, 0);
  header.Children().Append(tile);
  // Needs updateState to be an object whose "Available" is boolean true.
  bool const available = centre->updateState.is_object() && entryFlag(centre->updateState, "Available");
  auto titles = stack(4);
  // Only an update that exists is announced, with its version; without one
  // the card says only where the check stands.
  if (available || centre->updateLocked) {
    // DisplayVersion is preferred, then Version; when locked with a non-object updateState the
    // version stays empty and only the title shows.
    auto version = entryText(centre->updateState.is_object() ? centre->updateState : nlohmann::json::object(),
                             "DisplayVersion");
    if (version.empty() && centre->updateState.is_object()) version = entryText(centre->updateState, "Version");
    titles.Children().Append(makeText(u"Yeni güncelleme geldi", 16, true, false));
    if (!version.empty()) titles.Children().Append(makeText(fromUtf8(version), 13, false, true));
  } else {
    // Without an update the title is one centred line: a check running, or up to date.
    auto line = makeText(centre->updateChecking ? u"Güncellemeler kontrol ediliyor…" : u"En güncel sürüm kullanılıyor.",
                         16, true, false);
    line.VerticalAlignment(ui::VerticalAlignment::Center);
    titles.VerticalAlignment(ui::VerticalAlignment::Center);
    titles.Children().Append(line);
  }
  ui::Grid::SetColumn(titles, 1);
  header.Children().Append(titles);
  auto dismiss = makeNotificationDeleteButton();
  dismiss.Click([centre](auto&&, auto&&) {
    guarded([&] {
      // Only flags updateState (when it is an object) and closes the flyout; updateCard does not
      // read the flag, so the card is built again at the next opening.
      if (centre->updateState.is_object()) centre->updateState["NoticeDismissed"] = true;
      hideFlyout(centre);
    });
  });
  ui::Grid::SetColumn(dismiss, 2);
  header.Children().Append(dismiss);
  content.Children().Append(header);

  // While locked, the status line takes the first that holds: result unverifiable, unlock pending,
  // else downloading and verifying.
  if (centre->updateLocked) {
    bool const kept = updateLockMustRemain(&centre->window());
    content.Children().Append(makeText(kept                            ? u"Güncelleme sonucu doğrulanamadı"
                                       : updateUnlockPending(&centre->window()) ? u"Güncelleme kilidinin bırakılması bekleniyor"
                                                                   : u"Güncelleme indiriliyor ve doğrulanıyor",
                                       12, true, false));
    // A lock that must remain gets no progress bar; the other two states show an indeterminate
    // one.
    if (!kept) {
      ui::ProgressBar bar;
      bar.IsIndeterminate(true);
      content.Children().Append(bar);
    }
  } else if (available) {
    // While the session is busy, the pill asks to wait and the install button is disabled.
    bool const busy = centre->hooks().sessionBusy();
    ui::Border pill;
    pill.HorizontalAlignment(ui::HorizontalAlignment::Left);
    pill.Margin(ui::Thickness{70, 0, 0, 0});
    pill.Background(brush(0xFF483104));
    pill.BorderBrush(brush(0xFF845B07));
    pill.BorderThickness(ui::Thickness{1, 1, 1, 1});
    pill.CornerRadius(ui::CornerRadius{7, 7, 7, 7});
    pill.Padding(ui::Thickness{10, 6, 10, 6});
    pill.Child(makeText(busy ? u"◷  Bağlantının bitmesi bekleniyor" : u"Güncelleme yüklemeye hazır", 12, true, false));
    content.Children().Append(pill);
    content.Children().Append(
        makeText(u"Aktif bağlantı sona erdiğinde otomatik yüklenir ve uygulama yeniden açılır.", 13, false, true));
    auto install = makeButton(u"Güncelle", true);
    install.Name(u"InstallUpdate");
    install.Height(42);
    install.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
    install.IsEnabled(!busy);
    install.Click([centre](auto&&, auto&&) {
      guarded([&] {
        // The flyout closes before the install starts.
        hideFlyout(centre);
        centre->installUpdate();
      });
    });
    content.Children().Append(install);
  } else {
    auto check = makeButton(u"", false);
    check.UseSystemFocusVisuals(false);
    check.Name(u"CheckUpdates");
    check.Height(48);
    check.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
    check.Background(brush(0xFF19273A));
    check.BorderBrush(brush(0xFF374E6B));
    check.BorderThickness(ui::Thickness{1, 1, 1, 1});
    check.CornerRadius(ui::CornerRadius{8, 8, 8, 8});
    auto label = stack(9);
    label.Orientation(ui::Orientation::Horizontal);
    label.HorizontalAlignment(ui::HorizontalAlignment::Center);
    label.Children().Append(fluentIcon(0xE72C, argb(0xFFB9C8DE), 16));
    label.Children().Append(makeText(u"Güncellemeleri kontrol et", 14, false, false));
    check.Content(label);
    // Disabled while a check runs; since showUpdateCard rebuilds the card, the enabled state
    // follows updateChecking.
    check.IsEnabled(!centre->updateChecking);
    // The flyout stays open: the card shows the check running, then its result.
    check.Click([centre](auto&&, auto&&) {
      guarded([&] {
        centre->checkUpdates(true);
        // Swaps in a fresh card at once, so the running state shows without reopening.
        centre->showUpdateCard();
      });
    });
    content.Children().Append(check);
  }
  // updateMessage is appended under any of the three states.
  if (!centre->updateMessage.empty()) content.Children().Append(makeText(centre->updateMessage, 12, false, false));
  return card(content, 249);
}

}  // namespace

// Does nothing when the flyout is closed or its list has no slot 1; otherwise replaces only child
// 1 with a new card, leaving the entry cards as they are.
void NotificationCentre::showUpdateCard() {
  NotificationCentre* const centre = this;
  auto const list = flyoutList(centre);
  if (!list || list.Children().Size() <= kUpdateCardIndex) return;
  list.Children().SetAt(kUpdateCardIndex, updateCard(centre));
}

namespace {

ui::Border notificationCard(NotificationCentre* centre, nlohmann::json const& entry) {
  auto const kind = entryText(entry, "kind");
  // The ended flag only changes a meeting's texts; other kinds ignore it.
  auto const shown = kindOf(kind, entryFlag(entry, "ended"));
  auto texts = stack(6);
  texts.Children().Append(makeText(shown.title, 16, true, false));
  texts.Children().Append(makeText(kindText(kind, entry), 13, false, true));
  auto action = makeButton(u"", false);
  action.UseSystemFocusVisuals(false);
  action.Height(42);
  action.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  action.Background(brush(0xFF1D2A3E));
  action.BorderBrush(brush(0xFF394D69));
  action.BorderThickness(ui::Thickness{1, 1, 1, 1});
  action.CornerRadius(ui::CornerRadius{7, 7, 7, 7});
  auto actionContent = columns({star(), px(28)}, 0);
  auto label = makeText(shown.actionLabel, 14, false, false);
  label.HorizontalAlignment(ui::HorizontalAlignment::Left);
  actionContent.Children().Append(label);
  auto arrow = fluentIcon(0xE76C, argb(0xFFBECAE0), 15);
  ui::Grid::SetColumn(arrow, 1);
  actionContent.Children().Append(arrow);
  action.Content(actionContent);
  // The lambda holds its own copies of entry and kind, so the card does not depend on the account
  // state staying unchanged.
  action.Click([centre, entry, kind](auto&&, auto&&) { guarded([&] { openEntry(centre, entry, kind); }); });
  texts.Children().Append(action);

  auto remove = makeNotificationDeleteButton();
  // The card is found from the button when clicked: held here it would keep
  // itself alive.
  remove.Click([centre, entry](ui::IInspectable const& sender, auto&&) {
    guarded([&] {
      // The button's parent is the card's grid and the grid's parent is the card Border, as laid
      // out below; without a card deleteEntry still updates the state and bells.
      auto const grid = sender.as<ui::FrameworkElement>().Parent().try_as<ui::FrameworkElement>();
      deleteEntry(centre, entry, grid ? grid.Parent().try_as<ui::UIElement>() : ui::UIElement{nullptr});
    });
  });

  // Two columns: the icon tile, and the texts with the delete button laid over the same column;
  // the texts' 44-pixel right margin leaves room for the button.
  auto grid = columns({px(54), star()}, 16);
  grid.Children().Append(notificationIconTile(shown.glyph, kTileColour));
  texts.Margin(ui::Thickness{0, 0, 44, 0});
  ui::Grid::SetColumn(texts, 1);
  grid.Children().Append(texts);
  ui::Grid::SetColumn(remove, 1);
  grid.Children().Append(remove);
  return card(grid, 142);
}

}  // namespace

// Hidden when the content scrolls by half a pixel or less.
void updateScrollIndicator(ui::ScrollViewer const& viewer, ui::Border const& track, ui::Border const& thumb) {
  double const scrollable = viewer.ScrollableHeight();
  auto const shown = scrollable > 0.5 ? ui::Visibility::Visible : ui::Visibility::Collapsed;
  track.Visibility(shown);
  thumb.Visibility(shown);
  if (scrollable <= 0.5) return;
  // The track is the viewer height minus its 14-pixel top and bottom margins, at least 48.
  double const trackLength = std::max(viewer.ActualHeight() - 28, 48.0);
  // The thumb is the visible fraction of the track, at least 48. Example: height 400, viewport
  // 400, extent 800 gives track 372 and thumb 186.
  double const thumbHeight = std::max(viewer.ViewportHeight() * trackLength / std::max(viewer.ExtentHeight(), 1.0), 48.0);
  thumb.Height(thumbHeight);
  // The thumb moves with the scroll fraction, offset by the track's top margin: offset 200 of 400
  // scrollable gives (372-186)*0.5+14 = 107.
  thumb.Margin(ui::Thickness{0, std::max(trackLength - thumbHeight, 0.0) * viewer.VerticalOffset() / scrollable + 14, 7, 0});
}

void NotificationCentre::hide() {
  // Hides only an open flyout; a never-built one is null and skipped.
  if (notificationsFlyout && notificationsFlyout.IsOpen()) notificationsFlyout.Hide();
}

void NotificationCentre::show(ui::FrameworkElement anchor) {
  auto const& root = window_.root;
  // Nothing is built or shown while the window is closing.
  if (window_.closing.load()) return;
  double const width = root.ActualWidth();
  auto content = stack(16);
  content.RequestedTheme(ui::ElementTheme::Dark);
  // Window width minus 96, clamped to 286..370: 500 gives 370, 300 gives 286.
  content.Width(std::max(286.0, std::min(370.0, width - 96)));
  content.Children().Append(makeText(u"Bildirimler", 24, true, false));
  content.Children().Append(updateCard(this));
  // Entries come from the last account state, giving the order that kUpdateCardIndex and
  // flyoutList depend on.
  auto const entries = notificationEntries(hooks_.accountState());
  if (entries.empty()) {
    content.Children().Append(makeText(u"Yeni bildirim yok.", 14, false, true));
  } else {
    for (auto const& entry : entries) content.Children().Append(notificationCard(this, entry));
  }

  ui::ScrollViewer viewer;
  viewer.RequestedTheme(ui::ElementTheme::Dark);
  viewer.Background(ui::SolidColorBrush(argb(0xF80C1623)));
  viewer.Padding(ui::Thickness{14, 14, 22, 14});
  // Window height minus 88, at least 220.
  viewer.MaxHeight(std::max(root.ActualHeight() - 88, 220.0));
  viewer.HorizontalScrollBarVisibility(ui::ScrollBarVisibility::Disabled);
  // The system bar is hidden; track and thumb are drawn over the viewer in the layers grid.
  viewer.VerticalScrollBarVisibility(ui::ScrollBarVisibility::Hidden);
  viewer.Content(content);

  ui::Border track;
  track.Width(4);
  track.HorizontalAlignment(ui::HorizontalAlignment::Right);
  track.Margin(ui::Thickness{0, 14, 7, 14});
  track.Background(brush(0xFF1B2737));
  track.CornerRadius(ui::CornerRadius{2, 2, 2, 2});
  ui::Border thumb;
  thumb.Width(4);
  thumb.Height(74);
  thumb.HorizontalAlignment(ui::HorizontalAlignment::Right);
  thumb.VerticalAlignment(ui::VerticalAlignment::Top);
  // Placeholder position until the first ViewChanged or SizeChanged computes the real one.
  thumb.Margin(ui::Thickness{0, 18, 7, 0});
  thumb.Background(brush(0xFF49688B));
  thumb.CornerRadius(ui::CornerRadius{2, 2, 2, 2});
  // Handlers capture the three elements by value and recompute on every scroll and resize.
  viewer.ViewChanged([viewer, track, thumb](auto&&, auto&&) { guarded([&] { updateScrollIndicator(viewer, track, thumb); }); });
  viewer.SizeChanged([viewer, track, thumb](auto&&, auto&&) { guarded([&] { updateScrollIndicator(viewer, track, thumb); }); });

  ui::Grid layers;
  // The viewer must stay first: flyoutList reads child 0.
  layers.Children().Append(viewer);
  layers.Children().Append(track);
  layers.Children().Append(thumb);
  ui::Border outer;
  outer.Background(ui::SolidColorBrush(argb(0xF80C1623)));
  outer.BorderBrush(brush(0xFF30435B));
  outer.BorderThickness(ui::Thickness{1, 1, 1, 1});
  outer.CornerRadius(ui::CornerRadius{14, 14, 14, 14});
  outer.Child(layers);

  // The presenter adds nothing around the card: no padding, border or size.
  ui::Style presenter(ui::xaml_typename<ui::FlyoutPresenter>());
  auto const clear = ui::SolidColorBrush(ui::Colors::Transparent());
  for (auto const& [property, value] : std::initializer_list<std::pair<ui::DependencyProperty, ui::IInspectable>>{
           {ui::Control::PaddingProperty(), ui::box_value(ui::Thickness{0, 0, 0, 0})},
           {ui::FrameworkElement::MarginProperty(), ui::box_value(ui::Thickness{0, 0, 0, 0})},
           {ui::Control::BackgroundProperty(), clear},
           {ui::Control::BorderBrushProperty(), clear},
           {ui::Control::BorderThicknessProperty(), ui::box_value(ui::Thickness{0, 0, 0, 0})},
           {ui::Control::CornerRadiusProperty(), ui::box_value(ui::CornerRadius{14, 14, 14, 14})},
           {ui::FrameworkElement::MinWidthProperty(), ui::box_value(0.0)},
           {ui::FrameworkElement::MinHeightProperty(), ui::box_value(0.0)}})
    presenter.Setters().Append(ui::Setter(property, value));
  // A new flyout on every opening replaces the old one, so the content reflects the current state.
  notificationsFlyout = ui::Flyout();
  notificationsFlyout.Content(outer);
  notificationsFlyout.FlyoutPresenterStyle(presenter);
  notificationsFlyout.Placement(ui::FlyoutPlacementMode::BottomEdgeAlignedRight);
  // Falls back to the Notifications element when no anchor is given.
  notificationsFlyout.ShowAt(anchor ? anchor : ui::FrameworkElement(Notifications));
}

}  // namespace nativeui
