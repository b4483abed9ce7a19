#pragma once
// The program's one main window: the connection centre (sharing this
// computer, connecting to another, recent computers, audio), the sidebar
// navigation and the account footer. Every page of the program hangs on it;
// background jobs and the core's threads hold a plain Main* and read only
// `closing`, `dispatcher` and `hostHandle`.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/ui.h"

namespace nativeui {

class Viewer;
class MeetingOwner;

// The three sound choices of a session or of the local sharing.
struct AudioOptions {
  bool microphone = false;
  bool desktop = false;
  bool playback = false;
};

// Drafts of the support form, kept while typing.
struct SupportDraft {
  std::u16string subject;
  std::u16string message;
};

// Every notification bell of the window's pages, and what they show.
struct Bells {
  std::vector<ui::Button> buttons;
  bool dot = false;
  bool busy = false;
};

class Main {
 public:
  explicit Main(bool testMode);
  ~Main();
  Main(Main const&) = delete;
  Main& operator=(Main const&) = delete;

  // ---- sharing control and host status
  // The host's event callback; runs on core threads.
  static void callback(void* context, char16_t const* json);
  void onHostEvent(nlohmann::json const& event);
  void refreshStatus();
  void toggle(bool copyAfter);
  void log(std::u16string_view text);

  // ---- approval of incoming viewers
  // The host's permission callback; runs on a core thread and blocks it
  // until the user has answered (rights bits, 0 refused).
  static int32_t consent(void* context, char16_t const* label);
  // The 30 s of the dialog count from `arrival`, when the core asked.
  ui::fire_and_forget approve(std::u16string label, std::shared_ptr<std::promise<int>> answer,
                              std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());

  // ---- navigation
  void navigate(std::u16string_view page);

  // ---- recent computers
  void loadHistory();
  bool saveHistory(nlohmann::json const& items);
  void recordHistory(Viewer* session);
  bool setHistoryAlias(std::string const& deviceId, std::u16string const& alias);
  void removeHistory(std::string const& deviceId);
  void renameHistory(std::string const& deviceId);
  void refreshHistory();
  void renderHistory();

  // ---- connecting and audio
  void connectingNow();
  void showAudio();
  void syncAudioPanels(Viewer* only);

  // ---- account, support, notifications, updates
  void showAccount(bool supportMode);
  void refreshAccount();
  void applySignInState();
  void loginAccount();
  void sendAccount(nlohmann::json request);
  void showSupport();
  void renderSupport();
  void createSupportTicket();
  void showSupportTicket(nlohmann::json ticket);
  void initializeUpdates();
  void checkUpdates(bool interactive);
  void installUpdate();
  bool releaseUpdateLock();
  bool sessionBusy();
  void showNotifications(ui::FrameworkElement anchor);
  void closeMeetingInvite();

  // ---- meetings
  void openMeetings(std::u16string room, bool desktopCall, bool autoJoin);
  void openMeetingPage(std::u16string_view pageMode);
  // What the meetings pages need of this window, made on first use.
  MeetingOwner* meetingOwner();

