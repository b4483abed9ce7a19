// Hosting the meeting page: the browser's start, the page's resources,
// containment, readiness, and the ends of the page (window closed, browser
// gone).
#include "common.h"
#include "meetings/meeting.h"

namespace nativeui {
namespace {

constexpr std::size_t originLength() { return std::char_traits<char>::length(meetingOrigin); }

}  // namespace

Meeting::Meeting(MeetingOwner* main, std::u16string room, bool desktopCall, bool autoJoin)
    : main(main), desktopCall(desktopCall), autoJoin(autoJoin), inviteCode(std::move(room)) {}

void Meeting::open() {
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
      options, meetingOrigin, [owner = main](std::function<void()> work) { return owner->post(std::move(work)); },
      std::move(handlers), [self](std::shared_ptr<browser::MeetingBrowser> page, std::string const& error) {
        if (!page) {
          self->setStatus(fromUtf8(error));
          return;
        }
        if (self->closed || self->main->closing()) {
          page->close();
          return;
        }
        self->webView = std::move(page);
        self->webView->navigate(std::string(meetingOrigin) + "index.html");
      });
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
  if (desktopCall && inviteCode.empty() && !main->testMode()) settings();
}

void Meeting::onWindowClosed() {
  closed = true;
  if (webView) webView->close();
  callActive = false;
}

void Meeting::onBrowserStopped() {
  if (closed) return;
  pageReady = false;
  callActive = false;
  engineStopped = true;
  mediaGranted = false;
  if (webView) webView->close();
  setStatus(u"Toplantı motoru durdu. Toplantılar sayfasını yeniden açın.");
  // The only sign that the page is gone: shown whatever its words.
  statusShown = true;
}

}  // namespace nativeui
