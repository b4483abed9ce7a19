// The desktop program as it starts (the core library it binds, its main
// window signed in with the account saved in the per-user folder, the
// meetings entry with the program's own browser, the invitation popup) in a
// process of its own, steered by lines on standard input the way a user
// steers it: each click is a real mouse click on the element's widget. So a
// test can hold a call between two programs, each with its own account.
//
//   stdin:  click <target> | type <name> <text> | choose <list> <label> | state | geometry |
//           capture <png file> | drawn <participant id> [<png file>] | freeze-next-browser |
//           thaw-browser | page <function> | quit
//           target: a named element of the main window ("Meetings"), or
//           "call", "camera", "leave", "devices" (the meetings page),
//           "tile:<participant id>" (a tile of its call area),
//           "dialog:<text>" (a button of its device dialog), "question:<text>"
//           (a button of the open question dialog, such as "Kişi ekle"),
//           "invite-accept";
//           type: the text of a named box of the main window, as a user
//           would type it there;
//           choose: picks the entry of that label in the device dialog's
//           "camera" or "microphone" list;
//           freeze-next-browser: stops the next meeting browser that starts
//           (its process group) before its page has loaded, so that a test
//           can act while it loads; thaw-browser lets it go on;
//           drawn: what the window holds on the screen of that participant's
//           tile (the pixels Qt last put there): how much of it is neither
//           the card's background nor the avatar or the name bar, where
//           the name's and the camera-off icon's drawn pixels end, how much
//           of each side the selected border's colour runs along, and the
//           avatar's and the name bar's boxes; with a file, the window's
//           pixels as a PNG too
//           page: calls the function in the meeting page and answers with
//           its value once the page has run it (what the program sent the
//           page before has reached it by then)
//   stdout: one JSON line per command: {"ok":true,...} or {"ok":false,"error":"..."};
//           "ended" once the program has shut down after quit
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cstdio>
#include <iostream>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/account.h"
#include "common.h"
#include "main_window/media_settings.h"
#include "meetings/meeting.h"
#include "ui/visual_tree.h"
#include "meetings/meeting_windows.h"
#include "notifications/invite_popup.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/user_folders.h"
#include "support/program_arguments.h"
#include "ui/application.h"
#include "ui/render_target_bitmap.h"
#include "ui/detail/element.h"
#include "ui/detail/window_impl.h"

