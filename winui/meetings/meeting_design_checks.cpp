// The design checks of a test run's sample account: a group member taken
// out in memory, the messenger with two synthetic messages, their menu,
// selection and settings page, eight participants around a shared screen,
// the three panels collapsed into the tray and back, and the signed-in
// avatar's column. Each step captures the main window's root or checks a
// condition; a failed condition throws its text, which the self-check's
// caller turns into the FAIL line. Nothing here reaches the back end.
#include <cmath>
#include <stdexcept>

#include "common.h"
#include "meetings/meeting.h"
#include "meetings/meeting_pause.h"
#include "messenger/directory.h"

namespace nativeui {
namespace {

using nlohmann::json;
using messenger::list;
using messenger::text;
using std::chrono::milliseconds;

bool isVisible(ui::UIElement const& element) { return element && element.Visibility() == ui::Visibility::Visible; }

template <class T>
T firstBelow(ui::DependencyObject const& node) {
  if (!node) return T{nullptr};
  if (auto found = node.try_as<T>()) return found;
  int32_t const count = ui::VisualTreeHelper::GetChildrenCount(node);
  for (int32_t i = 0; i < count; ++i)
    if (auto found = firstBelow<T>(ui::VisualTreeHelper::GetChild(node, i))) return found;
  return T{nullptr};
}

json messengerFixture(std::string const& firstName) {
  return json::array({
      {{"id", "1"}, {"kind", "text"}, {"value", "Merhaba! Seni burada görmek güzel."}, {"senderName", firstName}},
      {{"id", "2"}, {"mine", true}, {"kind", "sticker"}, {"value", "wave"}, {"senderName", "Siz"}},
  });
}

json participantsFixture() {
  json participants = json::array();
  for (int i = 0; i < 8; ++i)
    participants.push_back({{"id", std::to_string(i)},
                            {"name", i == 0 ? std::string("Siz") : "Katılımcı " + std::to_string(i)},
                            {"camera", false},
                            {"connected", true}});
  return {{"joined", true},
          {"room", "test"},
          {"client", "0"},
          {"screenOwner", "0"},
          {"status", "Ekran paylaşımı · Test verileri"},
          {"participants", std::move(participants)}};
}

}  // namespace

ui::IAsyncAction Meeting::runDesignChecks() {
  auto self = shared_from_this();
  MeetingOwner* owner = main;
  std::filesystem::path const folder = self->bridge.reportsFolder();
  auto const capture = [&](char const* name) {
    if (auto mainRoot = owner->mainRoot()) ui::RenderTargetBitmap::RenderToPng(mainRoot, (folder / name).u16string());
  };
  // Rows, bubbles and widths are read after a layout pass of their own: a
  // busy computer may not have run one yet when a pause ends.
  auto const settled = [&] {
    if (self->layout.root) self->layout.root.UpdateLayout();
  };
  auto const bubble = [&](int32_t index) -> ui::FrameworkElement {
    settled();
    auto row = self->chat.chatPanel ? self->chat.chatPanel.ContainerFromIndex(index).try_as<ui::ContentControl>() : nullptr;
    auto content = row ? row.Content() : nullptr;
    return content ? content.try_as<ui::FrameworkElement>() : nullptr;
  };
  auto const collapsed = [&](char16_t const* name) {
    return findControl<ui::UIElement>(self->layout.root, name).Visibility() == ui::Visibility::Collapsed;
  };
  auto const screenWidth = [&] {
    settled();
    return findControl<ui::FrameworkElement>(self->layout.root, u"ScreenStage").ActualWidth();
  };

  // 1. A member leaves the sample group "design"; the change is applied to
  // the directory in memory, as the service would save it, and every
  // contact stays.
  self->showPage("contacts");
  json const kept = self->contacts.directory;
  std::string leaving;
  for (auto const& group : list(self->contacts.directory, "groups"))
    if (text(group, "id") == "design" && !list(group, "members").empty()) {
      auto const& last = list(group, "members").back();
      if (last.is_string()) leaving = last.get<std::string>();
    }
  self->contacts.dragFixture = true;
  self->contacts.removeGroupMember("design", leaving);
  json const& groups = list(self->contacts.directory, "groups");
  bool const retained = !leaving.empty() && !groups.empty() && list(groups.front(), "members").size() == 2 &&
                        list(self->contacts.directory, "contacts").size() == 3;
  // The sample account comes back whatever the outcome.
  self->contacts.directory = kept;
  self->contacts.dragFixture = false;
  self->contacts.renderDirectory();
  if (!retained) throw std::runtime_error("Group removal did not retain saved contact");
  co_await MeetingPause{owner, milliseconds(300)};
  if (self->closed) co_return;
  capture("cpp-contacts-preview.png");

  // 2. The messenger with a conversation of two messages.
  std::string const partner = text(list(self->contacts.directory, "contacts").front(), "name");
  self->showPage("messenger");
  self->chat.chatPersonName = fromUtf8(partner);
  if (self->chat.chatTitle) self->chat.chatTitle.Text(self->chat.chatPersonName + u" · İki kişilik sohbet");
  self->chat.renderChat(messengerFixture(partner.substr(0, partner.find(' '))));
  co_await MeetingPause{owner, milliseconds(300)};
  if (self->closed) co_return;
  capture("cpp-messenger-preview.png");

  // 3. Incoming on the left, outgoing on the right.
  auto first = bubble(0);
  auto second = bubble(1);
  if (!first || !second || first.HorizontalAlignment() != ui::HorizontalAlignment::Left ||
      second.HorizontalAlignment() != ui::HorizontalAlignment::Right)
    throw std::runtime_error("Message direction invalid");

  // 4. The message's menu: delete and share.
  auto menu = first.ContextFlyout().try_as<ui::MenuFlyout>();
  if (!menu || menu.Items().Size() != 2) throw std::runtime_error("Message context menu missing");

  // 5. Selection mode with the outgoing message picked.
  self->chat.selectionMode = true;
  self->chat.selectedMessages.insert("2");
  self->chat.redrawChat();
  auto const picked = firstBelow<ui::CheckBox>(bubble(1));
  auto const ticked = picked ? picked.IsChecked() : std::optional<bool>();
  if (!isVisible(self->chat.selectionBar) || !ticked.value_or(false)) throw std::runtime_error("Message selection invalid");
  self->chat.clearChatSelection();
  self->contacts.showMessengerSettings();
  co_await MeetingPause{owner, milliseconds(300)};
  if (self->closed) co_return;
  capture("cpp-messenger-settings-preview.png");

  // 6. The messenger settings page over the window.
  settled();
  auto const settingsPage = self->contacts.messengerSettingsPage.try_as<ui::FrameworkElement>();
  if (!settingsPage || settingsPage.ActualHeight() < 300) throw std::runtime_error("Messenger settings not displayed");
  self->bridge.writeReport("cpp-messenger-management-smoke.txt",
                    "PASS: Incoming left, outgoing right, context menu, multi-select and settings page\n"
                    "LIMIT: Isolated synthetic messages, no live messages sent or deleted");

  // 7. Eight participants beside a shared screen.
  self->showPage("meetings");
  self->applyNativeState(participantsFixture());
  co_await MeetingPause{owner, milliseconds(300)};
  if (self->closed) co_return;
  capture("cpp-screen-layout-preview.png");
  {
    // Eight tiles, and each one drawn is square (the list draws only those
    // in view).
    int drawn = 0;
    for (auto const& [id, tile] : self->call.tiles) {
      if (!tile.card || tile.card.ActualWidth() <= 0) continue;
      ++drawn;
      if (std::abs(tile.card.ActualWidth() - tile.card.ActualHeight()) > 1.5)
        throw std::runtime_error("Participant tile is not square");
    }
    if (self->call.tiles.size() != 8 || !self->call.videoTiles || self->call.videoTiles.Items().Size() != 8 || drawn == 0)
      throw std::runtime_error("Eight participant tiles not shown");
  }
  double const sharedWidth = screenWidth();

  // 8. All three panels in the tray: the shared screen takes their room.
  self->layout.directoryCollapsed = self->layout.chatCollapsed = self->layout.callCollapsed = true;
  self->applyPanelLayout();
  co_await MeetingPause{owner, milliseconds(300)};
  if (self->closed) co_return;
  if (self->layout.panelTray.Children().Size() != 3 || !collapsed(u"DirectoryCard") || !collapsed(u"ChatCard") ||
      !collapsed(u"VideoTiles") || !(screenWidth() > sharedWidth + 500))
    throw std::runtime_error("Minimized panels did not expand shared screen");
  capture("cpp-panels-minimized-preview.png");

  // 9. The collapsed panels belong to the meetings page alone.
  self->showPage("contacts");
  if (collapsed(u"DirectoryCard")) throw std::runtime_error("Contacts remained minimized after navigation");
  self->showPage("messenger");
  if (collapsed(u"DirectoryCard")) throw std::runtime_error("Messenger contacts remained minimized");
  self->showPage("meetings");
  if (!collapsed(u"DirectoryCard") || self->layout.panelTray.Children().Size() != 3)
    throw std::runtime_error("Meeting panel preferences were lost after navigation");

  // 10. Restored.
  self->layout.directoryCollapsed = self->layout.chatCollapsed = self->layout.callCollapsed = false;
  self->applyPanelLayout();
  co_await MeetingPause{owner, milliseconds(300)};
  if (self->closed) co_return;
  if (self->layout.panelTray.Children().Size() != 0 || collapsed(u"VideoTiles"))
    throw std::runtime_error("Panel restoration failed");

  // 11. The signed-in avatar fits the footer's first column.
  auto const mainRoot = owner->mainRoot();
  auto const footer = findControl<ui::Grid>(mainRoot, u"AccountFooterGrid");
  auto const avatar = findControl<ui::PersonPicture>(mainRoot, u"SignedInAvatar");
  if (footer.ColumnDefinitions().Size() == 0 || footer.ColumnDefinitions().GetAt(0).Width().Value < avatar.Width())
    throw std::runtime_error("Profile avatar column crops its image");
  self->bridge.writeReport("cpp-panels-smoke.txt",
                    "PASS: Three panels collapse into a shared icon tray, shared screen expands, panels restore\n"
                    "PASS: Group removal retains saved contacts using existing saveGroup action\n"
                    "PASS: Profile avatar fits its allocated column\n"
                    "LIMIT: Group removal uses isolated native fixture; production account was not modified");
  self->bridge.writeReport("cpp-social-smoke.txt",
                    "PASS: Separate contacts and Messenger pages rendered; sticker/text bubbles rendered; eight square "
                    "participants and screen sidebar rendered\n"
                    "LIMIT: Synthetic fixtures; no production account or live desktop capture used");
}

}  // namespace nativeui
