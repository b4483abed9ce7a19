// The main window's construction, the handlers that belong to no page of
// their own, the closing sequence and destruction.
#include "main_window/main_window.h"
#include "meetings/meeting_owner.h"
#include "meetings/meeting_windows.h"

#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "account/account.h"
#include "common.h"
#include "main_window/layout.h"
#include "shell/core_library.h"
#include "shell/early_host.h"
#include "shell/jobs.h"
#include "shell/startup_timing.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

std::u16string windowTitle() {
  std::u16string title = u"Halvio";
  std::ifstream file(exeFolder() / "version.json", std::ios::binary);
  if (!file) return title;
  auto const version = nlohmann::json::parse(file, nullptr, false);
  if (version.is_object()) {
    auto const display = version.find("DisplayVersion");
    if (display != version.end() && display->is_string() && !display->get<std::string>().empty())
      title += u" · " + fromUtf8(display->get<std::string>());
  }
  return title;
}

std::string readMainXaml() {
  std::ifstream file(exeFolder() / "Main.xaml", std::ios::binary);
  if (!file) throw std::runtime_error("Main.xaml pakette bulunamadı.");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The host made early, if any. A window that fails to build before taking it
// still waits for it and closes it, so that no callback of the core reaches
// the half-built window.
class PendingHost {
 public:
  explicit PendingHost(std::future<void*> made) : made_(std::move(made)) {}
  PendingHost(PendingHost const&) = delete;
  PendingHost& operator=(PendingHost const&) = delete;
  ~PendingHost() {
    if (!made_.valid()) return;
    void* host = made_.get();
    awaitEarlyAddress();
    if (host) coreLibrary->hv_close(host);
  }
  bool made() const { return made_.valid(); }
  bool ready() const { return made_.valid() && made_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // The host of a ready future, or null when it could not be made. A failure
  // stays pending, so that it still ends the start the usual way: once the
  // window is up, with the window's error.
  void* takeIfMade() {
    std::promise<void*> failed;
    try {
      if (void* host = made_.get()) return host;
      failed.set_value(nullptr);
    } catch (...) {
      failed.set_exception(std::current_exception());
    }
    made_ = failed.get_future();
    return nullptr;
  }
  std::future<void*> release() { return std::move(made_); }

 private:
  std::future<void*> made_;
};

}  // namespace

Main::Main(bool testMode)
    : sharingCard(*this, {.open = [this] { return account.signedIn || this->testMode; },
                          .updateLocked = [this] { return notifications.updateLocked; },
                          .askSignIn = [this] { showAccount(false); },
                          .problem =
                              [this](std::u16string const& title, std::u16string const& text,
                                     std::u16string_view logged) { connection.showProblem(title, text, logged); },
                          .solved = [this](std::u16string const& title) { connection.clearProblem(title); }}),
      recent(*this,
             [this](std::u16string const& id) {
               connection.Target.Text(id);
               connectingNow();
             }),
      audio(*this, connection.viewers, [this] { return notifications.updateLocked; }),
      account(*this, {.signInChanged = [this] { applySignInState(); },
                      .arriving = [this](nlohmann::json const& reply) { notifications.chime(reply); },
                      .refreshed =
                          [this] {
                            notifications.showBells();
                            support.renderIfShown();
                            notifications.presentInvite(account.accountState);
                          },
                      .cleared = [this] { notifications.showBells(); },
                      .accountChanged = [this] { accountChanged(); },
                      .signOutBusy = [this] { return signOutBusy(parts()); }}),
      support(*this, account, [this] { return notifications.bellButton(false); }),
      notifications(*this, {.accountState = [this]() -> nlohmann::json& { return account.accountState; },
                            .signedIn = [this] { return account.signedIn; },
                            .sendAccount = [this](nlohmann::json request) -> std::u16string {
                              bool const busy = account.accountBusy;
                              if (account.send(std::move(request)) || !busy) return {};
                              return kBusyText;
                            },
                            .openMeeting = [this](std::u16string room,
                                                  bool autoJoin) { openMeetings(std::move(room), false, autoJoin); },
                            .openMeetingPage = [this](std::u16string_view mode) { openMeetingPage(mode); },
                            .showAccount = [this](bool supportMode) { showAccount(supportMode); },
                            .sessionBusy = [this] { return sessionBusy(); },
                            .lockControls =
                                [this](bool locked) {
                                  if (connection.Connect) connection.Connect.IsEnabled(!locked);
                                  if (sharingCard.Share) sharingCard.Share.IsEnabled(!locked);
                                  if (!locked) applySignInState();
                                  syncAudioPanels(nullptr);
                                }}) {

  WindowContext::testMode = testMode;
  markStartup("windowStart");
  audio.loadChoices();

  window = ui::Window();
  dispatcher = window.DispatcherQueue();
  // The program makes the sharing host while the UI starts (its key pair is
  // the slowest step of the start); its callbacks need only `dispatcher`.
  PendingHost earlyHost(takeEarlyHost(this));
  setupWindow(window, 1584, 992, windowTitle());
  root = loadXaml(fromUtf8(readMainXaml()));
  window.Content(root);
  initializeUpdates();

  recent.attach();

  sharingCard.attach();
  connection.attach();

  // Without a host made early (tests build the window alone) the window makes
  // its own here. The identity folder of a test run is redirected once by
  // main, before any thread starts.
  if (!earlyHost.made()) {
    hostHandle = coreLibrary->hv_host(&Main::callback, &Main::consent, this, sharingCard.shareFolder.c_str());
    if (!hostHandle) throw std::runtime_error("C++ paylaşım çekirdeği başlatılamadı.");
  }
  try {
    // A host made before the window is taken now, so that what the sharing
    // card shows of it (the device ID, the address, the status lines) is
    // there at the first paint instead of moving the card afterwards.
    if (earlyHost.ready()) hostHandle = earlyHost.takeIfMade();
    if (hostHandle) showHostInfo();
    responsiveShell(*this, sharingCard.Code, connection.Target);
    navigate(u"Home");
    initializeAccount();
    wireHandlers();
  } catch (...) {
    // No destructor runs for a window that failed to build, and the host
    // would go on calling back into it.
    closing.store(true);
    if (void* host = hostHandle.exchange(nullptr)) {
      awaitEarlyAddress();
      coreLibrary->hv_close(host);
    }
    throw;
  }
  log(u"Hazır. Erişim yalnızca paylaşım açıkken ve onayınızla sağlanır.");
  // The public address is the last text of the first screen: it is asked for
  // as soon as the host is there, not once the window has been laid out.
  if (!testMode) whenHostReady([this] { sharingCard.findPublicAddress(); });
  if (hostHandle) runHostWaiting();
  markStartup("windowReady");
  // The window is shown without waiting for the early host (its key pair is
  // the slowest step of the start): until it arrives the sharing card keeps
  // its first state and whatever needs the host waits for it.
  if (earlyHost.made()) awaitHost(earlyHost.release());
  window.Activate();
}

void Main::showHostInfo() {
  auto const info = callCore(*coreLibrary, hostHandle, {{"Kind", "info"}}, true, false);
  auto const local = info.is_object() ? info.find("LocalHost") : info.end();
  // An address typed before the host came is the user's and stays.
  sharingCard.offerAddress(local != info.end() && local->is_string() ? fromUtf8(local->get<std::string>())
                                                                     : u"127.0.0.1");
  refreshStatus();
}

void Main::awaitHost(std::future<void*> made) {
  auto pending = std::make_shared<std::future<void*>>(std::move(made));
  auto wait = [this, pending] {
    std::exception_ptr failure;
    void* host = nullptr;
    try {
      host = pending->get();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard guard(arrivedLock_);
      arrivedHost_ = host;
    }
    // A queue that has shut down takes nothing: the host stays with the
    // window, whose destructor closes it.
    dispatcher.TryEnqueue([this, failure] { takeHost(failure); });
  };
  try {
    runJob(wait);
  } catch (...) {
    // No thread for the job: the host is awaited here, as before the window
    // could be shown without it.
    wait();
  }
}

void Main::takeHost(std::exception_ptr failure) {
  void* host = nullptr;
  {
    std::lock_guard guard(arrivedLock_);
    host = std::exchange(arrivedHost_, nullptr);
  }
  hostHandle = host;
  if (closing.load()) {
    hostWaiting_.clear();
    return;
  }
  try {
    if (failure) std::rethrow_exception(failure);
    if (!host) throw std::runtime_error("C++ paylaşım çekirdeği başlatılamadı.");
    showHostInfo();
  } catch (...) {
    // As a window that could not be built: nothing of the window acts on the
    // host any more, and the start ends with the error.
    closing.store(true);
    hostWaiting_.clear();
    if (void* made = hostHandle.exchange(nullptr)) {
      awaitEarlyAddress();
      coreLibrary->hv_close(made);
    }
    if (startFailed)
      startFailed(std::current_exception());
    else
      window.Close();
    return;
  }
  runHostWaiting();
}

void Main::runHostWaiting() {
  auto waiting = std::move(hostWaiting_);
  hostWaiting_.clear();
  for (auto& work : waiting) {
    if (closing.load()) break;
    guarded([&] { work(); });
  }
}

void Main::whenHostReady(std::function<void()> work) {
  if (closing.load()) return;
  if (hostHandle) {
    work();
    return;
  }
  hostWaiting_.push_back(std::move(work));
}

void Main::wireHandlers() {
  auto desktopSession = findControl<ui::Button>(root, u"DesktopSession");
  auto audioButton = findControl<ui::Button>(root, u"Audio");
  auto home = findControl<ui::Button>(root, u"Home");
  auto cards = findControl<ui::Grid>(root, u"Cards");
  auto remoteCard = findControl<ui::Border>(root, u"RemoteCard");

  desktopSession.Click([this](auto&&, auto&&) { guarded([&] { connection.showSession(); }); });
  audioButton.Click([this](auto&&, auto&&) { guarded([&] { whenHostReady([this] { showAudio(); }); }); });
  cards.SizeChanged([this, cards, remoteCard](auto&&, ui::SizeChangedEventArgs const& e) {
    guarded([&] { layoutCards(cards, remoteCard, e.NewSize().Width); });
  });
  sharingCard.wire();
  connection.Connect.Click([this](auto&&, auto&&) { guarded([&] { connectingNow(); }); });
  home.Click([this](auto&&, auto&&) {
    guarded([&] {
      navigate(u"Home");
      connection.Target.Focus(ui::FocusState::Programmatic);
    });
  });
  window.Closed([this](auto&&, auto&&) { guarded([&] { onClosed(); }); });
  root.Loaded([this](auto&&, auto&&) {
    markStartup("loaded");
    writeStartupTimes();
    guarded([&] { onLoaded(); });
  });
}

void Main::onLoaded() {
  whenHostReady([this] {
    if (testMode) {
      runUiSmokeTest(this);
      return;
    }
    recent.refresh();
  });
}

void Main::onClosed() {
  if (closing.exchange(true)) return;
  recent.stop();
  connection.closeSessions();
  approvals.refuseAll();
  void* host = hostHandle;
  runJob([host] {
    try {
      callCore(*coreLibrary, host, {{"Kind", "stop"}}, true, false);
    } catch (...) {
    }
  });
}

// The entry points that the concerns now serve.

void Main::loadHistory() { recent.load(); }
bool Main::saveHistory(nlohmann::json const& items) { return recent.save(items); }
void Main::recordHistory(Viewer* session) {
  nlohmann::json welcome;
  {
    std::lock_guard lock(session->stateLock);
    welcome = session->welcomeEvent;
  }
  recent.record(welcome);
}
bool Main::setHistoryAlias(std::string const& deviceId, std::u16string const& alias) {
  return recent.setAlias(deviceId, alias);
}
void Main::removeHistory(std::string const& deviceId) { recent.remove(deviceId); }
void Main::renameHistory(std::string const& deviceId) { recent.rename(deviceId); }
void Main::refreshHistory() { recent.refresh(); }
void Main::renderHistory() { recent.render(); }

void Main::showAudio() {
  if (closing) return;
  if (!account.signedIn && !testMode) {
    showAccount(false);
    return;
  }
  audio.show();
}
void Main::syncAudioPanels(Viewer* only) { audio.sync(only); }

void Main::showAccount(bool supportMode) { account.show(supportMode); }
void Main::refreshAccount() { account.refresh(); }
void Main::loginAccount() { account.login(); }
void Main::sendAccount(nlohmann::json request) { account.send(std::move(request)); }

void Main::applySignInState() {
  if (!account.applyGate()) return;
  refreshStatus();
  bool const enabled = !sharingCard.toggleBusy && !notifications.updateLocked;
  for (auto* button : {&sharingCard.Share, &sharingCard.Copy, &sharingCard.Renew})
    if (*button) button->IsEnabled(enabled);
  auto const& card = connection;
  if (card.Connect)
    card.Connect.IsEnabled(enabled && !(card.Connecting && card.Connecting.Visibility() == ui::Visibility::Visible));
}

void Main::accountChanged() {
  // Nothing of the account before stays on screen or can be opened: its
  // invitation, its notifications, its tickets and its meetings pages'
  // people, conversations and invitation.
  bool const someone = profileOf(account.accountState) != nullptr;
  if (!someone) {
    notifications.closeInvite();
    notifications.hide();
  }
  support.accountChanged();
  meetingsAccountChanged(someone);
}

void Main::showSupport() { support.show(); }
void Main::renderSupport() { support.render(); }
void Main::createSupportTicket() { support.createTicket(); }
void Main::showSupportTicket(nlohmann::json ticket) { support.showTicket(std::move(ticket)); }

void Main::initializeUpdates() { notifications.attach(); }
void Main::checkUpdates(bool interactive) { notifications.checkUpdates(interactive); }
void Main::installUpdate() { notifications.installUpdate(); }
bool Main::releaseUpdateLock() { return notifications.releaseUpdateLock(); }
void Main::showNotifications(ui::FrameworkElement anchor) { notifications.show(anchor); }
void Main::closeMeetingInvite() { notifications.closeInvite(); }

bool Main::sessionBusy() {
  return anyMeetingInCall() || sharingCard.sharing || sharingCard.toggleBusy || audio.audioApplying ||
         !connection.Connecting || connection.Connecting.Visibility() == ui::Visibility::Visible ||
         connection.anySessionOpen();
}

ui::Button Main::bellButton(bool dot) { return notifications.bellButton(dot); }
void Main::showConnectionCentre() { connection.showCentre(); }
void Main::showConnectionState() { connection.showState(); }
void Main::showConnectionProgress(std::u16string const& text) { connection.showProgress(text); }

bool signOutBusy(MainParts const& parts) {
  return parts.sharingCard.sharing || anyMeetingInCall() || parts.connection.anySessionOpen();
}

void Main::initializeAccount() {
  // Each of these pages asks the core through the host.
  findControl<ui::Button>(root, u"Contacts").Click([this](auto&&, auto&&) {
    whenHostReady([this] { openMeetingPage(u"contacts"); });
  });
  findControl<ui::Button>(root, u"Messenger").Click([this](auto&&, auto&&) {
    whenHostReady([this] { openMeetingPage(u"messenger"); });
  });
  findControl<ui::Button>(root, u"Meetings").Click([this](auto&&, auto&&) {
    whenHostReady([this] {
      if (account.signedIn) {
        openMeetings(u"", false, false);
      } else {
        showAccount(false);
      }
    });
  });
  findControl<ui::Button>(root, u"Support").Click([this](auto&&, auto&&) { whenHostReady([this] { showSupport(); }); });
  account.attach();
}

Main::~Main() {
  // The meetings pages are this window's: they let go of their controls and
  // browsers here, and their workers' late work is refused from now on.
  releaseMeetings();
  meetingHost.reset();
  // The core ends the host and its session before anything of the window goes.
  void* host = hostHandle.exchange(nullptr);
  if (!host) host = std::exchange(arrivedHost_, nullptr);
  awaitEarlyAddress();
  if (host) coreLibrary->hv_close(host);
}

}  // namespace nativeui