namespace {

using nlohmann::json;
using uitest::descendants;

// What a user would see shown: the element and every ancestor visible.
bool onScreen(ui::UIElement const& element) {
  for (ui::DependencyObject d = element; d; d = ui::VisualTreeHelper::GetParent(d))
    if (auto e = d.try_as<ui::UIElement>(); e && e.Visibility() != ui::Visibility::Visible) return false;
  return true;
}

// A left click at the element's centre, delivered to whatever widget lies
// there, as the window system would deliver it.
void click(ui::Window const& window, ui::UIElement const& element) {
  if (!element) throw std::runtime_error("no such element");
  if (!onScreen(element)) throw std::runtime_error("element not shown");
  if (auto control = element.try_as<ui::Control>(); control && !control.IsEnabled())
    throw std::runtime_error("element disabled");
  ui::Point const p = element.TransformToVisual(nullptr).TransformPoint({0, 0});
  ui::Size const s = element.RenderSize();
  if (s.Width <= 0 || s.Height <= 0) throw std::runtime_error("element not laid out");
  QWidget* top = ui::detail::impl_of<ui::detail::WindowImpl>(window)->top;
  QPoint const at(static_cast<int>(p.X + s.Width / 2), static_cast<int>(p.Y + s.Height / 2));
  QWidget* target = top->childAt(at);
  if (!target) target = top;
  // Whatever lies over the element takes the click, as on the screen: then
  // the user could not have clicked it. What the element holds (an avatar
  // on a card) takes it for the element: the element's own widget need not
  // hold the widgets of its children.
  QWidget* own = ui::detail::impl_of<ui::detail::UIElementImpl>(element)->widget();
  auto const inside = [&] {
    for (QWidget* w = target; w; w = w->parentWidget()) {
      auto* held = dynamic_cast<ui::detail::ElementWidget*>(w);
      if (!held || !held->owner) continue;
      for (ui::DependencyObject d(ui::detail::take, held->owner->shared_from_this()); d;
           d = ui::VisualTreeHelper::GetParent(d))
        if (d == element) return true;
      return false;
    }
    return false;
  };
  if (!own || (target != own && !own->isAncestorOf(target) && !inside()))
  {
    std::string chain;
    for (QWidget* w = target; w; w = w->parentWidget()) {
      QPoint const o = w->mapTo(top, QPoint(0, 0));
      chain += std::string(w->metaObject()->className()) + "@" + std::to_string(o.x()) + "," + std::to_string(o.y()) + " " +
               std::to_string(w->width()) + "x" + std::to_string(w->height()) + " / ";
    }
    std::string mine = "none";
    if (own) {
      QPoint const o = own->mapTo(top, QPoint(0, 0));
      mine = std::to_string(o.x()) + "," + std::to_string(o.y()) + " " + std::to_string(own->width()) + "x" +
             std::to_string(own->height()) + (own->isVisible() ? " visible" : " hidden");
    }
    throw std::runtime_error("element covered at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + ": " +
                             chain + " element " + mine);
  }
  QPointF const local = target->mapFrom(top, at);
  QPointF const global = top->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

// The meetings page the user sees: the last open one shown.
std::shared_ptr<nativeui::Meeting> visibleMeeting() {
  for (auto it = nativeui::meetingWindows.rbegin(); it != nativeui::meetingWindows.rend(); ++it)
    if (!(*it)->closed && (*it)->layout.root && (*it)->layout.root.Visibility() == ui::Visibility::Visible) return *it;
  return nullptr;
}

// Mean colour (r, g, b) of a box of the picture, in fractions of its size.
json meanColour(ui::WriteableBitmap const& bitmap, double x0, double y0, double x1, double y1) {
  auto const buffer = bitmap.PixelBuffer();
  int const width = bitmap.PixelWidth();
  int const height = bitmap.PixelHeight();
  double sum[3] = {0, 0, 0};
  long count = 0;
  for (int y = static_cast<int>(y0 * height); y < static_cast<int>(y1 * height); ++y)
    for (int x = static_cast<int>(x0 * width); x < static_cast<int>(x1 * width); ++x) {
      std::uint8_t const* p = buffer.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      sum[0] += p[2];
      sum[1] += p[1];
      sum[2] += p[0];
      ++count;
    }
  if (!count) return json::array({0, 0, 0});
  return json::array({sum[0] / count, sum[1] / count, sum[2] / count});
}

json lastPagePreferences;

// The browser the probe has stopped, and the watch for the next one.
pid_t frozenBrowser = -1;
QTimer* browserWatch = nullptr;

// A device list of the dialog: its entries' labels and the one chosen.
json listReport(ui::ComboBox const& list) {
  json labels = json::array();
  std::string chosen;
  for (uint32_t i = 0; i < list.Items().Size(); ++i) {
    auto item = list.Items().GetAt(i).try_as<ui::ComboBoxItem>();
    std::string const label = item ? nativeui::toUtf8(ui::unbox_value_or<ui::hstring>(item.Content(), u"")) : "";
    labels.push_back(label);
    if (static_cast<int32_t>(i) == list.SelectedIndex()) chosen = label;
  }
  return {{"labels", labels}, {"chosen", chosen}, {"enabled", list.IsEnabled()}};
}

json stateReport() {
  json report = {{"ok", true}};
  nativeui::Main* main = mainWindow.get();
  report["window"] = main != nullptr;
  if (!main) return report;
  report["signedIn"] = main->parts().account.signedIn;
  // The address the main window advertises (its public address once found).
  if (main->parts().sharingCard.Address) report["address"] = nativeui::toUtf8(main->parts().sharingCard.Address.Text());
  // The sign-in as the user sees it: the header, an open account panel's
  // texts, the program's login window.
  report["login"] = {{"pending", main->parts().account.loginPending},
                     {"windowPid", nativeui::loginWindowPid()},
                     {"address", nativeui::toUtf8(nativeui::loginAddress())},
                     {"problem", nativeui::toUtf8(nativeui::loginProblem())}};
  report["accountStatus"] = main->parts().account.AccountStatus ? nativeui::toUtf8(main->parts().account.AccountStatus.Text()) : "";
  report["accountStatusShown"] = main->parts().account.AccountStatus && onScreen(main->parts().account.AccountStatus);
  report["signedInName"] =
      nativeui::toUtf8(nativeui::findControl<ui::TextBlock>(main->root, u"SignedInName").Text());
  report["accountPanelOpen"] = main->parts().account.accountFlyout && main->parts().account.accountFlyout.IsOpen();
  if (main->parts().account.accountFlyout && main->parts().account.accountFlyout.IsOpen()) {
    json texts = json::array();
    for (auto const& d : descendants(main->parts().account.accountFlyout.Content()))
      if (auto text = d.try_as<ui::TextBlock>()) texts.push_back(nativeui::toUtf8(text.Text()));
    report["accountPanel"] = texts;
  }
  if (!main->parts().account.signedIn) {
    report["accountError"] = nativeui::toUtf8(main->parts().account.accountError);
    report["accountState"] = main->parts().account.accountState;
  }
  report["popup"] = static_cast<bool>(nativeui::meetingInvitePopup());
  report["dialogOpen"] = ui::ContentDialog::IsAnyOpen();
  report["signOutBusy"] = nativeui::signOutBusy(main->parts());
  report["pages"] = nativeui::meetingWindows.size();
  auto meeting = visibleMeeting();
  if (!meeting) return report;
  report["browserPid"] = meeting->bridge.webView ? meeting->bridge.webView->pid() : -1;
  // What the page itself last reported holding (its own device
  // preferences), and what the program keeps in its settings file.
  if (!meeting->bridge.pageObserver)
    meeting->bridge.pageObserver = [weak = std::weak_ptr<nativeui::Meeting>(meeting)](json const& message) {
      auto page = weak.lock();
      if (!page || message.value("type", "") != "native-devices") return;
      lastPagePreferences = {{"browserPid", page->bridge.webView ? page->bridge.webView->pid() : -1},
                             {"preferences", message.value("preferences", json())}};
    };
  report["pagePreferences"] = lastPagePreferences;
  report["frozenBrowser"] = frozenBrowser;
  // The device dialog while it shows: its status line and its two lists.
  if (meeting->devices.settingsOpen && meeting->devices.settingsStatus && meeting->devices.cameraList)
    report["dialog"] = {{"status", nativeui::toUtf8(meeting->devices.settingsStatus.Text())},
                        {"cameras", listReport(meeting->devices.cameraList)},
                        {"microphones", listReport(meeting->devices.microphoneList)},
                        {"preview", meeting->devices.previewImage && onScreen(meeting->devices.previewImage) &&
                                        meeting->devices.previewImage.Source()}};
  // What the page is allowed and holds, and what waits for a page to load.
  json waiting = json::array();
  for (auto const& command : meeting->bridge.waitingControls) waiting.push_back(command.value("action", ""));
  report["bridge"] = {{"waiting", waiting},
                      {"engineStopped", meeting->bridge.engineStopped},
                      {"mediaGranted", meeting->bridge.mediaGranted},
                      {"localMediaLive", meeting->bridge.localMediaLive},
                      {"callActive", meeting->call.callActive},
                      {"startWaiting", meeting->bridge.startWaiting()}};
  try {
    report["mediaSettings"] = nativeui::readMediaSettings(nativeui::mediaSettingsPath()).toJson();
  } catch (std::exception const&) {
  }
  json page = {{"ready", meeting->bridge.pageReady},    {"joined", meeting->call.joined},   {"room", meeting->call.room},
               {"client", meeting->call.client},      {"status", nativeui::toUtf8(meeting->layout.statusText)},
               {"statusShown", meeting->layout.statusShown},  {"conversation", meeting->chat.chatConversation},
               {"framesShown", meeting->call.framesShown}, {"screenOwner", meeting->call.screenOwner}};
  if (meeting->call.memberCount) page["memberCount"] = nativeui::toUtf8(meeting->call.memberCount.Text());
  if (meeting->call.callState) page["callState"] = nativeui::toUtf8(meeting->call.callState.Text());
  if (meeting->call.leaveControl) page["leaveEnabled"] = meeting->call.leaveControl.IsEnabled();
  // The screen button lit in its sharing colour.
  if (meeting->call.screenControl)
    if (auto lit = meeting->call.screenControl.Background().try_as<ui::SolidColorBrush>())
      page["screenLit"] = lit.Color() == ui::Color{0xFF, 0x3C, 0x2D, 0x5F};
  if (meeting->chat.chatTitle) page["chatHeading"] = nativeui::toUtf8(meeting->chat.chatTitle.Text());
  if (meeting->call.callButton) {
    page["callButton"] = onScreen(meeting->call.callButton);
    for (auto const& d : descendants(meeting->call.callButton))
      if (auto text = d.try_as<ui::TextBlock>()) page["callButtonText"] = nativeui::toUtf8(text.Text());
  }
  json tiles = json::array();
  if (meeting->call.videoTiles)
    for (auto const& item : meeting->call.videoTiles.Items())
      for (auto const& [id, tile] : meeting->call.tiles) {
        if (item.try_as<ui::Border>() != tile.card) continue;
        json entry = {{"id", id}, {"name", nativeui::toUtf8(tile.nameText.Text())}, {"camera", tile.camera},
                      {"failed", tile.failed}};
        // The picture the tile shows, as the mean colour of its halves.
        if (tile.video && tile.video.Source() && tile.bitmap && tile.video.Source() == tile.bitmap) {
          entry["size"] = json::array({tile.bitmap.PixelWidth(), tile.bitmap.PixelHeight()});
          entry["left"] = meanColour(tile.bitmap, 0.05, 0.2, 0.45, 0.8);
          entry["right"] = meanColour(tile.bitmap, 0.55, 0.2, 0.95, 0.8);
          entry["top"] = meanColour(tile.bitmap, 0.2, 0.05, 0.8, 0.45);
          entry["bottom"] = meanColour(tile.bitmap, 0.2, 0.55, 0.8, 0.95);
        }
        tiles.push_back(entry);
      }
  page["tiles"] = tiles;
  json contacts = json::array();
  if (auto found = meeting->contacts.directory.find("contacts"); found != meeting->contacts.directory.end() && found->is_array())
    for (auto const& contact : *found)
      if (contact.is_object() && contact.contains("id") && contact["id"].is_string()) contacts.push_back(contact["id"]);
  page["contacts"] = contacts;
  report["page"] = page;
  return report;
}

// The box of an element in the window, and the part of it that its
// containers let show (each one clips what it holds).
std::pair<ui::Rect, ui::Rect> boxesOf(ui::UIElement const& element) {
  auto box = [](ui::UIElement const& e) {
    ui::Point const p = e.TransformToVisual(nullptr).TransformPoint({0, 0});
    ui::Size const s = e.RenderSize();
    return ui::Rect{p.X, p.Y, s.Width, s.Height};
  };
  ui::Rect const full = box(element);
  double left = full.X, top = full.Y, right = full.X + full.Width, bottom = full.Y + full.Height;
  for (ui::DependencyObject d = ui::VisualTreeHelper::GetParent(element); d; d = ui::VisualTreeHelper::GetParent(d)) {
    auto holder = d.try_as<ui::UIElement>();
    if (!holder) continue;
    ui::Rect const clip = box(holder);
    if (clip.Width <= 0 && clip.Height <= 0) continue;
    left = std::max<double>(left, clip.X);
    top = std::max<double>(top, clip.Y);
    right = std::min<double>(right, clip.X + clip.Width);
    bottom = std::min<double>(bottom, clip.Y + clip.Height);
  }
  return {full, ui::Rect{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)}};
}

json rectJson(ui::Rect const& r) { return json::array({r.X, r.Y, r.Width, r.Height}); }

// The shown buttons, icons and one-line texts of a card with their boxes (a
// text also with the width it needs, an icon where its glyph is drawn), and
// the card's own box.
json cardGeometry(ui::FrameworkElement const& card) {
  json buttons = json::array(), texts = json::array(), icons = json::array();
  for (auto const& d : descendants(card)) {
    auto element = d.try_as<ui::FrameworkElement>();
    if (!element || !onScreen(element) || element.RenderSize().Width <= 0) continue;
    auto const [full, visible] = boxesOf(element);
    if (auto icon = d.try_as<ui::FontIcon>()) {
      // The glyph, a square of the font's size, is drawn in the middle of
      // the element, however wide the element is laid out.
      double const size = icon.FontSize();
      icons.push_back({{"box", rectJson(ui::Rect{full.X + (full.Width - size) / 2, full.Y + (full.Height - size) / 2,
                                                 size, size})}});
    } else if (auto button = d.try_as<ui::Button>()) {
      std::string name = nativeui::toUtf8(button.Name());
      if (name.empty()) name = nativeui::toUtf8(ui::AutomationProperties::GetName(button));
      if (name.empty()) name = nativeui::toUtf8(ui::unbox_value_or<std::u16string>(button.Content(), u""));
      buttons.push_back({{"name", name}, {"box", rectJson(full)}, {"visible", rectJson(visible)}});
    } else if (auto text = d.try_as<ui::TextBlock>()) {
      // A text cut on purpose ends in an ellipsis.
      if (text.Text().empty() || text.TextTrimming() != ui::TextTrimming::None) continue;
      bool const wraps = text.TextWrapping() != ui::TextWrapping::NoWrap;
      ui::TextBlock measure;
      measure.Text(text.Text());
      measure.FontSize(text.FontSize());
      measure.FontWeight(text.FontWeight());
      measure.FontFamily(text.FontFamily());
      measure.TextWrapping(text.TextWrapping());
      // A wrapping text within its own width; its longest word may still
      // be wider.
      measure.Measure({wraps ? full.Width : std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::infinity()});
      texts.push_back({{"text", nativeui::toUtf8(text.Text())},
                       {"box", rectJson(full)},
                       {"visible", rectJson(visible)},
                       {"needs", measure.DesiredSize().Width},
                       {"needsHeight", measure.DesiredSize().Height}});
    }
  }
  return {{"buttons", buttons}, {"texts", texts}, {"icons", icons}, {"card", rectJson(boxesOf(card).first)}};
}

// The call area as laid out (its card's buttons and texts, the stage and
// the picture it shows), and the chat card beside it while it is shown.
json geometryReport() {
  auto meeting = visibleMeeting();
  if (!meeting) throw std::runtime_error("no meetings page shown");
  auto card = nativeui::findControl<ui::FrameworkElement>(meeting->layout.root, u"CallCard");
  json report = cardGeometry(card);
  report["ok"] = true;
  auto chat = nativeui::findControl<ui::FrameworkElement>(meeting->layout.root, u"ChatCard");
  if (onScreen(chat) && chat.RenderSize().Width > 0) report["chat"] = cardGeometry(chat);
  // The sizes the page's layout gave: the side cards, the tiles' area and
  // each tile, and whether the call's state stands beside its title.
  auto const width = [&](char16_t const* name) {
    auto element = nativeui::findControl<ui::FrameworkElement>(meeting->layout.root, name);
    return onScreen(element) ? element.ActualWidth() : 0.0;
  };
  json sides = json::array();
  for (auto const& [id, tile] : meeting->call.tiles)
    if (auto content = tile.card.Child().try_as<ui::FrameworkElement>()) sides.push_back(content.Width());
  // Each tile's name as drawn and as wide as it would be whole, the inside
  // of its name bar, and the camera-off icon while it shows.
  json names = json::array();
  for (auto const& [id, tile] : meeting->call.tiles) {
    if (!onScreen(tile.nameText)) continue;
    ui::TextBlock measure;
    measure.Text(tile.nameText.Text());
    measure.FontSize(tile.nameText.FontSize());
    measure.FontWeight(tile.nameText.FontWeight());
    measure.FontFamily(tile.nameText.FontFamily());
    measure.Measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
    auto const bar = ui::VisualTreeHelper::GetParent(ui::VisualTreeHelper::GetParent(tile.cameraOffIcon)).as<ui::Border>();
    ui::Rect const barBox = boxesOf(bar).first;
    ui::Thickness const padding = bar.Padding();
    json entry = {{"id", id},
                  {"text", nativeui::toUtf8(tile.nameText.Text())},
                  {"box", rectJson(boxesOf(tile.nameText).first)},
                  {"visible", rectJson(boxesOf(tile.nameText).second)},
                  {"needs", measure.DesiredSize().Width},
                  {"barInside", rectJson(ui::Rect{barBox.X + padding.Left, barBox.Y + padding.Top,
                                                  barBox.Width - padding.Left - padding.Right,
                                                  barBox.Height - padding.Top - padding.Bottom})}};
    if (onScreen(tile.cameraOffIcon)) entry["icon"] = rectJson(boxesOf(tile.cameraOffIcon).first);
    names.push_back(entry);
  }
  report["layout"] = {
      {"directory", width(u"DirectoryCard")},
      {"chat", width(u"ChatCard")},
      {"tilesArea", width(u"VideoTiles")},
      {"tileSides", sides},
      {"tileNames", names},
      {"headingBeside", nativeui::findControl<ui::StackPanel>(meeting->layout.root, u"CallHeading").Orientation() ==
                            ui::Orientation::Horizontal},
      {"window", json::array({mainWindow->root.ActualWidth(), mainWindow->root.ActualHeight()})},
  };
  // The status line's text, and while it shows its box and the height its
  // whole text needs at that width.
  report["statusText"] = nativeui::toUtf8(meeting->layout.statusText);
  if (auto const& status = meeting->layout.meetingStatus; status && onScreen(status)) {
    ui::Rect const box = boxesOf(status).first;
    ui::TextBlock measure;
    measure.Text(status.Text());
    measure.FontSize(status.FontSize());
    measure.FontFamily(status.FontFamily());
    measure.TextWrapping(status.TextWrapping());
    measure.Measure({box.Width, std::numeric_limits<double>::infinity()});
    report["status"] = {{"text", nativeui::toUtf8(status.Text())},
                        {"box", rectJson(box)},
                        {"visible", rectJson(boxesOf(status).second)},
                        {"needs", measure.DesiredSize().Width},
                        {"needsHeight", measure.DesiredSize().Height}};
  }
  auto stage = nativeui::findControl<ui::FrameworkElement>(meeting->layout.root, u"ScreenStage");
  if (onScreen(stage)) {
    report["stage"] = rectJson(boxesOf(stage).first);
    report["hero"] = rectJson(boxesOf(meeting->call.hero).first);
    if (meeting->call.heroBitmap && meeting->call.hero.Source())
      report["picture"] = json::array({meeting->call.heroBitmap.PixelWidth(), meeting->call.heroBitmap.PixelHeight()});
  }
  return report;
}

// The window's pixels as they are on the screen: what Qt last painted into
// its buffer, the repaints already asked for done first (only those, as the
// event loop would do them). A part that nothing painted keeps what was
// there before, as on the screen.
QImage windowPixels() {
  if (!mainWindow) throw std::runtime_error("no main window");
  QWidget* top = ui::detail::impl_of<ui::detail::WindowImpl>(mainWindow->window)->top;
  QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
  QBackingStore* store = top->backingStore();
  QPaintDevice* device = store ? store->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) throw std::runtime_error("no window buffer");
  return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
}

