#pragma once
// The program's one main window: the sidebar navigation, the connection
// card, the log and the concerns it holds (the sharing card, the approval
// queue, recent computers, the audio panel, the account, the support centre
// and the notifications), each handed only the window's context and the few
// calls it needs of the others. Every page of
// the program hangs on it; background jobs and the core's threads hold a
// plain Main* and read only `closing`, `dispatcher` and `hostHandle`.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_panel.h"
#include "account/support_centre.h"
#include "main_window/approval_queue.h"
#include "main_window/audio_panel.h"
#include "main_window/recent_computers_card.h"
#include "main_window/sharing_card.h"
#include "notifications/notification_centre.h"
#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

class Viewer;
class MeetingOwner;

class Main final : public WindowContext {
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
  void log(std::u16string_view text) override;

  // ---- approval of incoming viewers
  // The host's permission callback; runs on a core thread and blocks it
  // until the user has answered (rights bits, 0 refused).
  static int32_t consent(void* context, char16_t const* label);
  // The 30 s of the dialog count from `arrival`, when the core asked.
  ui::fire_and_forget approve(std::u16string label, std::shared_ptr<std::promise<int>> answer,
                              std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());

  // ---- navigation
  void navigate(std::u16string_view page) override;

  // ---- the host, which may arrive after the window is shown
  void whenHostReady(std::function<void()> work) override;
  // How a host that cannot be made ends the start once the window is up (the
  // application object's error path); unset, the window only closes.
  std::function<void(std::exception_ptr)> startFailed;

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

  // ---- the connection card, the log and the remote sessions
  ui::TextBox Target{nullptr};
  ui::TextBlock ConnectionState{nullptr};
  ui::Button Connect{nullptr};
  ui::ProgressBar Connecting{nullptr};
  ui::StackPanel Logs{nullptr};
  // The connection page's warning bar, made at the first problem.
  ui::InfoBar problemBar{nullptr};
  // The deleter is bound where a session is made, so this window needs no
  // definition of Viewer to release them; the list is their only owner.
  std::vector<std::shared_ptr<Viewer>> viewers;

  std::unique_ptr<MeetingOwner> meetingHost;

  // ---- the concerns the window holds
  SharingCard sharingCard;
  ApprovalQueue approvals{*this};
  RecentComputers recent;
  AudioPanel audio;
  AccountPanel account;
  SupportCentre support;
  NotificationCentre notifications;

 private:
  void wireHandlers();
  void onLoaded();
  void onClosed();
  // The DesktopSession button: the first live session's page, or a note.
  void showSession();
  // Marks every session closing and closes their own windows.
  void closeSessions();
  void layoutCards(ui::Grid const& cards, ui::Border const& remoteCard, double width);
  // The host made on the program's own thread: awaited by a job, taken on
  // the UI thread; the card shows its state and the waiting work runs.
  void awaitHost(std::future<void*> made);
  void takeHost(std::exception_ptr failure);
  void showHostInfo();
  void runHostWaiting();

  std::vector<std::function<void()>> hostWaiting_;
  // The host between its job and takeHost; closed by the destructor when the
  // window never took it.
  std::mutex arrivedLock_;
  void* arrivedHost_ = nullptr;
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
// Sharing, a meeting call or an open remote session: no sign-out now.
bool signOutBusy(Main* main);
// True when a session of the window has an open connection and is not closing.
bool anySessionOpen(Main* main);
// A 44 × 44 bell button of a page; it opens the window's notifications.
ui::Button makeNotificationButton(Main* main, bool dot);
// Every bell of the window redrawn when its dot or busy ring changed.
void showBells(Main* main);
// Offers a pending meeting invitation of the account state.
void presentMeetingInvite(Main* main, nlohmann::json state);

// The built-in self-test, started by the root's Loaded event in test mode.
ui::IAsyncAction runUiSmokeTest(Main* main);

}  // namespace nativeui
