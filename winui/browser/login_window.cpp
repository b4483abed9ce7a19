/*
 * Runs a visible browser window on the login page and reports, through the post function, when the
 * page's HTTPS document has loaded and when every page of the browser has gone. open starts the
 * process and wires a DevToolsPipe whose handlers hold only weak references. It then turns on
 * target discovery and auto-attach. onEvent tracks page targets by id and enables page events on
 * each attached page; checkLoaded evaluates kLoadedCheck after a load. reportLoaded and reportGone
 * each fire once, and close stops the browser before it closes and joins the pipe.
 */
#include "browser/login_window.h"

namespace browser {
namespace {

// The login page's own document, fully loaded (not the empty page a new
// window starts from).
constexpr char const* kLoadedCheck = "location.protocol === 'https:' && document.readyState === 'complete'";

}  // namespace

LoginWindow::LoginWindow(std::unique_ptr<BrowserProcess> process, Post post, LoginWindowHandlers handlers)
    : process(std::move(process)), post(std::move(post)), handlers(std::move(handlers)) {}

LoginWindow::~LoginWindow() {
  // The last reference may go on the reader thread (a handler finishing
  // after the UI let go).
  if (pipe && pipe->onReaderThread()) {
    // closing is set first so that queued posts and handlers treat the window as closed; the pipe
    // cannot be joined from its own reader thread, so it is handed off instead.
    closing = true;
    if (process) process->stop();
    DevToolsPipe::endFromReaderThread(std::move(pipe));
    return;
  }
  close();
}

std::shared_ptr<LoginWindow> LoginWindow::open(LaunchOptions const& options, Post post, LoginWindowHandlers handlers) {
  auto process = std::make_unique<BrowserProcess>(options);
  // The constructor is private, so the shared_ptr is built from new rather than make_shared.
  std::shared_ptr<LoginWindow> window(new LoginWindow(std::move(process), std::move(post), std::move(handlers)));
  window->pipe = std::make_unique<DevToolsPipe>(window->process->takeWriteFd(), window->process->takeReadFd());
  // The pipe's handlers capture only a weak pointer: the window owns the pipe, so a strong one
  // would keep both alive.
  std::weak_ptr<LoginWindow> weak = window;
  window->pipe->onEvent([weak](std::string const& method, nlohmann::json const& params, std::string const& session) {
    if (auto self = weak.lock()) self->onEvent(method, params, session);
  });
  window->pipe->onClosed([weak] {
    if (auto self = weak.lock()) self->reportGone();
  });
  window->pipe->start();
  // Every page of the browser is announced and attached, also the one it
  // opened at start, so its loading and its end are seen.
  window->pipe->send("Target.setDiscoverTargets", {{"discover", true}});
  window->pipe->send("Target.setAutoAttach",
                     {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
  return window;
}

void LoginWindow::onEvent(std::string const& method, nlohmann::json const& params, std::string const& session) {
  if (closing) return;
  if (method == "Target.targetCreated" || method == "Target.targetDestroyed") {
    auto const info = params.value("targetInfo", nlohmann::json::object());
    if (method == "Target.targetCreated") {
      // Targets other than pages are not counted.
      if (info.value("type", "") != "page") return;
      pages.insert(info.value("targetId", ""));
      sawPage = true;
      return;
    }
    pages.erase(params.value("targetId", ""));
    // sawPage stops a destroyed target from reporting anything before a page was seen. After that,
    // the last page's end means the window is gone: with two pages created, the second destroy
    // reports it.
    if (sawPage && pages.empty()) reportGone();
  } else if (method == "Target.attachedToTarget") {
    auto const info = params.value("targetInfo", nlohmann::json::object());
    std::string const attached = params.value("sessionId", "");
    if (info.value("type", "") != "page" || attached.empty()) return;
    std::weak_ptr<LoginWindow> weak = weak_from_this();
    // The load state is checked once Page.enable answers, whether or not that answer is an error.
    pipe->send("Page.enable", nlohmann::json::object(), attached,
               [weak, attached](nlohmann::json const&, std::string const&) {
                 // The load may have ended before the events were on.
                 if (auto self = weak.lock()) self->checkLoaded(attached);
               });
  } else if (method == "Page.loadEventFired" && !session.empty()) {
    checkLoaded(session);
  }
}

void LoginWindow::checkLoaded(std::string const& session) {
  // After the first success no more evaluations are sent; a false result leaves the next
  // loadEventFired to try again.
  if (closing || loadedOnce) return;
  std::weak_ptr<LoginWindow> weak = weak_from_this();
  pipe->send("Runtime.evaluate", {{"expression", kLoadedCheck}, {"returnByValue", true}}, session,
             [weak](nlohmann::json const& result, std::string const& error) {
               auto self = weak.lock();
               if (!self || !error.empty()) return;
               auto const value = result.value("result", nlohmann::json::object()).value("value", nlohmann::json());
               if (value.is_boolean() && value.get<bool>()) self->reportLoaded();
             });
}

void LoginWindow::reportLoaded() {
  // exchange makes the report happen once, even when two evaluations succeed.
  if (closing || loadedOnce.exchange(true)) return;
  std::weak_ptr<LoginWindow> weak = weak_from_this();
  post([weak] {
    auto self = weak.lock();
    if (self && !self->closing && self->handlers.loaded) self->handlers.loaded();
  });
}

void LoginWindow::reportGone() {
  if (closing || goneOnce.exchange(true)) return;
  std::weak_ptr<LoginWindow> weak = weak_from_this();
  post([weak] {
    auto self = weak.lock();
    if (!self || self->closing) return;
    // The handler is copied before close and run after it, so the browser has already ended when
    // the handler runs.
    auto gone = self->handlers.gone;
    // Nothing of the browser stays behind the window it showed.
    self->close();
    if (gone) gone();
  });
}

void LoginWindow::close() {
  // Only the first call acts. The process is stopped first, so that the join can see the browser's
  // end close.
  if (closing.exchange(true)) return;
  if (process) process->stop();
  if (pipe) pipe->close();
  if (pipe) pipe->join();
}

}  // namespace browser
