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
    : main(main), postToUi(main->poster()), desktopCall(desktopCall), autoJoin(autoJoin),
      call(*this, desktopCall, std::move(room)) {}

void Meeting::open() {
  window = main->mainWindow();
  if (window) {
    try {
      openPage();
    } catch (std::exception const& failure) {
      return openFailed(fromUtf8(failure.what()));
    }
  }
  startEngine();
}

// The hidden browser with the page: at the open, and again after it died,
// at the next thing the user does on the page.
void Meeting::startEngine() {
  if (engineStarting || closed) return;
  engineStarting = true;
  auto self = shared_from_this();
  browser::LaunchOptions options = main->browserOptions();
  browser::removeStaleProfiles(options.productFolder);
  std::weak_ptr<Meeting> weak = self;
  // The handlers hold the controller weakly: the browser is the
  // controller's, and a strong link back would keep both forever.
  browser::BrowserHandlers handlers;
  handlers.resourceRequested = [weak](std::string const& uri) -> std::optional<browser::WebResourceResponse> {
    auto meeting = weak.lock();
    return meeting ? meeting->serveResource(uri) : std::nullopt;
  };
  handlers.navigationStarting = [weak](std::string const& uri) {
    auto meeting = weak.lock();
    return !meeting || meeting->onNavigationStarting(uri);
  };
  handlers.webMessageReceived = [weak](std::string const& source, std::string const& json) {
    if (auto meeting = weak.lock()) meeting->request(source, json);
  };
  handlers.navigationCompleted = [weak](bool) {
    if (auto meeting = weak.lock()) meeting->onNavigationCompleted();
  };
  handlers.processFailed = [weak] {
    if (auto meeting = weak.lock()) meeting->onBrowserStopped();
  };
  browser::MeetingBrowser::create(
      options, meetingOrigin, postToUi,
      std::move(handlers), [self](std::shared_ptr<browser::MeetingBrowser> page, std::string const& error) {
        self->engineStarting = false;
        if (!page) return self->openFailed(fromUtf8(error));
        if (self->closed || self->main->closing()) {
          page->close();
          return;
        }
        bool const restarted = self->engineStopped;
        self->engineStopped = false;
        self->webView = std::move(page);
        self->webView->navigate(std::string(meetingOrigin) + "index.html");
        if (!self->window || restarted) return;
        if (self->main->testMode()) {
          // Only the meetings mode checks the page; another mode that opens
          // it (the invitation's "Katıl") shows it and asks the cloud nothing.
          if (self->main->hasSwitch("--meeting-only")) self->selfCheck();
          return;
        }
        self->contacts.startRefresh(self->main->dispatcher(), [self] { self->onContactsTick(); });
      });
}

// The native page, before the browser exists: laid out, put into the main
// window's page area over the connection centre, and tied to the window's
// Home button and its closing.
void Meeting::openPage() {
  auto self = shared_from_this();
  buildLayout();
  auto mainRoot = main->mainRoot().as<ui::Panel>();
  mainRoot.Children().Append(root);
  findControl<ui::FrameworkElement>(mainRoot, u"ConnectionContent").Visibility(ui::Visibility::Collapsed);
  findControl<ui::Button>(mainRoot, u"Home").Click([self](auto&&, auto&&) {
    try {
      self->onHomeClick();
    } catch (...) {
    }
  });
  window.Closed([self](auto&&, auto&&) {
    try {
      self->onWindowClosed();
    } catch (...) {
    }
  });
  window.Activate();
}

void Meeting::openFailed(std::u16string const& text) {
  setStatus(text);
  if (!main->testMode() || !window) return;
  writeReport("cpp-meeting-smoke.txt", "FAIL: " + toUtf8(text), false);
  window.Close();
}

std::optional<browser::WebResourceResponse> Meeting::serveResource(std::string const& uri) {
  if (closed) return std::nullopt;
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
    if (id) response.body = main->pageResource(id);
  } catch (std::exception const&) {
    return std::nullopt;
  }
  response.status = id ? 200 : 404;
  response.reason = "OK";
  response.headers = {{"Content-Type", std::string(type) + "; charset=utf-8"}};
  return response;
}

bool Meeting::onNavigationStarting(std::string const& uri) const {
  return uri.compare(0, originLength(), meetingOrigin) != 0;
}

void Meeting::onNavigationCompleted() {
  if (closed || pageReady) return;
  pageReady = true;
  if (!pendingControl.is_null()) {
    // The action that found the engine stopped, now that it runs again.
    setStatus(u"");
    sendControl(std::exchange(pendingControl, nlohmann::json()));
    return;
  }
  if (desktopCall && call.inviteCode.empty() && !main->testMode()) settings();
}

void Meeting::onWindowClosed() {
  closed = true;
  contacts.stop();
  chat.stop();
  call.stop();
  if (webView) webView->close();
}

void Meeting::onBrowserStopped() {
  if (closed) return;
  pageReady = false;
  call.callActive = false;
  engineStopped = true;
  mediaGranted = false;
  if (webView) webView->close();
  webView.reset();
  // The call is over: the tiles and the call area go back to the lobby.
  if (call.joined) applyNativeState({{"joined", false}, {"peers", nlohmann::json::array()}});
  setStatus(u"Toplantı motoru durdu. Bir sonraki işlemde yeniden başlatılacak.");
  // The only sign that the page is gone: shown whatever its words.
  statusShown = true;
}

}  // namespace nativeui