QRect pixelBox(ui::UIElement const& element) {
  ui::Rect const r = boxesOf(element).first;
  return QRect(static_cast<int>(std::floor(r.X)), static_cast<int>(std::floor(r.Y)),
               static_cast<int>(std::ceil(r.X + r.Width) - std::floor(r.X)),
               static_cast<int>(std::ceil(r.Y + r.Height) - std::floor(r.Y)));
}

// A participant's tile as drawn. "picture": the pixels of the tile, less a
// margin at its border and corners, the avatar's box and the name bar, that
// differ from the card's background (#111A28): a picture left there, or a
// shown one. In the name bar, the rightmost column of the name's light
// pixels and the leftmost of the icon's red ones (-1 where none): the name's
// text is #EEF2FC, the icon #F7707F, the bar dark. "border": for each side,
// the share drawn in the selected border's colour; "avatar" and "bar": their
// boxes as laid out.
json drawnTile(std::string const& command) {
  auto meeting = visibleMeeting();
  if (!meeting) throw std::runtime_error("no meetings page shown");
  auto const space = command.find(' ');
  std::string const id = command.substr(0, space);
  auto found = meeting->call.tiles.find(id);
  if (found == meeting->call.tiles.end()) throw std::runtime_error("no such tile");
  auto const& tile = found->second;
  if (!onScreen(tile.card)) throw std::runtime_error("tile not shown");
  QImage const pixels = windowPixels();
  if (space != std::string::npos && !pixels.save(QString::fromStdString(command.substr(space + 1)), "PNG"))
    throw std::runtime_error("picture not written");
  auto const bar = ui::VisualTreeHelper::GetParent(ui::VisualTreeHelper::GetParent(tile.cameraOffIcon)).as<ui::Border>();
  QRect const card = pixelBox(tile.card) & pixels.rect(), avatar = pixelBox(tile.avatar), barBox = pixelBox(bar);
  int const margin = 12;  // the border and its rounded corners
  long picture = 0, looked = 0;
  for (int y = card.top() + margin; y < std::min(card.bottom() - margin, barBox.top()); ++y)
    for (int x = card.left() + margin; x <= card.right() - margin; ++x) {
      if (avatar.contains(x, y)) continue;
      QRgb const p = pixels.pixel(x, y);
      ++looked;
      if (std::abs(qRed(p) - 0x11) > 24 || std::abs(qGreen(p) - 0x1A) > 24 || std::abs(qBlue(p) - 0x28) > 24) ++picture;
    }
  int nameRight = -1, iconLeft = -1;
  QRect const line = barBox & card;
  for (int y = line.top(); y <= line.bottom(); ++y)
    for (int x = line.left(); x <= line.right(); ++x) {
      QRgb const p = pixels.pixel(x, y);
      int const red = qRed(p) - std::max(qGreen(p), qBlue(p));
      int const light = std::min({qRed(p), qGreen(p), qBlue(p)});
      if (red > 12) {
        if (iconLeft < 0 || x < iconLeft) iconLeft = x;
      } else if (light > 40 && qGreen(p) < qBlue(p) + 8) {
        // Light and not green: the name (the status dot before it is green).
        nameRight = std::max(nameRight, x);
      }
    }
  // Along each side of the card, past its rounded corners, the share of
  // places where the selected border's colour (#9B85FF) lies in the three
  // outermost pixels across the edge.
  auto const selectedColour = [&](int x, int y) {
    if (!pixels.rect().contains(x, y)) return false;
    QRgb const p = pixels.pixel(x, y);
    return std::abs(qRed(p) - 0x9B) <= 28 && std::abs(qGreen(p) - 0x85) <= 28 && std::abs(qBlue(p) - 0xFF) <= 28;
  };
  auto const side = [&](bool horizontal, bool far) {
    int const from = (horizontal ? card.left() : card.top()) + margin, to = (horizontal ? card.right() : card.bottom()) - margin;
    int bordered = 0, places = 0;
    for (int at = from; at <= to; ++at, ++places)
      for (int in = 0; in < 3; ++in) {
        int const across = far ? (horizontal ? card.bottom() : card.right()) - in : (horizontal ? card.top() : card.left()) + in;
        if (horizontal ? selectedColour(at, across) : selectedColour(across, at)) {
          ++bordered;
          break;
        }
      }
    return places > 0 ? static_cast<double>(bordered) / places : 0.0;
  };
  json const border = {{"top", side(true, false)}, {"bottom", side(true, true)},
                       {"left", side(false, false)}, {"right", side(false, true)}};
  json result = {{"ok", true},       {"card", json::array({card.x(), card.y(), card.width(), card.height()})},
                 {"picture", picture}, {"looked", looked}, {"nameRight", nameRight}, {"iconLeft", iconLeft},
                 {"camera", tile.camera}, {"border", border}, {"bar", rectJson(boxesOf(bar).first)}};
  // The avatar's box as laid out, while it shows.
  if (onScreen(tile.avatar)) result["avatar"] = rectJson(boxesOf(tile.avatar).first);
  return result;
}

