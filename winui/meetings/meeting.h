#pragma once
// nativeui::Meeting: the controller behind the meetings page. It hosts the
// hidden meeting page in the meeting browser, answers the page's calls
// (two locally, the rest through the core library), keeps the call state
// the page reports and sends the program's commands to the page.
//
// Everything runs on the UI thread; calls of the page run as background
// jobs that touch no member and hand their outcome back through the owner's
// queue. Every handler, completion and hop checks `closed` first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/meeting_browser.h"
#include "meetings/frame_decoder.h"
#include "meetings/meeting_owner.h"
#include "ui/ui.h"

namespace nativeui {

// The page's private origin; no real server answers it.
inline constexpr char const* meetingOrigin = "https://halvio-meeting.local/";

// The calls the page may make, in this order.
bool meetingActionAllowed(std::string const& action);

// Whether camera and microphone stay granted: inside the window a command
// opened, or while the page still holds a live local device (taking the
// permission away would end it).
bool meetingMediaAllowed(std::int64_t now, std::int64_t deadline, bool localMediaLive);

// Whether a "native-state" message shows a live local microphone, camera
// or device preview.
bool nativeStateHasLocalMedia(nlohmann::json const& state);

// One participant's tile in the call area.
struct MeetingTile {
  std::u16string displayName;
  bool camera = false;
  ui::TextBlock statusDot{nullptr};
  ui::Grid cameraOffIcon{nullptr};
  ui::Image video{nullptr};
  ui::PersonPicture avatar{nullptr};
  ui::TextBlock nameText{nullptr};
  ui::Border card{nullptr};
  bool frameBusy = false;
  // The picture the frames are drawn into and the buffer a worker decodes
  // the next frame into; both are kept from frame to frame.
  ui::WriteableBitmap bitmap{nullptr};
  std::shared_ptr<FramePixels> pixels = std::make_shared<FramePixels>();
};

// The glyph of the system icon font at that size.
ui::FontIcon fontIcon(std::u16string_view glyph, double size);
// A square 36 × 36 panel button: the minimise bar for U+E921, else the glyph.
ui::Button panelIconButton(std::u16string_view glyph, std::u16string_view label);

class Meeting : public std::enable_shared_from_this<Meeting> {
 public:
  Meeting(MeetingOwner* main, std::u16string room, bool desktopCall, bool autoJoin);

  // Starts the browser and loads the page; returns at once.
  void open();
  // The page's web message: the calling document's origin and the JSON.
  void request(std::string const& source, std::string const& message);
  // A request of the page to the origin; nothing = no response.
  std::optional<browser::WebResourceResponse> serveResource(std::string const& uri);
  // True cancels the navigation.
  bool onNavigationStarting(std::string const& uri) const;
  void onNavigationCompleted();
  void onWindowClosed();
  // The browser went away by itself.
  void onBrowserStopped();
  // Takes camera and microphone away once their window has passed and no
  // local device is live; called by the permission timer.
  void checkPermissionWindow();

  void sendControl(nlohmann::json command);
  void evaluateControl(nlohmann::json command);
  // Shows a status text; only failures show unless alwaysShown.
  void setStatus(std::u16string const& text, bool alwaysShown = false);
  void updateCallButton();
  void settings();
  void applyNativeState(nlohmann::json const& state);
  void applyDevices(nlohmann::json const& devices);
  void showFrame(nlohmann::json frame);
  void ackFrame(nlohmann::json const& sequence);

