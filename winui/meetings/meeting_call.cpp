// The call area from the page's state: buttons, counters, the call timer,
// one tile per participant, the shared-screen stage and the selected tile.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>

#include "common.h"
#include "meetings/meeting_call.h"

namespace nativeui {
namespace {

using nlohmann::json;

bool flag(json const& object, char const* key, bool fallback = false) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::string text(json const& object, char const* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ui::SolidColorBrush brush(std::uint32_t colour) { return ui::SolidColorBrush(argb(colour)); }

constexpr std::uint32_t kOn = 0xFF2D404A, kScreenOn = 0xFF3C2D5F, kOff = 0xFF1B2333;
constexpr std::uint32_t kSelected = 0xFF9B85FF, kUnselected = 0xFF2B354B;
constexpr double kSelectedBorder = 2, kUnselectedBorder = 1;
constexpr std::uint32_t kConnected = 0xFF42D092, kNotConnected = 0xFF75849B, kFailed = 0xFFF7707F;
// A tile is made 128 square with a 70-pixel avatar. Its name bar keeps a
// padding of 8 on either side and 6 above and below; the name follows the
// status dot after 7, and the camera-off icon (20 square) stands at the
// bar's right end. Its slash is drawn from the icon's very corner, so a name
// ending at the icon would touch it: the name keeps a gap of 4 before the
// icon. The avatar ends at least 4 above the bar.
constexpr double kTileMade = 128, kTileAvatar = 70, kBarPadding = 8, kBarVerticalPadding = 6, kDotSpacing = 7,
                 kCameraOffIcon = 20, kIconGap = 4, kAvatarGap = 4;

// The width a tile's name may take: up to a gap before the camera-off icon
// while it shows, else up to the bar's padding at the tile's edge.
double nameRoom(MeetingTile const& tile, double side) {
  double room = side - 2 * kBarPadding - kDotSpacing;
  if (tile.statusDot) {
    double const unbounded = std::numeric_limits<double>::infinity();
    tile.statusDot.Measure({unbounded, unbounded});
    room -= tile.statusDot.DesiredSize().Width;
  }
  if (tile.cameraOffIcon && tile.cameraOffIcon.Visibility() == ui::Visibility::Visible) room -= kCameraOffIcon + kIconGap;
  return std::max(room, 0.0);
}

// The height of the tile's name bar as it stands while the camera is off,
// its icon included (only then does the avatar show), so that the avatar
// stays where it is when the camera goes on.
double barHeight(MeetingTile const& tile) {
  double row = kCameraOffIcon;
  double const unbounded = std::numeric_limits<double>::infinity();
  for (auto const& text : {tile.statusDot, tile.nameText}) {
    if (!text) continue;
    text.Measure({unbounded, unbounded});
    row = std::max(row, text.DesiredSize().Height);
  }
  return row + 2 * kBarVerticalPadding;
}

// The tile's border: 2 wide when it is selected, else 1. The tiles' grid
// gives every tile the cell of the first one, so a tile must take the same
// room selected or not: a selected tile wider than its cell had its content
// laid over its own right and bottom edges. The thinner border keeps the
// difference as a margin outside it.
void showSelected(MeetingTile const& tile, bool selected) {
  double const border = selected ? kSelectedBorder : kUnselectedBorder;
  double const margin = kSelectedBorder - border;
  tile.card.BorderBrush(brush(selected ? kSelected : kUnselected));
  tile.card.BorderThickness(ui::Thickness{border, border, border, border});
  tile.card.Margin(ui::Thickness{margin, margin, margin, margin});
}

}  // namespace

MeetingTile MeetingCall::makeTile(std::string const& id, std::u16string const& name) {
  MeetingTile tile;
  tile.displayName = name;
  ui::Grid content;
  content.Width(kTileMade);
  content.Height(kTileMade);
  tile.video = ui::Image();
  tile.video.Stretch(ui::Stretch::Uniform);
  tile.avatar = ui::PersonPicture();
  tile.avatar.Width(kTileAvatar);
  tile.avatar.Height(kTileAvatar);
  tile.avatar.DisplayName(name);
  ui::Border bar;
  bar.Background(brush(0xBE0E131E));
  bar.Padding(ui::Thickness{kBarPadding, kBarVerticalPadding, kBarPadding, kBarVerticalPadding});
  bar.VerticalAlignment(ui::VerticalAlignment::Bottom);
  ui::Grid barGrid;
  tile.statusDot = makeText(u"●", 12, false, false);
  tile.statusDot.Foreground(brush(kConnected));
  tile.nameText = makeText(name, 13, true, false);
  tile.nameText.TextWrapping(ui::TextWrapping::NoWrap);
  tile.nameText.TextTrimming(ui::TextTrimming::CharacterEllipsis);
  auto nameStack = makeStack({tile.statusDot, tile.nameText}, true);
  nameStack.Spacing(kDotSpacing);
  tile.cameraOffIcon = ui::Grid();
  tile.cameraOffIcon.Width(kCameraOffIcon);
  tile.cameraOffIcon.Height(kCameraOffIcon);
  tile.cameraOffIcon.HorizontalAlignment(ui::HorizontalAlignment::Right);
  auto camera = fontIcon(u"\uE714", 16);
  camera.Foreground(brush(0xFFF7707F));
  tile.cameraOffIcon.Children().Append(camera);
  tile.cameraOffIcon.Children().Append(ui::XamlReader::Load(
      u"<Path xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation' Data='M1,1 L19,19' "
      u"Stroke='#F7707F' StrokeThickness='1.5'/>").as<ui::UIElement>());
  barGrid.Children().Append(nameStack);
  barGrid.Children().Append(tile.cameraOffIcon);
  bar.Child(barGrid);
  content.Children().Append(tile.video);
  content.Children().Append(tile.avatar);
  content.Children().Append(bar);
  tile.card = makeCard(content, 0);
  tile.card.CornerRadius(ui::CornerRadius{10, 10, 10, 10});
  showSelected(tile, false);
  auto self = this->self();
  tile.card.Tapped([self, id](auto&&, auto&&) {
    try {
      if (!self->page.pageClosed()) self->focusTile(id);
    } catch (...) {
    }
  });
  return tile;
}

void MeetingCall::focusTile(std::string const& peer) {
  if (!tiles.count(peer)) return;
  focusedPeer = peer;
  for (auto& [id, tile] : tiles) showSelected(tile, id == peer);
  page.sendControl({{"action", "focus"}, {"peer", peer}});
}

void MeetingCall::applyNativeState(json const& state) {
  if (page.pageClosed()) return;
  auto const root = page.pageRoot();
  // The call flags hold also for a controller without a page.
  bool const nowJoined = flag(state, "joined");
  if (!root) {
    if (nowJoined && !joined) callStart = page.owner().steadyNow();
    joined = nowJoined;
    if (joined) callActive = true;
    room = text(state, "room");
    client = text(state, "client");
    screenOwner = text(state, "screenOwner");
    return;
  }

  // 1. The bell is the page's.
  // 2, 3. Sound and microphone hints.
  if (soundButton) soundButton.Visibility(shown(flag(state, "audioBlocked")));
  bool const mic = flag(state, "mic");
  ui::ToolTipService::SetToolTip(micControl,
                                 ui::box_value(mic ? u"Mikrofon açık" : u"Mikrofon kapalı — açmak için tıklayın"));
  // 4. Joined.
  if (nowJoined) {
    callActive = true;
    if (!joined) callStart = page.owner().steadyNow();
    joined = true;
    callButton.Visibility(ui::Visibility::Collapsed);
    callState.Text(u"● Görüşme sürüyor");
  } else {
    joined = false;
    callButton.Visibility(shown(page.currentPage() == "meetings"));
    callState.Text(u"● Hazır");
  }
  leaveControl.IsEnabled(nowJoined || startWaiting);
  screenControl.IsEnabled(nowJoined);
  // 5. Toolbar colours.
  micControl.Background(brush(mic ? kOn : kOff));
  cameraControl.Background(brush(flag(state, "camera") ? kOn : kOff));
  screenControl.Background(brush(flag(state, "screen") ? kScreenOn : kOff));
  // 6. The level of the settings dialog is the devices'.
  // 7, 8.
  room = text(state, "room");
  client = text(state, "client");
  page.setStatus(fromUtf8(text(state, "status")));
  // 9. Count.
  json const empty = json::array();
  auto found = state.find("participants");
  json const& participants = found != state.end() ? *found : empty;
  if (!participants.is_array()) throw std::runtime_error("participants");
  std::int64_t limit = 8;
  if (auto l = state.find("limit"); l != state.end() && l->is_number_integer()) limit = l->get<std::int64_t>();
  memberCount.Text(fromUtf8(std::to_string(participants.size()) + " / " + std::to_string(limit) + " katılımcı"));
  // 10. Timer.
  if (nowJoined) {
    std::int64_t const seconds = std::max<std::int64_t>(0, (page.owner().steadyNow() - callStart) / 1'000'000'000);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
    elapsed.Text(fromUtf8(buffer));
  } else {
    elapsed.Text(u"00:00");
  }
  // 11. Tiles.
  std::set<std::string> seen;
  for (auto const& p : participants) {
    json const& entry = p.is_object() ? p : json::object();
    std::string const id = text(entry, "id");
    seen.insert(id);
    std::u16string const name = fromUtf8(text(entry, "name"));
    auto it = tiles.find(id);
    if (it == tiles.end()) {
      it = tiles.emplace(id, makeTile(id, name)).first;
      videoTiles.Items().Append(it->second.card);
    }
    MeetingTile& tile = it->second;
    tile.displayName = name;
    auto const space = name.find(u' ');
    tile.nameText.Text(space == std::u16string::npos ? name : name.substr(0, space));
    tile.avatar.DisplayName(name);
    setAvatar(tile.avatar, text(entry, "photoURL"));
    tile.camera = flag(entry, "camera");
    bool const connected = flag(entry, "connected", true);
    bool const failed = !connected && flag(entry, "failed");
    tile.statusDot.Foreground(brush(connected ? kConnected : failed ? kFailed : kNotConnected));
    if (failed != tile.failed) {
      tile.failed = failed;
      ui::ToolTipService::SetToolTip(tile.card, failed ? ui::box_value(u"Medya bağlantısı kurulamadı") : nullptr);
    }
    tile.cameraOffIcon.Visibility(shown(!tile.camera));
    if (!tile.camera) {
      tile.video.Source(nullptr);
      tile.avatar.Visibility(ui::Visibility::Visible);
    }
  }
  // 12. Departures.
  for (auto it = tiles.begin(); it != tiles.end();) {
    if (seen.count(it->first)) {
      ++it;
      continue;
    }
    uint32_t at = 0;
    if (videoTiles.Items().IndexOf(it->second.card, at)) videoTiles.Items().RemoveAt(at);
    if (it->first == "preview" && previewPicture) previewPicture(nullptr);
    it = tiles.erase(it);
  }
  // 13, 14.
  if (std::string title = text(state, "title"); !title.empty() && !desktopCall) roomTitle.Text(fromUtf8(title));
  findControl<ui::TextBlock>(root, u"EmptyDescription")
      .Text(nowJoined ? u"Katılımcının kamerası kapalı." : u"Gruptan görüşme başlatın veya bir davete katılın.");
  // 15.
  layoutTiles();
  // 16. The stage.
  std::string const owner = text(state, "screenOwner");
  hero.Stretch(ui::Stretch::Uniform);
  if (owner != screenOwner) {
    screenOwner = owner;
    hero.Source(nullptr);
    auto media = findControl<ui::Grid>(root, u"MediaArea");
    media.ColumnDefinitions().GetAt(0).Width(
        ui::GridLengthHelper::FromValueAndType(owner.empty() ? 0 : 1, ui::GridUnitType::Star));
    media.ColumnDefinitions().GetAt(1).Width(owner.empty() ? ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star)
                                                           : ui::GridLengthHelper::FromPixels(190));
    findControl<ui::Border>(root, u"ScreenStage").Visibility(shown(!owner.empty()));
    videoTiles.MaximumRowsOrColumns(owner.empty() ? 4 : 1);
    heroAvatar.Visibility(ui::Visibility::Collapsed);
    findControl<ui::FontIcon>(root, u"HeroMic").Visibility(ui::Visibility::Collapsed);
    page.applyPanelLayout();
  }
  // 17. Focus.
  if (!tiles.count(focusedPeer)) focusedPeer = tiles.empty() ? std::string() : tiles.begin()->first;
  auto emptyTitle = findControl<ui::TextBlock>(root, u"EmptyTitle");
  if (!focusedPeer.empty()) {
    focusTile(focusedPeer);
    emptyTitle.Text(owner.empty() ? u"Kamera kapalı" : u"Ekran paylaşımı hazırlanıyor…");
    if (!owner.empty()) {
      findControl<ui::TextBlock>(root, u"EmptyDescription").Text(u"Paylaşılan masaüstü burada görünecek.");
      heroName.Text(u"Paylaşılan ekran");
    }
  } else {
    hero.Source(nullptr);
    heroName.Text(u"Henüz görüşme yok");
    heroPlaceholder.Visibility(ui::Visibility::Visible);
    heroAvatar.DisplayName(u"Halvio");
    emptyTitle.Text(u"Birlikte çalışmaya hazır");
  }
}

void MeetingCall::attach(ui::Grid const& root, std::function<void()> openSettings) {
  hero = findControl<ui::Image>(root, u"Hero");
  heroName = findControl<ui::TextBlock>(root, u"HeroName");
  heroPlaceholder = findControl<ui::Border>(root, u"HeroPlaceholder");
  heroAvatar = findControl<ui::PersonPicture>(root, u"HeroAvatar");
  videoTiles = findControl<ui::GridView>(root, u"VideoTiles");
  roomTitle = findControl<ui::TextBlock>(root, u"RoomTitle");
  callState = findControl<ui::TextBlock>(root, u"CallState");
  memberCount = findControl<ui::TextBlock>(root, u"MemberCount");
  elapsed = findControl<ui::TextBlock>(root, u"Elapsed");
  micControl = findControl<ui::Button>(root, u"MicControl");
  cameraControl = findControl<ui::Button>(root, u"CameraControl");
  screenControl = findControl<ui::Button>(root, u"ScreenControl");
  leaveControl = findControl<ui::Button>(root, u"LeaveControl");

  auto self = this->self();
  micControl.Click([self, openSettings](auto&&, auto&&) {
    guarded([&] { self->joined ? self->page.sendControl({{"action", "mic"}}) : openSettings(); });
  });
  cameraControl.Click([self, openSettings](auto&&, auto&&) {
    guarded([&] { self->joined ? self->page.sendControl({{"action", "camera"}}) : openSettings(); });
  });
  screenControl.Click([self](auto&&, auto&&) { guarded([&] { self->page.sendControl({{"action", "screen"}}); }); });
  for (auto name : {u"MicDevices", u"CameraDevices", u"DeviceControl"})
    findControl<ui::Button>(root, name).Click([openSettings](auto&&, auto&&) { guarded([&] { openSettings(); }); });
  videoTiles.SizeChanged([self](auto&&, auto&&) { guarded([&] { self->layoutTiles(); }); });
  leaveControl.Click([self](auto&&, auto&&) { guarded([&] { self->page.sendControl({{"action", "leave"}}); }); });

  callButton = makeButton(u"", true);
  updateCallButton();
  callButton.Click([self](auto&&, auto&&) {
    guarded([&] {
      self->page.sendControl({{"action", self->inviteCode.empty() ? "start" : "join"}, {"desktop", self->desktopCall}});
    });
  });
  soundButton = makeButton(u"Sesi etkinleştir", true);
  soundButton.Visibility(ui::Visibility::Collapsed);
  soundButton.Click([self](auto&&, auto&&) { guarded([&] { self->page.sendControl({{"action", "sound"}}); }); });
  leaveControl.IsEnabled(false);
  screenControl.IsEnabled(false);
}

void MeetingCall::asked(std::string const& action) {
  if (action == "create" || action == "join") callActive = true;
}

void MeetingCall::answered(std::string const& action, json const& request, json const& result, bool ok) {
  if (action == "join" || action == "create") {
    callActive = ok;
    if (ok) {
      // A join reply is the room state, which names no room: the room is
      // then the one the page asked to join.
      std::string replied = result.is_object() ? text(result, "room") : std::string();
      room = replied.empty() ? text(request, "room") : replied;
      client = text(request, "client");
    }
  } else if (action == "leave") {
    callActive = false;
    inviteCode.clear();
    updateCallButton();
  }
}

void MeetingCall::offerLeave(bool waiting) {
  startWaiting = waiting;
  if (leaveControl) leaveControl.IsEnabled(joined || startWaiting);
}

void MeetingCall::updateCallButton() {
  if (!callButton) return;
  bool const pending = !inviteCode.empty();
  std::u16string const text = pending ? u"Katıl" : u"Görüşme başlat";
  callButton.Content(makeStack({fontIcon(u"\uE714", 18), makeText(text, 13, false, false)}, true));
  callButton.Width(pending ? 100 : 160);
  callButton.Height(44);
  callButton.Padding(ui::Thickness{8, 8, 8, 8});
  ui::ToolTipService::SetToolTip(callButton, ui::box_value(text));
  ui::AutomationProperties::SetName(callButton, text);
}

void MeetingCall::layoutTiles() {
  if (page.pageClosed() || !videoTiles) return;
  double const w = videoTiles.ActualWidth();
  if (w <= 0) return;
  // Four in a row, or one beside a shared screen; never under 100.
  double const size = screenOwner.empty() ? (w - 40) * 0.25 : w - 18;
  double const side = std::max(size, 100.0);
  // The avatar keeps the room around it that it has in a tile of the size
  // the tile is made at: a smaller tile makes it smaller.
  double const avatar = std::min(kTileAvatar, side - (kTileMade - kTileAvatar));
  for (auto& [id, tile] : tiles) {
    auto content = tile.card.Child().try_as<ui::FrameworkElement>();
    if (!content) continue;
    content.Width(side);
    content.Height(side);
    if (tile.avatar) {
      tile.avatar.Width(avatar);
      tile.avatar.Height(avatar);
      // It stands in the middle of the tile unless that brings it nearer
      // the name bar than its gap (the bar, 32 high with its icon, is taller
      // than the 29 left below a 70 avatar in the middle of a 128 tile);
      // then it is raised to end that gap above the bar. A bottom margin of
      // twice the rise keeps it centred in what is left.
      double const lowest = side - barHeight(tile) - kAvatarGap;
      double const rise = std::max(0.0, (side + avatar) / 2 - lowest);
      tile.avatar.Margin(ui::Thickness{0, 0, 0, 2 * rise});
    }
    // The name bar sets no width of its own: a name is cut only where it
    // would run under the camera-off icon or off the tile.
    if (tile.nameText) tile.nameText.MaxWidth(nameRoom(tile, side));
  }
}

void MeetingCall::stop() {
  if (decoder) decoder->stop();
  callActive = false;
}

void MeetingCall::release() {
  stop();
  tiles.clear();
  videoTiles = nullptr;
  hero = nullptr;
  heroAvatar = nullptr;
  heroPlaceholder = nullptr;
  heroName = nullptr;
  heroBitmap = nullptr;
  roomTitle = nullptr;
  memberCount = nullptr;
  callState = nullptr;
  elapsed = nullptr;
  callButton = nullptr;
  soundButton = nullptr;
  micControl = nullptr;
  cameraControl = nullptr;
  screenControl = nullptr;
  leaveControl = nullptr;
}

}  // namespace nativeui