json clickTarget(std::string const& target) {
  nativeui::Main* main = mainWindow.get();
  if (!main) throw std::runtime_error("no main window");
  ui::UIElement element{nullptr};
  if (target == "sign-in" || target == "panel-sign-in") {
    // "Google ile giriş" on the sign-in cover of the main window, or in the
    // account panel.
    ui::UIElement where = target == "sign-in" ? ui::UIElement(nativeui::signInOverlay)
                          : main->parts().account.accountFlyout && main->parts().account.accountFlyout.IsOpen()
                              ? main->parts().account.accountFlyout.Content()
                              : ui::UIElement(nullptr);
    if (!where) throw std::runtime_error("no sign-in button shown");
    for (auto const& d : descendants(where))
      if (auto button = d.try_as<ui::Button>(); button && !element) element = button;
  } else if (target == "invite-accept") {
    auto popup = nativeui::meetingInvitePopup();
    if (!popup) throw std::runtime_error("no invitation");
    for (auto const& d : descendants(popup))
      if (auto button = d.try_as<ui::Button>(); button && button.Name() == u"MeetingInviteAccept") element = button;
  } else if (target.rfind("person:", 0) == 0 || target == "messenger-video") {
    // A person's row of the directory by the name it shows, or the chat's
    // "Görüntülü ara".
    auto meeting = visibleMeeting();
    if (!meeting) throw std::runtime_error("no meetings page shown");
    bool const person = target != "messenger-video";
    std::u16string const text = person ? nativeui::fromUtf8(target.substr(7)) : u"Görüntülü ara";
    ui::DependencyObject const where = person ? ui::DependencyObject(meeting->contacts.peopleList) : meeting->layout.root;
    for (auto const& d : descendants(where)) {
      if (element) break;
      if (auto block = d.try_as<ui::TextBlock>(); person && block && block.Text() == text) element = block;
      if (auto button = d.try_as<ui::Button>(); !person && button && button.Name() == u"MessengerVideo") element = button;
    }
    if (!element) throw std::runtime_error("no such person or button");
  } else if (target.rfind("tile:", 0) == 0) {
    // A participant's tile in the call area, as a person taps it.
    auto meeting = visibleMeeting();
    if (!meeting) throw std::runtime_error("no meetings page shown");
    auto found = meeting->call.tiles.find(target.substr(5));
    if (found == meeting->call.tiles.end()) throw std::runtime_error("no such tile");
    element = found->second.card;
  } else if (target.rfind("dialog:", 0) == 0) {
    // A button of the meetings page's device dialog, by its text.
    auto meeting = visibleMeeting();
    if (!meeting || !meeting->devices.settingsDialog || !meeting->devices.settingsOpen) throw std::runtime_error("no device dialog");
    std::u16string const text = nativeui::fromUtf8(target.substr(7));
    for (auto const& d : descendants(meeting->devices.settingsDialog)) {
      auto button = d.try_as<ui::Button>();
      if (!button || element) continue;
      auto const content = button.Content();
      bool named = content && !content.try_as<ui::UIElement>() && ui::unbox_value<ui::hstring>(content) == text;
      for (auto const& inner : descendants(button))
        if (auto block = inner.try_as<ui::TextBlock>(); block && block.Text() == text) named = true;
      if (named) element = button;
    }
  } else if (target.rfind("question:", 0) == 0) {
    // A button of the one question dialog that shows (ContentDialog), by its text.
    std::u16string const text = nativeui::fromUtf8(target.substr(9));
    QWidget* top = ui::detail::impl_of<ui::detail::WindowImpl>(main->window)->top;
    for (QWidget* child : top->findChildren<QWidget*>()) {
      auto* widget = dynamic_cast<ui::detail::ElementWidget*>(child);
      if (!widget || !widget->owner || widget->owner->typeName() != "ContentDialog" || !child->isVisible()) continue;
      ui::DependencyObject const dialog(ui::detail::take, widget->owner->shared_from_this());
      for (auto const& d : descendants(dialog))
        if (auto button = d.try_as<ui::Button>(); button && !element && button.Visibility() == ui::Visibility::Visible &&
                                                   ui::unbox_value_or<ui::hstring>(button.Content(), u"") == text)
          element = button;
    }
    if (!element) throw std::runtime_error("no such dialog button");
  } else if (target == "call" || target == "camera" || target == "leave" || target == "screen" || target == "devices") {
    auto meeting = visibleMeeting();
    if (!meeting) throw std::runtime_error("no meetings page shown");
    element = target == "call"      ? meeting->call.callButton
              : target == "camera"  ? meeting->call.cameraControl
              : target == "screen"  ? meeting->call.screenControl
              : target == "devices" ? nativeui::findControl<ui::Button>(meeting->layout.root, u"DeviceControl")
                                    : meeting->call.leaveControl;
  } else {
    element = nativeui::findControl<ui::UIElement>(main->root, nativeui::fromUtf8(target).c_str());
  }
  click(main->window, element);
  return {{"ok", true}};
}

