#pragma once
// The program's one main window: the sidebar navigation and the concerns it
// holds (the connection card with the log and the remote sessions, the
// sharing card, the approval queue, recent computers, the audio panel, the
// account, the support centre and the notifications), each handed only the
// window's context and the few calls it needs of the others. The window's
// own members are the entry points its callers use; the rest is private.
// Background jobs and the core's threads hold a plain Main* and read only
// `closing`, `dispatcher` and `hostHandle`.
#include <chrono>
#include <cstdint>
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
#include "main_window/connection_card.h"
#include "main_window/recent_computers_card.h"
#include "main_window/sharing_card.h"
#include "notifications/notification_centre.h"
#include "ui/ui.h"
#include "viewer/session_owner.h"

namespace nativeui {

class Viewer;
class MeetingOwner;

// The window's concerns, for the built-in self-test and the tests that look
// into them.
struct MainParts {
  ConnectionCard& connection;
  SharingCard& sharingCard;
  ApprovalQueue& approvals;
  RecentComputers& recent;
  AudioPanel& audio;
  AccountPanel& account;
  SupportCentre& support;
  NotificationCentre& notifications;
};

class Main final : public SessionOwner {
 public:
  explicit Main(bool testMode);
  ~Main();
  Main(Main const&) = delete;
  Main& operator=(Main const&) = delete;

  MainParts parts() {
    return {connection, sharingCard, approvals, recent, audio, account, support, notifications};
  }

  // ---- sharing control and host status
  // The host's event callback; runs on core threads.
  static void callback(void* context, char16_t const* json);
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
  void checkUpdates(bool interactive);
  bool sessionBusy();
  void showNotifications(ui::FrameworkElement anchor);
  void closeMeetingInvite();

  // ---- meetings
  void openMeetings(std::u16string room, bool desktopCall, bool autoJoin);
  void openMeetingPage(std::u16string_view pageMode);

 private:
  // What the remote sessions call back.
  void onHostEvent(nlohmann::json const& event) override;
  void syncAudioPanels(Viewer* only) override;
  void showConnectionCentre() override;
  void showConnectionState() override;
  void showConnectionProgress(std::u16string const& text) override;
  ui::Button bellButton(bool dot) override;

  // Entry points that only the window itself uses.
  void refreshStatus();
  void loadHistory();
  void initializeUpdates();
  // The account features' wiring, once by the constructor.
  void initializeAccount();
  // Another account, or none, holds the account state now.
  void accountChanged();
  void installUpdate();
  bool releaseUpdateLock();

  // What the meetings pages need of this window, made on first use.
  MeetingOwner* meetingOwner();

  // The connect job's end, on the UI thread: the session's page and sound.
  void finishConnecting(Viewer* session);

  void wireHandlers();
  void onLoaded();
  void onClosed();
  void layoutCards(ui::Grid const& cards, ui::Border const& remoteCard, double width);

  std::unique_ptr<MeetingOwner> meetingHost;

  // The concerns the window holds. The connection card comes first: the
  // audio panel reads its sessions, and they go after every other concern.
  ConnectionCard connection{*this};
  SharingCard sharingCard;
  ApprovalQueue approvals{*this};
  RecentComputers recent;
  AudioPanel audio;
  AccountPanel account;
  SupportCentre support;
  NotificationCentre notifications;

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

// Sharing, a meeting call or an open remote session: no sign-out now.
bool signOutBusy(MainParts const& parts);

// The built-in self-test, started by the root's Loaded event in test mode.
ui::IAsyncAction runUiSmokeTest(Main* main);

}  // namespace nativeui