  // The native page.
  void buildLayout();
  void buildPanelControls();
  void buildChat();
  void showPage(std::string const& mode);
  void applyPanelLayout();
  void addRestoreButton(std::u16string_view glyph, std::u16string_view tooltip, int panel);
  void layoutTiles();
  MeetingTile makeTile(std::string const& id, std::u16string const& name);
  void focusTile(std::string const& peer);
  void saveDevicePreferences();
  void onVolumeChanged(double value);
  void onQualityChanged(double value, ui::TextBlock const& label);
  void onFrameIntervalChanged(double value, ui::TextBlock const& label);
  void onHomeClick();
  void onContactsTick();
  // The contact directory, its people and groups, their changes and the
  // messenger settings (winui/messenger/).
  void loadContacts();
  bool showContactsState();
  void renderDirectory();
  // Shows the drawn rows that match the search box; draws the card first
  // when nothing was drawn for this page.
  void filterPeople();
  void showMatchingRows();
  void placeGroupArea(bool separate);
  ui::ListView makePeople(nlohmann::json const& people, bool inGroup, std::string const& groupId);
  void wireContactDrag(ui::ListView const& list);
  void action(nlohmann::json request, bool reload);
  void removeGroupMember(std::string groupId, std::string personId);
  ui::fire_and_forget addContactDialog();
  ui::fire_and_forget createGroupDialog();
  void showMessengerSettings();
  void pollChat();
  // The chat (winui/messenger/chat_*.cpp).
  bool canChat() const;
  nlohmann::json chatRequest(std::string const& kind) const;
  // Opens the person's one-to-one conversation; a conversation already known
  // from the directory is polled at once instead of asked for.
  void openChat(std::string person, std::u16string name, std::string knownConversation = {});
  // Empties the chat card and its selection for another conversation or page.
  void resetChatView();
  void renderChat(nlohmann::json messages);
  void redrawChat();
  void clearChatSelection();
  // The bubble of the drawn message at that index (built as it comes into view).
  ui::UIElement chatCard(std::size_t index);
  ui::fire_and_forget saveChatFile(nlohmann::json message);
  // The save once the folder is known.
  void saveChatFileTo(nlohmann::json const& message, std::filesystem::path const& folder);
  void sendChat(std::string const& kind, std::string const& value, std::string const& name);
  ui::fire_and_forget attachChatFile();
  // The attach once the file is chosen.
  void attachChatFileFrom(std::filesystem::path const& path);
  void startVideoCall();
  ui::fire_and_forget deleteSelectedMessages();
  void mutateChat(nlohmann::json request);
  ui::fire_and_forget forwardMessage(nlohmann::json message);
  // The self-check of a test run, after the page was navigated.
  void selfCheck();
  // A test run's sample account, call and header; throws the failed check's
  // text. Outside a test run it changes nothing.
  void loadDesignPreview();

  // Members, in declaration order.
  ui::ContentDialog settingsDialog{nullptr};
  ui::TextBlock settingsStatus{nullptr};
  bool settingsOpen = false;
  MeetingOwner* main;
  // Worker threads (the browser's start and pipe, the frame decoder, the
  // bridge's jobs) post through this, never through `main`, which may be
  // gone before they finish.
  std::function<bool(std::function<void()>)> postToUi;
  ui::Window window{nullptr};
  ui::Grid root{nullptr};
  // The hidden browser with its page (the embedded control and its
  // environment in one).
  std::shared_ptr<browser::MeetingBrowser> webView;
  bool designPreview = false;
  bool bellUnread = false;
  bool closed = false;
  bool callActive = false;
  bool const desktopCall;
  bool pageReady = false;
  bool applyingDevices = false;
  bool savedDevicesApplied = false;
  bool const autoJoin;
  nlohmann::json devicePreferences = nlohmann::json::object();
  nlohmann::json directory = nlohmann::json::object();
  ui::ProgressBar micMeter{nullptr};
  std::int64_t permissionDeadline = 0;
  std::string room;
  std::string client;
  std::string focusedPeer;
  std::string screenOwner;
  std::u16string inviteCode;
  ui::StackPanel groupsPanel{nullptr};
  ui::ListView peopleList{nullptr};
  ui::TextBlock meetingStatus{nullptr};
  ui::Button callButton{nullptr};
  ui::Button soundButton{nullptr};
  ui::GridView videoTiles{nullptr};
  ui::Image hero{nullptr};
  ui::TextBlock heroName{nullptr};
  ui::ComboBox cameraList{nullptr};
  ui::ComboBox microphoneList{nullptr};
  ui::DispatcherQueueTimer contactsTimer{nullptr};
  std::map<std::string, MeetingTile> tiles;
  bool dragFixture = false;
  std::int32_t fixtureMoves = 0;
  nlohmann::json fixtureDirectory = nlohmann::json::object();
  std::string pageMode = "meetings";
  std::string chatConversation;
  std::string chatPerson;
  // The list last drawn; null when the next poll must draw whatever comes.
  nlohmann::json renderedChat;
  std::u16string chatPersonName;
  nlohmann::json chatMessages = nlohmann::json::array();
  std::set<std::string> selectedMessages;
  bool selectionMode = false;
  ui::StackPanel selectionBar{nullptr};
  ui::UIElement messengerSettingsPage{nullptr};
  ui::Grid chatGrid{nullptr};
  // The virtualised list of bubbles: it scrolls itself, and only the
  // bubbles in view are built.
  ui::ListView chatPanel{nullptr};
  ui::TextBox messageBox{nullptr};
  ui::TextBlock chatStatus{nullptr};
  // The chat card's heading: the person of the conversation or the page's
  // chat. It is chatStatus's line, which progress and error texts of the
  // chat take over in turn, so the card keeps a single header line.
  ui::TextBlock chatTitle{nullptr};
  ui::DispatcherQueueTimer chatTimer{nullptr};
  bool chatPollInFlight = false;
  bool chatSendInFlight = false;
  // Where each drawn row's message lies in chatMessages.
  std::vector<nlohmann::json const*> chatRows;
  bool groupAreaSeparate = false;
  ui::TextBox contactSearch{nullptr};
  ui::TextBlock roomTitle{nullptr};
  ui::TextBlock memberCount{nullptr};
  ui::TextBlock callState{nullptr};
  ui::TextBlock elapsed{nullptr};
  ui::Border heroPlaceholder{nullptr};
  ui::PersonPicture heroAvatar{nullptr};
  ui::Button micControl{nullptr};
  ui::Button cameraControl{nullptr};
  ui::Button screenControl{nullptr};
  ui::Button leaveControl{nullptr};
  std::map<std::string, bool> groupExpanded;
  bool joined = false;
  std::int64_t callStart = 0;
  bool directoryCollapsed = false;
  bool chatCollapsed = false;
  bool callCollapsed = false;
  ui::StackPanel panelTray{nullptr};
  ui::Button collapseDirectoryButton{nullptr};
  ui::Button collapseChatButton{nullptr};
  ui::Button collapseCallButton{nullptr};
  bool contactsLoaded = false;
  bool contactsLoading = false;
  std::u16string contactsError;