// Escape on the open dialog, which lies over everything else of the window.
json dismissDialog() {
  if (!mainWindow || !ui::ContentDialog::IsAnyOpen()) throw std::runtime_error("no dialog open");
  QWidget* top = ui::detail::impl_of<ui::detail::WindowImpl>(mainWindow->window)->top;
  QWidget* uppermost = nullptr;
  for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->isVisible()) uppermost = child;
  if (!uppermost) throw std::runtime_error("no dialog layer");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(uppermost, &press);
  return {{"ok", true}};
}

// Picks an entry of a device list as the user does in its drop-down.
json chooseDevice(std::string const& command) {
  auto meeting = visibleMeeting();
  if (!meeting || !meeting->devices.settingsOpen) throw std::runtime_error("no device dialog");
  auto const space = command.find(' ');
  std::string const which = command.substr(0, space);
  std::u16string const label = nativeui::fromUtf8(space == std::string::npos ? std::string() : command.substr(space + 1));
  ui::ComboBox list = which == "camera"       ? meeting->devices.cameraList
                      : which == "microphone" ? meeting->devices.microphoneList
                                              : ui::ComboBox(nullptr);
  if (!list) throw std::runtime_error("no such list");
  if (!list.IsEnabled() || !onScreen(list)) throw std::runtime_error("list not usable");
  for (uint32_t i = 0; i < list.Items().Size(); ++i) {
    auto item = list.Items().GetAt(i).try_as<ui::ComboBoxItem>();
    if (item && ui::unbox_value_or<ui::hstring>(item.Content(), u"") == label) {
      list.SelectedIndex(static_cast<int32_t>(i));
      return {{"ok", true}};
    }
  }
  throw std::runtime_error("no such entry");
}

