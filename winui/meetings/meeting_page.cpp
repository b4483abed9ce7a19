// The meetings page itself: its layout and handlers, the switch between the
// meetings, contacts and messenger pages, the status line, the call button,
// the collapsible panels and the tile sizes.
#include "common.h"
#include "meetings/meeting.h"
#include "meetings/meeting_layout_markup.h"
#include "notifications/entries.h"

namespace nativeui {
namespace {

ui::GridLength pixels(double v) { return ui::GridLengthHelper::FromPixels(v); }
ui::GridLength stars(double v) { return ui::GridLengthHelper::FromValueAndType(v, ui::GridUnitType::Star); }

template <class T>
T optionalControl(ui::FrameworkElement const& root, char16_t const* name) {
  auto found = root.FindName(name);
  return found ? found.try_as<T>() : T{nullptr};
}

}  // namespace

ui::FontIcon fontIcon(std::u16string_view glyph, double size) {
  ui::FontIcon icon;
  icon.FontFamily(u"Segoe Fluent Icons");
  icon.Glyph(glyph);
  icon.FontSize(size);
  return icon;
}

ui::Button panelIconButton(std::u16string_view glyph, std::u16string_view label) {
  ui::Button button = makeButton(u"", false);
  button.HorizontalContentAlignment(ui::HorizontalAlignment::Center);
  button.VerticalContentAlignment(ui::VerticalAlignment::Center);
  if (glyph == u"\uE921") {
    ui::Border bar;
    bar.Width(18);
    bar.Height(3);
    bar.CornerRadius(ui::CornerRadius{1.5, 1.5, 1.5, 1.5});
    bar.Background(ui::SolidColorBrush(argb(0xFFEEF2FC)));
    bar.HorizontalAlignment(ui::HorizontalAlignment::Center);
    bar.VerticalAlignment(ui::VerticalAlignment::Center);
    button.Content(bar);
  } else {
    auto icon = fontIcon(glyph, 18);
    icon.Width(20);
    icon.Height(20);
    icon.HorizontalAlignment(ui::HorizontalAlignment::Center);
    icon.VerticalAlignment(ui::VerticalAlignment::Center);
    button.Content(icon);
  }
  button.Width(36);
  button.Height(36);
  button.MinWidth(0);
  button.MinHeight(0);
  button.Padding(ui::Thickness{0, 0, 0, 0});
  ui::ToolTipService::SetToolTip(button, ui::box_value(ui::hstring(label)));
  ui::AutomationProperties::SetName(button, label);
  return button;
}

void Meeting::buildLayout() {
  root = ui::XamlReader::Load(kMeetingLayout).as<ui::Grid>();
  ui::Grid::SetColumn(root, 1);
  meetingStatus = findControl<ui::TextBlock>(root, u"MeetingStatus");

  auto self = shared_from_this();
  contacts.attach(root);
  call.attach(root, [self] { self->settings(); });

  auto bell = findControl<ui::Button>(root, u"MeetingBell");
  if (auto icon = main->bellIcon(false)) bell.Content(icon);
  bell.Click([self, bell](auto&&, auto&&) { guarded([&] { self->main->showNotifications(bell); }); });
  auto header = root.Children().GetAt(0).as<ui::Grid>();
  uint32_t at = 0;
  if (header.Children().IndexOf(bell, at)) header.Children().RemoveAt(at);
  ui::Grid::SetColumn(bell, 0);

  ui::Button messengerSettings = makeButton(u"", false);
  messengerSettings.Content(fontIcon(u"\uE713", 20));
  messengerSettings.Width(42);
  messengerSettings.Height(42);
  messengerSettings.Padding(ui::Thickness{0, 0, 0, 0});
  ui::ToolTipService::SetToolTip(messengerSettings, ui::box_value(u"Messenger ayarları"));
  ui::AutomationProperties::SetName(messengerSettings, u"Messenger ayarları");
  messengerSettings.Click([self](auto&&, auto&&) { guarded([&] { self->contacts.showMessengerSettings(); }); });

  auto buttons = makeStack({call.callButton, call.soundButton, messengerSettings, bell}, true);
  buttons.Spacing(5);
  buttons.VerticalAlignment(ui::VerticalAlignment::Center);
  ui::Grid::SetColumn(buttons, 1);
  header.Children().Append(buttons);

  devices.buildLists();

  if (desktopCall) {
    findControl<ui::Border>(root, u"DirectoryCard").Visibility(ui::Visibility::Collapsed);
    findControl<ui::Grid>(root, u"MeetingBody").ColumnDefinitions().GetAt(0).Width(pixels(0));
    call.roomTitle.Text(u"Kamera ve mikrofon");
  }
  chat.buildChat();
  findControl<ui::Border>(root, u"ChatCard").Child(chat.chatGrid);
  buildPanelControls();
  showPage("meetings");
}

void Meeting::buildPanelControls() {
  auto self = shared_from_this();
  panelTray = ui::StackPanel();
  panelTray.Orientation(ui::Orientation::Horizontal);
  panelTray.Spacing(8);
  panelTray.HorizontalAlignment(ui::HorizontalAlignment::Right);
  panelTray.VerticalAlignment(ui::VerticalAlignment::Center);
  auto header = root.Children().GetAt(0).as<ui::Grid>();
  auto buttons = header.Children().GetAt(header.Children().Size() - 1).as<ui::StackPanel>();
  buttons.Children().InsertAt(0, panelTray);

  collapseDirectoryButton = panelIconButton(u"\uE921", u"Kişiler panelini küçült");
  ui::Grid::SetColumn(collapseDirectoryButton, 1);
  findControl<ui::Grid>(root, u"DirectoryHeader").Children().Append(collapseDirectoryButton);
  collapseDirectoryButton.Click([self](auto&&, auto&&) {
    self->directoryCollapsed = true;
    guarded([&] { self->applyPanelLayout(); });
  });

  collapseChatButton = panelIconButton(u"\uE921", u"Sohbet panelini küçült");
  chat.placeBesideHeading(collapseChatButton);
  collapseChatButton.Click([self](auto&&, auto&&) {
    self->chatCollapsed = true;
    guarded([&] { self->applyPanelLayout(); });
  });

  collapseCallButton = panelIconButton(u"\uE921", u"Kamera panelini küçült");
  findControl<ui::StackPanel>(root, u"MeetingParticipantsHeader").Children().Append(collapseCallButton);
  collapseCallButton.Click([self](auto&&, auto&&) {
    self->callCollapsed = true;
    guarded([&] { self->applyPanelLayout(); });
  });
}

void Meeting::showPage(std::string const& mode) {
  if (!root) return;
  contacts.removeMessengerSettings();
  pageMode = mode;
  chat.showFor(mode);

  bool const messenger = mode == "messenger";
  bool const contactsPage = mode == "contacts";
  bool const meetings = !messenger && !contactsPage;
  contacts.placeGroupArea(contactsPage);

  findControl<ui::TextBlock>(root, u"PageTitle").Text(messenger ? u"Messenger" : contactsPage ? u"Kişiler" : u"Toplantılar");
  findControl<ui::TextBlock>(root, u"PageSubtitle")
      .Text(messenger  ? u"Bir merhaba ile başlayan sohbetler."
            : contactsPage ? u"Kişilerinizi ve gruplarınızı düzenleyin."
                       : u"Ekibinizle aynı yerde.");
  findControl<ui::Border>(root, u"CallCard").Visibility(shown(meetings));
  findControl<ui::Border>(root, u"ChatCard").Visibility(shown(!contactsPage));
  findControl<ui::Button>(root, u"AddPerson").Visibility(shown(!meetings));
  findControl<ui::Button>(root, u"AddGroup").Visibility(shown(contactsPage));
  findControl<ui::StackPanel>(root, u"GroupArea").Visibility(shown(!messenger));
  findControl<ui::StackPanel>(root, u"DirectoryHint").Visibility(shown(contactsPage));
  if (auto video = optionalControl<ui::Button>(root, u"MessengerVideo")) video.Visibility(shown(messenger));
  if (call.callButton) call.callButton.Visibility(shown(meetings && !call.joined));

  auto columns = findControl<ui::Grid>(root, u"MeetingBody").ColumnDefinitions();
  columns.GetAt(0).Width(contactsPage ? stars(1) : pixels(340));
  columns.GetAt(1).Width(messenger ? stars(0) : stars(1));
  columns.GetAt(2).Width(messenger ? stars(1) : contactsPage ? pixels(0) : pixels(300));

  main->navigate(messenger ? u"Messenger" : contactsPage ? u"Contacts" : u"Meetings");
  contacts.renderDirectory();
  applyPanelLayout();
  chat.pollChat();
}

void Meeting::sendChat(std::string const& kind, std::string const& value, std::string const& name) {
  chat.sendChat(kind, value, name);
}

void Meeting::applyNativeState(nlohmann::json const& state) {
  if (closed) return;
  if (root) {
    bool const unread = bellDot({{"notifications", main->notifications()}}, {{"Available", main->updateAvailable()}});
    if (unread != bellUnread) {
      bellUnread = unread;
      if (auto icon = main->bellIcon(unread)) findControl<ui::Button>(root, u"MeetingBell").Content(icon);
    }
    devices.showMicLevel(state);
  }
  // The room's chat ends with the call, even when the rest of the state
  // turns out malformed.
  bool const wasJoined = call.joined;
  try {
    call.applyNativeState(state);
  } catch (...) {
    if (wasJoined && !call.joined) chat.callEnded();
    throw;
  }
  if (wasJoined && !call.joined) chat.callEnded();
}

void Meeting::showFrame(nlohmann::json frame) { call.showFrame(std::move(frame)); }

void Meeting::settings() { devices.settings(); }

void Meeting::applyDevices(nlohmann::json const& message) { devices.applyDevices(message); }

void Meeting::loadContacts() { contacts.loadContacts(); }

void Meeting::openChat(std::string person, std::u16string name, std::string knownConversation) {
  chat.openChat(std::move(person), std::move(name), std::move(knownConversation));
}

void Meeting::nameRoom(std::u16string const& title) {
  if (call.roomTitle) call.roomTitle.Text(title);
}

void Meeting::setStatus(std::u16string const& text, bool alwaysShown) {
  if (closed) return;
  statusText = text;
  statusShown = alwaysShown;
  for (std::u16string_view word : {u"başarısız", u"hata", u"sorun", u"açılamadı", u"önce", u"Önce"})
    if (text.find(word) != std::u16string::npos) statusShown = true;
  if (!meetingStatus) return;
  meetingStatus.Text(text);
  meetingStatus.Visibility(shown(statusShown));
}

void Meeting::applyPanelLayout() {
  if (!panelTray || !root) return;
  bool const meetings = pageMode == "meetings";
  for (auto* button : {&collapseDirectoryButton, &collapseChatButton, &collapseCallButton})
    button->Visibility(shown(meetings));
  if (callCollapsed) collapseCallButton.Visibility(ui::Visibility::Collapsed);
  panelTray.Children().Clear();
  panelTray.Visibility(ui::Visibility::Collapsed);
  auto directoryCard = findControl<ui::Border>(root, u"DirectoryCard");
  if (!meetings) {
    directoryCard.Visibility(ui::Visibility::Visible);
    return;
  }
  auto body = findControl<ui::Grid>(root, u"MeetingBody");
  auto media = findControl<ui::Grid>(root, u"MediaArea");
  bool const hideDirectory = directoryCollapsed || desktopCall;
  directoryCard.Visibility(shown(!hideDirectory));
  body.ColumnDefinitions().GetAt(0).Width(pixels(hideDirectory ? 0 : 340));
  findControl<ui::Border>(root, u"ChatCard").Visibility(shown(!chatCollapsed));
  body.ColumnDefinitions().GetAt(2).Width(pixels(chatCollapsed ? 0 : 300));
  body.ColumnSpacing(hideDirectory && chatCollapsed ? 0 : 14);
  call.videoTiles.Visibility(shown(!callCollapsed));
  media.ColumnDefinitions().GetAt(0).Width(stars(call.screenOwner.empty() ? 0 : 1));
  media.ColumnDefinitions().GetAt(1).Width(callCollapsed ? pixels(0)
                                           : !call.screenOwner.empty() ? pixels(190)
                                                                        : stars(1));
  media.ColumnSpacing(callCollapsed ? 0 : 10);
  if (directoryCollapsed && !desktopCall) addRestoreButton(u"\uE77B", u"Kişiler panelini büyüt", 0);
  if (chatCollapsed) addRestoreButton(u"\uE8F2", u"Sohbet panelini büyüt", 1);
  if (callCollapsed) addRestoreButton(u"\uE714", u"Kamera panelini büyüt", 2);
  if (panelTray.Children().Size() > 0) panelTray.Visibility(ui::Visibility::Visible);
  call.layoutTiles();
}

void Meeting::addRestoreButton(std::u16string_view glyph, std::u16string_view tooltip, int panel) {
  auto button = panelIconButton(glyph, tooltip);
  button.Width(44);
  button.Height(44);
  auto self = shared_from_this();
  button.Click([self, panel](auto&&, auto&&) {
    if (panel == 1)
      self->chatCollapsed = false;
    else if (panel == 2)
      self->callCollapsed = false;
    else
      self->directoryCollapsed = false;
    guarded([&] { self->applyPanelLayout(); });
  });
  panelTray.Children().Append(button);
}

void Meeting::onHomeClick() {
  if (closed) return;
  sendControl({{"action", "stop-preview"}});
  if (root) root.Visibility(ui::Visibility::Collapsed);
  if (auto mainRoot = main->mainRoot()) findControl<ui::FrameworkElement>(mainRoot, u"ConnectionContent").Visibility(ui::Visibility::Visible);
  main->navigate(u"Home");
}

void Meeting::onContactsTick() {
  if (closed || desktopCall) return;
  guarded([&] { contacts.loadContacts(); });
}

}  // namespace nativeui