  // The browser stand-in's own state.
  // The page's browser died; the next command starts a new one and is sent
  // once its page has loaded.
  bool engineStopped = false;
  bool engineStarting = false;
  nlohmann::json pendingControl;
  // What the status line holds and whether it shows (until the layout
  // gives it a control of its own).
  std::u16string statusText;
  bool statusShown = false;
  // Camera and microphone are granted in the browser right now.
  bool mediaGranted = false;
  // The last "native-state" showed a live local device.
  bool localMediaLive = false;
  // Sees every typed message of the page before it is handled (tests).
  std::function<void(nlohmann::json const&)> pageObserver;
  // The shared screen's picture and decode flag (the page keeps one frame
  // in flight; a second one meanwhile is dropped and acknowledged).
  ui::WriteableBitmap heroBitmap{nullptr};
  std::shared_ptr<FramePixels> heroPixels = std::make_shared<FramePixels>();
  bool heroBusy = false;
  // Decodes frames off the UI thread, one at a time, in arrival order.
  std::shared_ptr<FrameDecoder> decoder;
  // Frames taken in and acknowledged, for the self-check and tests.
  std::uint64_t framesShown = 0;
  std::uint64_t framesAcked = 0;
  // The Home button's handler, removed when the page closes.
  ui::event_token homeToken{};
  ui::event_token closedToken{};

 private:
  ui::fire_and_forget runSettings();
  void openPage();
  void startEngine();
  void openFailed(std::u16string const& text);
  ui::fire_and_forget runSelfCheck();
  // The checks of the design preview's sample account, after its capture;
  // throws the failed check's text.
  ui::IAsyncAction runDesignChecks();
  // A report of the self-check: the lines, each ended by a line feed unless
  // ended is false.
  void writeReport(char const* name, std::string const& text, bool ended = true) const;
  // The owner's report folder, beside the program when it names none.
  std::filesystem::path reportsFolder() const;
  void complete(nlohmann::json const& message, nlohmann::json const& request, std::string const& action,
                nlohmann::json const& result, std::string const& error);
  void writeDiagnostics(nlohmann::json message) const;
  void grantMedia(bool granted);
  void schedulePermissionCheck();
  void postToPage(nlohmann::json const& message);
  // The people rows last drawn, for the directory and page they were drawn
  // for: a search keystroke only chooses among them.
  nlohmann::json drawnDirectory;
  std::string drawnPage;
  nlohmann::json drawnPeople = nlohmann::json::array();
  std::vector<ui::ListViewItem> drawnRows;
  // The messenger's own steps.
  void onContactsLoaded(nlohmann::json reply, std::string const& error);
  void onActionDone(std::string const& error, bool reload);
  void applyFixtureAction(nlohmann::json const& request);
  void addGroupView(nlohmann::json const& group, nlohmann::json const& people);
  void attachGroupDrop(ui::UIElement const& target, std::string const& groupId);
  ui::fire_and_forget dropOnGroup(ui::DragEventArgs args, std::string groupId);
  ui::fire_and_forget showActionFailure(std::u16string text);
  void removeMessengerSettings();
  void saveMessengerSound(bool on);
};

}  // namespace nativeui