// Watches, on the UI thread, for a meeting browser other than the one
// running now; stops its process group the moment it exists. The page
// cannot load meanwhile: the program serves its files on this thread.
json freezeNextBrowser() {
  auto meeting = visibleMeeting();
  if (!meeting) throw std::runtime_error("no meetings page shown");
  pid_t const current = meeting->bridge.webView ? meeting->bridge.webView->pid() : -1;
  frozenBrowser = -1;
  delete browserWatch;
  browserWatch = new QTimer;
  browserWatch->setInterval(1);
  QObject::connect(browserWatch, &QTimer::timeout, [current] {
    auto shown = visibleMeeting();
    if (!shown || !shown->bridge.webView || shown->bridge.pageReady) return;
    pid_t const pid = shown->bridge.webView->pid();
    if (pid <= 0 || pid == current) return;
    ::kill(-pid, SIGSTOP);
    frozenBrowser = pid;
    browserWatch->stop();
  });
  browserWatch->start();
  return {{"ok", true}};
}

json thawBrowser() {
  if (frozenBrowser <= 0) throw std::runtime_error("no browser stopped");
  ::kill(-frozenBrowser, SIGCONT);
  return {{"ok", true}};
}

// Calls a function in the meeting page; the answer is printed once the
// page has given its value.
void callInPage(std::string const& function) {
  auto meeting = visibleMeeting();
  if (!meeting || !meeting->bridge.webView || !meeting->bridge.pageReady) throw std::runtime_error("no page loaded");
  meeting->bridge.webView->callFunction(function, nullptr, false, [](json const& value, std::string const& error) {
    json const reply = error.empty() ? json{{"ok", true}, {"value", value}} : json{{"ok", false}, {"error", error}};
    std::printf("%s\n", reply.dump().c_str());
    std::fflush(stdout);
  }, true);
}