  // ---- members, in the order the window keeps them
  int64_t audioRevision = 0;
  ui::DispatcherQueue dispatcher{nullptr};
  SupportDraft supportDraft;
  std::u16string accountStatus;
  std::u16string accountError;
  std::u16string updateMessage;
  bool supportMode = false;
  ui::Button accountActionButton{nullptr};
  ui::TextBlock accountStatusText{nullptr};
  ui::ProgressBar localLevelMeter{nullptr};
  ui::ProgressBar remoteLevelMeter{nullptr};
  ui::Flyout localAudioFlyout{nullptr};
  AudioOptions audioOptions;
  bool audioApplying = false;
  nlohmann::json accountState = nlohmann::json::object();
  bool signedIn = false;
  bool accountBusy = false;
  bool loginPending = false;
  std::string loginNonce;
  ui::Button Account{nullptr};
  ui::TextBlock AccountStatus{nullptr};
  ui::Flyout accountFlyout{nullptr};
  ui::DispatcherQueueTimer accountTimer{nullptr};
  ui::FrameworkElement supportPage{nullptr};
  ui::TextBox supportSearch{nullptr};
  ui::ComboBox supportFilter{nullptr};
  ui::StackPanel supportList{nullptr};
  std::array<ui::TextBlock, 4> supportCounts{ui::TextBlock{nullptr}, ui::TextBlock{nullptr},
                                             ui::TextBlock{nullptr}, ui::TextBlock{nullptr}};
  ui::Button Notifications{nullptr};
  Bells bells;
  ui::Flyout notificationsFlyout{nullptr};
  ui::DispatcherQueueTimer updateTimer{nullptr};
  nlohmann::json updateState = nlohmann::json::object();
  bool updateChecking = false;
  bool updateLocked = false;
  ui::Window window{nullptr};
  ui::FrameworkElement root{nullptr};
  ui::TextBox Address{nullptr};
  ui::TextBox Port{nullptr};
  ui::TextBox Code{nullptr};
  ui::TextBox Target{nullptr};
  ui::TextBlock State{nullptr};
  ui::TextBlock NetworkInfo{nullptr};
  ui::TextBlock FolderText{nullptr};
  ui::TextBlock ConnectionState{nullptr};
  ui::Button Share{nullptr};
  ui::Button Copy{nullptr};
  ui::Button Renew{nullptr};
  ui::Button Connect{nullptr};
  ui::Button Folder{nullptr};
  ui::ProgressBar Connecting{nullptr};
  ui::StackPanel Logs{nullptr};
  // The connection page's warning bar, made at the first problem.
  ui::InfoBar problemBar{nullptr};
  void* hostHandle = nullptr;
  std::u16string shareFolder;
  bool toggleBusy = false;
  bool sharing = false;
  bool testMode = false;
  std::atomic<bool> closing{false};
  // The deleter is bound where a session is made, so this window needs no
  // definition of Viewer to release them; the list is their only owner.
  std::vector<std::shared_ptr<Viewer>> viewers;
  ui::GridView History{nullptr};
  ui::TextBlock HistoryEmpty{nullptr};
  nlohmann::json historyItems = nlohmann::json::array();
  bool historyRefreshing = false;
  ui::DispatcherQueueTimer historyTimer{nullptr};
  std::vector<ui::Storyboard> onlinePulses;
  // The recent computer whose card has the keyboard focus, kept across a redraw.
  std::string historyFocus;

  // ---- approvals waiting behind another dialog, and the one on screen
  struct Approval {
    std::u16string label;
    std::shared_ptr<std::promise<int>> answer;
    std::chrono::steady_clock::time_point arrival;
    // Refuses the request when it has waited its 30 s in the queue.
    ui::DispatcherQueueTimer expiry{nullptr};
  };
  std::vector<Approval> pendingApprovals;
  ui::ContentDialog approvalDialog{nullptr};
  std::unique_ptr<MeetingOwner> meetingHost;

 private:
  void wireHandlers();
  void onLoaded();
  void onClosed();
  // The DesktopSession button: the first live session's page, or a note.
  void showSession();
  // Marks every session closing and closes their own windows.
  void closeSessions();
  void layoutCards(ui::Grid const& cards, ui::Border const& remoteCard, double width);
  void copyIdentifier();
  ui::fire_and_forget renewCode();
  void endSession();
  ui::fire_and_forget chooseFolder();
  void findPublicAddress();
  void showNextApproval();
  void refusePendingApprovals();
  // The core's firewall question as a Yes/No box: 1 Yes, 0 No, -1 when no
  // box can be shown.
  int32_t askFirewall(std::u16string title, std::u16string text);
  ui::event_token dialogWatch{};
};

// Layout: the footer's rows and the size handlers, once by the constructor.
void responsiveShell(Main* main);
void fitHistoryCard(Main* main);
void applyShellLayout(Main* main);

// A failure the user did not watch happen: logged ("title · text" unless
// `logged` says otherwise), and shown on the connection page's warning bar
// until the user closes it.
void showProblem(Main* main, std::u16string const& title, std::u16string const& text,
                 std::u16string_view logged = {});

// The connection card's line: open while a session of the window still has
// its connection, else none (an attempt that failed or a session that ended
// leaves no stale line behind).
void showConnectionState(Main* main);
// The connection centre back on screen after a session page, with the
// sidebar's highlight on it.
void showConnectionCentre(Main* main);

// The account features' wiring, once by the constructor.
void initializeAccount(Main* main);

// One audio panel for the session, or for the local sharing when null.
ui::UIElement audioSettings(Main* main, Viewer* session);

// "recent-computers.json" in the per-user product folder.
std::filesystem::path historyPath();

// The built-in self-test, started by the root's Loaded event in test mode.
ui::IAsyncAction runUiSmokeTest(Main* main);

}  // namespace nativeui
