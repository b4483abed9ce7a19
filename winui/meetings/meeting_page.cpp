// The meetings page itself: its layout and handlers, the switch between the
// meetings, contacts and messenger pages, the status line, the call button,
// the collapsible panels and the tile sizes.
#include "common.h"
#include "meetings/meeting.h"
#include "notifications/entries.h"

namespace nativeui {
namespace {

ui::GridLength pixels(double v) { return ui::GridLengthHelper::FromPixels(v); }

}  // namespace

ui::FontIcon fontIcon(std::u16string_view glyph, double size) {
  ui::FontIcon icon;
  icon.FontFamily(u"Segoe Fluent Icons");
  icon.Glyph(glyph);
  icon.FontSize(size);
  return icon;
}

// Handlers built here hold a shared pointer to the page, so it lives as long as a control can
// still raise one of them, and each handler runs inside guarded. The order matters: the chat grid
// must exist before it is placed in ChatCard and before buildPanelControls puts the collapse
// button beside its heading, and showPage comes last, once every part it touches is attached.
void Meeting::buildLayout() {
  layout.load();
  ui::Grid const& root = layout.root;

  auto self = shared_from_this();
  contacts.attach(root);
  call.attach(root, [self] { self->settings(); });

  auto bell = findControl<ui::Button>(root, u"MeetingBell");
  if (auto icon = main->bellIcon(false)) bell.Content(icon);
  bell.Click([self, bell](auto&&, auto&&) { guarded([&] { self->main->showNotifications(bell); }); });
  // The header is the root's first child: the bell is taken out of it, if it sits there, so it can
  // join the button stack, and its column goes back to 0 inside that stack.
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

  // The header's buttons in this order: call, sound, messenger settings, bell, placed together in
  // the header's column 1.
  auto buttons = makeStack({call.callButton, call.soundButton, messengerSettings, bell}, true);
  buttons.Spacing(5);
  buttons.VerticalAlignment(ui::VerticalAlignment::Center);
  ui::Grid::SetColumn(buttons, 1);
  header.Children().Append(buttons);

  devices.buildLists();
  // The call part lives as long as this page, and with it this hook.
  call.previewPicture = [this](ui::ImageSource const& picture) { devices.showPreview(picture); };

  // A desktop call page has no directory: its card is hidden and the body's first column is
  // squeezed to zero width.
  if (desktopCall) {
    findControl<ui::Border>(root, u"DirectoryCard").Visibility(ui::Visibility::Collapsed);
    findControl<ui::Grid>(root, u"MeetingBody").ColumnDefinitions().GetAt(0).Width(pixels(0));
    call.roomTitle.Text(u"Kamera ve mikrofon");
  }
  chat.buildChat();
  findControl<ui::Border>(root, u"ChatCard").Child(chat.chatGrid);
  buildPanelControls();
  // The side cards and the call card's heading and toolbar follow the
  // window's width.
  findControl<ui::Grid>(root, u"MeetingBody").SizeChanged([self](auto&&, auto&&) {
    guarded([&] { self->applyPanelLayout(); });
  });
  findControl<ui::Grid>(root, u"MeetingToolbar").SizeChanged([self](auto&&, auto&&) {
    guarded([&] { self->layout.fitCallCard(); });
  });
  showPage("meetings");
}

void Meeting::buildPanelControls() {
  layout.buildPanelControls();
  chat.placeBesideHeading(layout.collapseChatButton);
}

// Does nothing before the layout is loaded. Any mode other than "messenger" or "contacts" counts
// as the meetings page, so "meetings" and an unknown mode alike show the call button while not
// joined.
void Meeting::showPage(std::string const& mode) {
  if (!layout.root) return;
  // The messenger settings of the page being left are removed on every switch, whatever the new
  // mode.
  contacts.removeMessengerSettings();
  layout.pageMode = mode;
  chat.showFor(mode);

  bool const messenger = mode == "messenger";
  bool const contactsPage = mode == "contacts";
  bool const meetings = !messenger && !contactsPage;
  contacts.placeGroupArea(contactsPage);
  layout.showMode(mode);
  // The call button shows only on the meetings page and only while not joined.
  if (call.callButton) call.callButton.Visibility(shown(meetings && !call.joined));

  main->navigate(messenger ? u"Messenger" : contactsPage ? u"Contacts" : u"Meetings");
  contacts.renderDirectory();
  applyPanelLayout();
  chat.pollChat();
}

void Meeting::sendChat(std::string const& kind, std::string const& value, std::string const& name) {
  chat.sendChat(kind, value, name);
}

// The unread dot is on when there are notifications or an update is available. The icon is rebuilt
// only when that answer differs from the cached layout.bellUnread, so calling this after every
// state change costs one comparison.
void Meeting::showBell() {
  if (!layout.root) return;
  bool const unread = bellDot({{"notifications", main->notifications()}}, {{"Available", main->updateAvailable()}});
  if (unread == layout.bellUnread) return;
  layout.bellUnread = unread;
  if (auto icon = main->bellIcon(unread)) findControl<ui::Button>(layout.root, u"MeetingBell").Content(icon);
}

// Whether a call is on is read before contacts and chat react, so both see the state of the
// account change itself. While in a call, the invitation and the hidden page stay as they are.
void Meeting::accountChanged(bool signedIn) {
  if (closed) return;
  bool const inCall = call.callActive || call.joined || bridge.startWaiting();
  contacts.accountChanged(signedIn);
  chat.accountChanged(inCall);
  showBell();
  if (inCall) return;
  // The invitation was the other account's.
  if (!call.inviteCode.empty()) {
    call.inviteCode.clear();
    call.updateCallButton();
  }
  // The hidden page knows the account it started with (its name, its
  // picture on the own tile): it goes, and the next action starts a page
  // that asks who is signed in then. With it go its preview and status.
  if (bridge.retire()) applyNativeState({{"joined", false}});
}

// The bell and the microphone level are updated only once the layout exists; the rest of the state
// is applied either way.
void Meeting::applyNativeState(nlohmann::json const& state) {
  if (closed) return;
  if (layout.root) {
    showBell();
    devices.showMicLevel(state);
  }
  // The room's chat ends with the call, even when the rest of the state
  // turns out malformed.
  bool const wasJoined = call.joined;
  // The call part reads the bridge's waiting flag while applying the state, so it is refreshed
  // first.
  call.startWaiting = bridge.startWaiting();
  try {
    call.applyNativeState(state);
  } catch (...) {
    if (wasJoined && !call.joined) chat.callEnded();
    throw;
  }
  if (wasJoined && !call.joined) chat.callEnded();
  // The title may have changed.
  layout.fitCallCard();
}

void Meeting::showFrame(nlohmann::json frame) { call.showFrame(std::move(frame)); }

// Video frames skip the design preview check and the exception handling below. In design preview,
// native-state messages are dropped entirely. Only std::exception is caught here; anything else
// still propagates.
void Meeting::pageMessage(std::string const& type, nlohmann::json message) {
  // A message of the wrong shape ends its own handling; what was applied
  // before the failing step stays.
  if (type == "video-frame") return showFrame(std::move(message));
  if (layout.designPreview && type == "native-state") return;
  try {
    if (type == "native-devices")
      applyDevices(message);
    else
      applyNativeState(message);
  } catch (std::exception const&) {
  }
}

void Meeting::callAsked(std::string const& action) { call.asked(action); }

void Meeting::callAnswered(std::string const& action, nlohmann::json const& request, nlohmann::json const& result,
                           std::string const& error) {
  // An empty error text marks the answer as a success.
  call.answered(action, request, result, error.empty());
}

std::string Meeting::inviteCode() const { return toUtf8(call.inviteCode); }

// The leave offer follows whether the bridge still waits for its page, then the failure text is
// shown.
void Meeting::engineFailed(std::u16string const& text) {
  call.offerLeave(bridge.startWaiting());
  openFailed(text);
}

// Each control command may start or end a wait on the page, so the leave offer is refreshed after
// sending.
void Meeting::sendControl(nlohmann::json command) {
  bridge.sendControl(std::move(command));
  call.offerLeave(bridge.startWaiting());
}

void Meeting::evaluateControl(nlohmann::json command) { bridge.evaluateControl(std::move(command)); }

void Meeting::request(std::string const& source, std::string const& message) { bridge.request(source, message); }

std::optional<browser::WebResourceResponse> Meeting::serveResource(std::string const& uri) {
  return bridge.serveResource(uri);
}

void Meeting::ackFrame(nlohmann::json const& sequence) { bridge.ackFrame(sequence); }

void Meeting::writeReport(char const* name, std::string const& text, bool ended) const {
  bridge.writeReport(name, text, ended);
}

void Meeting::settings() { devices.settings(); }

void Meeting::applyDevices(nlohmann::json const& message) { devices.applyDevices(message); }

void Meeting::loadContacts() { contacts.loadContacts(); }

void Meeting::openChat(std::string person, std::u16string name, std::string knownConversation) {
  chat.openChat(std::move(person), std::move(name), std::move(knownConversation));
}

void Meeting::nameRoom(std::u16string const& title) {
  if (call.roomTitle) call.roomTitle.Text(title);
}

void Meeting::setStatus(std::u16string const& text, bool alwaysShown) { layout.setStatus(text, alwaysShown); }

// When arrangePanels reports no change, the tiles are left alone. A non-empty screen owner tells
// it a screen is being shared. The tiles hide while the call panel is collapsed.
void Meeting::applyPanelLayout() {
  if (!layout.arrangePanels(!call.screenOwner.empty())) return;
  call.videoTiles.Visibility(shown(!layout.callCollapsed));
  call.layoutTiles();
}

void Meeting::addRestoreButton(std::u16string_view glyph, std::u16string_view tooltip, int panel) {
  layout.addRestoreButton(glyph, tooltip, panel);
}

// The page is only hidden, not closed: it stays listed and reuseMeeting can show it again. The
// main window's connection content takes its place.
void Meeting::onHomeClick() {
  if (closed) return;
  sendControl({{"action", "stop-preview"}});
  if (layout.root) layout.root.Visibility(ui::Visibility::Collapsed);
  if (auto mainRoot = main->mainRoot()) findControl<ui::FrameworkElement>(mainRoot, u"ConnectionContent").Visibility(ui::Visibility::Visible);
  main->navigate(u"Home");
}

// Desktop call pages never load contacts, and closed pages stop doing so.
void Meeting::onContactsTick() {
  if (closed || desktopCall) return;
  guarded([&] { contacts.loadContacts(); });
}

}  // namespace nativeui