json typeInto(std::string const& command) {
  nativeui::Main* main = mainWindow.get();
  if (!main) throw std::runtime_error("no main window");
  auto const space = command.find(' ');
  std::string const name = command.substr(0, space);
  auto box = nativeui::findControl<ui::TextBox>(main->root, nativeui::fromUtf8(name).c_str());
  if (!box) throw std::runtime_error("no such box");
  if (!onScreen(box)) throw std::runtime_error("box not shown");
  box.Text(nativeui::fromUtf8(space == std::string::npos ? std::string() : command.substr(space + 1)));
  return {{"ok", true}};
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: halvio-meeting-program-probe\n"
                           "Runs the program's main window (the account saved in the per-user folder, the\n"
                           "back end of HALVIO_CLOUD_CONFIG) and answers lines on standard input:\n"
                           "click TARGET | state | quit, one JSON line each.",
                           0, 0);
  nativeui::setCommandLine(argc, argv);
  coreLibrary = std::make_unique<CoreLibrary>();
  resolveSettingsFolder();
  {
    ui::Application application(argc, argv);
    nativeui::App app;
    application.DispatcherQueue().TryEnqueue([&app] { app.OnLaunched(false); });
    // Commands are read on a thread of their own and run on the UI thread.
    auto queue = application.DispatcherQueue();
    std::thread reader([queue] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        queue.TryEnqueue([line] {
          json reply;
          try {
            if (line == "state")
              reply = stateReport();
            else if (line.rfind("capture ", 0) == 0 && mainWindow) {
              ui::RenderTargetBitmap::RenderToPng(mainWindow->root, nativeui::fromUtf8(line.substr(8)));
              reply = {{"ok", true}};
            } else if (line == "geometry")
              reply = geometryReport();
            else if (line.rfind("drawn ", 0) == 0)
              reply = drawnTile(line.substr(6));
            else if (line == "dismiss-dialog")
              reply = dismissDialog();
            else if (line.rfind("click ", 0) == 0)
              reply = clickTarget(line.substr(6));
            else if (line.rfind("type ", 0) == 0)
              reply = typeInto(line.substr(5));
            else if (line.rfind("choose ", 0) == 0)
              reply = chooseDevice(line.substr(7));
            else if (line == "freeze-next-browser")
              reply = freezeNextBrowser();
            else if (line == "thaw-browser")
              reply = thawBrowser();
            else if (line.rfind("page ", 0) == 0) {
              callInPage(line.substr(5));
              return;
            }
            else
              reply = {{"ok", false}, {"error", "unknown command"}};
          } catch (std::exception const& error) {
            reply = {{"ok", false}, {"error", error.what()}};
          }
          std::printf("%s\n", reply.dump().c_str());
          std::fflush(stdout);
        });
      }
      queue.TryEnqueue([] {
        if (mainWindow) mainWindow->window.Close();
        else ui::Application::Exit(0);
      });
    });
    std::printf("started\n");
    std::fflush(stdout);
    application.Run();
    application.ShutdownDispatcher();
    joinJobs();
    nativeui::releaseMeetings();
    mainWindow.reset();
    // The reader ends with standard input, which the test closes.
    reader.detach();
  }
  std::printf("ended\n");
  std::fflush(stdout);
  ::_exit(0);
}
