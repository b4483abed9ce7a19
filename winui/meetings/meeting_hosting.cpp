// Hosting the meeting page: the browser's start, the page's resources,
// containment, readiness, and the ends of the page (window closed, browser
// gone).
#include <utility>

#include "common.h"
#include "meetings/meeting.h"

namespace nativeui {
namespace {

constexpr std::size_t originLength() { return std::char_traits<char>::length(meetingOrigin); }

}  // namespace

Meeting::Meeting(MeetingOwner* main, std::u16string room, bool desktopCall, bool autoJoin)
    : main(main), postToUi(main->poster()), desktopCall(desktopCall), layout(*this, desktopCall),
      bridge(*this, *this, desktopCall, autoJoin), call(*this, desktopCall, std::move(room)) {}

void Meeting::open() {
  layout.window = main->mainWindow();
  if (layout.window) {
    try {
      openPage();
    } catch (std::exception const& failure) {
      return openFailed(fromUtf8(failure.what()));
    }
  }
  bridge.start();
}

void MeetingBridge::start() {
  if (engineStarting || page.pageClosed()) return;
  engineStarting = true;
  auto self = this->self();
  browser::LaunchOptions options = page.owner().browserOptions();
  browser::removeStaleProfiles(options.productFolder);
  std::weak_ptr<MeetingBridge> weak = self;
  // The handlers hold the page weakly: the browser is the page's, and a
  // strong link back would keep both forever. A browser whose page has been
  // let go of (and is still ending) speaks for no page any more.
  std::uint64_t const serial = pagesGone;
  auto current = [weak, serial] {
    auto meeting = weak.lock();
    return meeting && meeting->pagesGone == serial ? meeting : nullptr;
  };
  browser::BrowserHandlers handlers;
  handlers.resourceRequested = [current](std::string const& uri) -> std::optional<browser::WebResourceResponse> {
    auto meeting = current();
    return meeting ? meeting->serveResource(uri) : std::nullopt;
  };
  handlers.navigationStarting = [current](std::string const& uri) {
    auto meeting = current();
    return !meeting || meeting->onNavigationStarting(uri);
  };
  handlers.webMessageReceived = [current](std::string const& source, std::string const& json) {
    if (auto meeting = current()) meeting->request(source, json);
  };
  handlers.navigationCompleted = [current](bool) {
    if (auto meeting = current()) meeting->onNavigationCompleted();
  };
  handlers.processFailed = [current] {
    if (auto meeting = current()) meeting->onBrowserStopped();
  };
  browser::MeetingBrowser::create(
      options, meetingOrigin, page.uiQueue(),
      std::move(handlers), [self](std::shared_ptr<browser::MeetingBrowser> browser, std::string const& error) {
        self->engineStarting = false;
        if (!browser) {
          // Nothing runs: the next command tries again; what waited for
          // this start is not run later by surprise.
          self->engineStopped = true;
          self->waitingControls.clear();
          self->autoJoin = false;
          return self->host.engineFailed(fromUtf8(error));
        }
        if (self->page.pageClosed() || self->page.owner().closing()) {
          browser->close();
          return;
        }
        bool const restarted = self->engineEverRan;
        self->engineEverRan = true;
        self->reloading = restarted;
        self->engineStopped = false;
        self->webView = std::move(browser);
        self->webView->navigate(std::string(meetingOrigin) + "index.html");
        self->host.engineStarted(restarted);
      });
}

void Meeting::engineStarted(bool restarted) {
  // A new browser's page starts from its own defaults: the saved choices
  // go to it again.
  if (restarted) devices.pageRestarted();
  if (!layout.window || restarted) return;
  if (main->testMode()) {
    // Only the meetings mode checks the page; another mode that opens it
    // (the invitation's "Katıl") shows it and asks the cloud nothing.
    if (main->hasSwitch("--meeting-only")) selfCheck();
    return;
  }
  auto self = shared_from_this();
  contacts.startRefresh(main->dispatcher(), [self] { self->onContactsTick(); });
}

// The native page, before the browser exists: laid out, put into the main
// window's page area over the connection centre, and tied to the window's
// Home button and its closing.
void Meeting::openPage() {
  auto self = shared_from_this();
  buildLayout();
  auto mainRoot = main->mainRoot().as<ui::Panel>();
  mainRoot.Children().Append(layout.root);
  findControl<ui::FrameworkElement>(mainRoot, u"ConnectionContent").Visibility(ui::Visibility::Collapsed);
  findControl<ui::Button>(mainRoot, u"Home").Click([self](auto&&, auto&&) {
    try {
      self->onHomeClick();
    } catch (...) {
    }
  });
  layout.window.Closed([self](auto&&, auto&&) {
    try {
      self->onWindowClosed();
    } catch (...) {
    }
  });
  layout.window.Activate();
}

void Meeting::openFailed(std::u16string const& text) {
  // The only word of why no meeting works: shown whatever its words.
  setStatus(text, true);
  if (!main->testMode() || !layout.window) return;
  bridge.writeReport("cpp-meeting-smoke.txt", "FAIL: " + toUtf8(text), false);
  layout.window.Close();
}

std::optional<browser::WebResourceResponse> MeetingBridge::serveResource(std::string const& uri) {
  if (page.pageClosed()) return std::nullopt;
  std::string path = uri.size() > originLength() ? uri.substr(originLength()) : std::string();
  path = path.substr(0, path.find_first_of("?#"));
  unsigned id = 0;
  char const* type = "text/html";
  if (path == "index.html") {
    id = 201;
  } else if (path == "meeting.js") {
    id = 203;
    type = "application/javascript";
  } else if (path == "meeting.css") {
    id = 202;
    type = "text/css";
  }
  browser::WebResourceResponse response;
  try {
    if (id) response.body = page.owner().pageResource(id);
  } catch (std::exception const&) {
    return std::nullopt;
  }
  response.status = id ? 200 : 404;
  response.reason = "OK";
  response.headers = {{"Content-Type", std::string(type) + "; charset=utf-8"}};
  return response;
}

bool MeetingBridge::onNavigationStarting(std::string const& uri) const {
  return uri.compare(0, originLength(), meetingOrigin) != 0;
}

void MeetingBridge::onNavigationCompleted() {
  if (page.pageClosed() || pageReady) return;
  pageReady = true;
  reloading = false;
  startsSent = startsReceived = 0;
  pageStarting = false;
  host.pageOpened();
  if (!waitingControls.empty()) {
    // The actions that found the engine stopped, now that it runs again.
    page.setStatus(u"");
    for (auto& command : std::exchange(waitingControls, {})) {
      if (page.pageClosed() || !pageReady) break;
      sendControl(std::move(command));
    }
    return;
  }
  host.pageLoaded();
}

void Meeting::pageOpened() { devices.pageOpened(); }

void Meeting::pageLoaded() {
  if (desktopCall && call.inviteCode.empty() && !main->testMode()) settings();
}

void Meeting::onWindowClosed() {
  closed = true;
  contacts.stop();
  chat.stop();
  call.stop();
  bridge.close();
}

void MeetingBridge::forgetPage() {
  pageReady = false;
  engineStopped = true;
  mediaGranted = false;
  localMediaLive = false;
  // A browser that died before its page loaded took what waited for it
  // along: run later, at some unrelated action, it would start a call or
  // the camera nobody asked for then. So does the invitation's automatic
  // join, which only the first page makes.
  waitingControls.clear();
  autoJoin = false;
  startsSent = startsReceived = 0;
  pageStarting = false;
  reloading = false;
  ++pagesGone;
  release();
}

void MeetingBridge::onBrowserStopped() {
  if (page.pageClosed()) return;
  forgetPage();
  host.engineStopped();
}

bool MeetingBridge::retire() {
  // A browser still starting asks who is signed in once its page runs.
  if (page.pageClosed() || !webView) return false;
  auto browser = std::exchange(webView, nullptr);
  forgetPage();
  // Its process group and profile take a while to end, which the window
  // does not wait for; the jobs are joined before the program ends.
  try {
    page.owner().runJob([browser]() mutable {
      browser->close();
      browser.reset();
    });
  } catch (std::exception const&) {
    // No thread for it: it ends here.
    browser->close();
  }
  return true;
}

void Meeting::engineStopped() {
  call.callActive = false;
  if (call.joined && !call.room.empty() && !call.client.empty()) {
    // The page that held the call cannot say goodbye any more: the others
    // see this person leave now, not only when the room times them out.
    nlohmann::json request = {{"action", "leave"}, {"room", call.room}, {"client", call.client}};
    MeetingOwner* owner = main;
    void* handle = main->hostHandle();
    main->runJob([owner, handle, request = std::move(request)] {
      try {
        owner->callCore(handle, {{"Kind", "account"}, {"action", "meeting"}, {"request", request}}, true);
      } catch (std::exception const&) {
        // The room drops the silent member by itself in time.
      }
    });
  }
  // The call is over: the tiles and the call area go back to the lobby.
  if (call.joined) applyNativeState({{"joined", false}, {"peers", nlohmann::json::array()}});
  // Nothing waits for a page any more.
  call.offerLeave(bridge.startWaiting());
  // The only sign that the page is gone: shown whatever its words.
  setStatus(u"Toplantı motoru durdu. Bir sonraki işlemde yeniden başlatılacak.", true);
}

}  // namespace nativeui
