/*
 * Drives a browser process as the meeting page's host over a DevToolsPipe; the page's scripts see
 * a message object at chrome.webview. create starts the process and the pipe. prepare then runs on
 * a detached thread: it creates and attaches one page, denies its permissions and installs the
 * binding and the shim, and the outcome is posted to the UI thread. After that, onEvent runs on
 * the reader thread: it tracks execution contexts to learn which one is the main frame's, forwards
 * binding calls as web messages, and turns paused requests into served, cancelled or failed ones.
 * Handlers reach the UI through postToUi, which drops the call once closing is set.
 */
#include "browser/meeting_browser.h"

#include <condition_variable>
#include <thread>

#include "base64.h"


namespace browser {
namespace {

// The binding's name: Runtime.addBinding makes it a page function, and each call to it raises
// Runtime.bindingCalled with the string argument as its payload.
constexpr char const* kBinding = "__halvioPost";

// chrome.webview as the page knows it from the embedded browser control:
// postMessage of an object and "message" events carrying the program's
// objects. Installed in every new document before the page's own scripts.
constexpr char const* kShim = R"js((() => {
  const send = globalThis.__halvioPost;
  if (typeof send !== "function") return;
  const events = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      const text = JSON.stringify(message);
      if (typeof text !== "string") throw new TypeError("postMessage needs a JSON value");
      send(text);
    },
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
  });
  if (!globalThis.chrome) globalThis.chrome = {};
  Object.defineProperty(globalThis.chrome, "webview", { value: webview });
  Object.defineProperty(globalThis, "__halvioDeliver", {
    value: (data) => { events.dispatchEvent(new MessageEvent("message", { data })); },
  });
})();)js";

// Run with Runtime.callFunctionOn in the main context; its one argument reaches the page's
// "message" listeners.
constexpr char const* kDeliver = "function (data) { globalThis.__halvioDeliver(data); }";

constexpr char const* kInvalid = "Toplantı çalışma zamanı geçersiz.";


}  // namespace

MeetingBrowser::MeetingBrowser(std::unique_ptr<BrowserProcess> process, std::string origin, Post post,
                               BrowserHandlers handlers)
    : process(std::move(process)), origin(std::move(origin)), post(std::move(post)), handlers(std::move(handlers)) {
  originNoSlash = this->origin;
  if (!originNoSlash.empty() && originNoSlash.back() == '/') originNoSlash.pop_back();
}

MeetingBrowser::~MeetingBrowser() {
  // The last reference may go on the reader thread (a handler finishing
  // after the UI let go).
  if (pipe && pipe->onReaderThread()) {
    closing = true;
    if (process) process->stop();
    DevToolsPipe::endFromReaderThread(std::move(pipe));
    return;
  }
  close();
}

void MeetingBrowser::create(LaunchOptions const& options, std::string origin, Post post, BrowserHandlers handlers,
                            Ready ready) {
  std::unique_ptr<BrowserProcess> process;
  try {
    process = std::make_unique<BrowserProcess>(options);
  } catch (StartError const& error) {
    std::string text = error.what();
    post([ready, text] { ready(nullptr, text); });
    return;
  }
  std::shared_ptr<MeetingBrowser> browser(
      new MeetingBrowser(std::move(process), std::move(origin), post, std::move(handlers)));
  browser->pipe = std::make_unique<DevToolsPipe>(browser->process->takeWriteFd(), browser->process->takeReadFd());
  // A headless browser maps no windows, so there is nothing to hide.
  if (!options.headless) browser->hiddenWindows = std::make_unique<HiddenWindows>(browser->process->pid());
  std::weak_ptr<MeetingBrowser> weak = browser;
  browser->pipe->onEvent([weak](std::string const& method, nlohmann::json const& params, std::string const& session) {
    if (auto self = weak.lock()) self->onEvent(method, params, session);
  });
  browser->pipe->onClosed([weak] {
    auto self = weak.lock();
    if (!self || self->closing) return;
    self->postToUi([](MeetingBrowser& self) {
      // Before the page is handed over, the start reports the failure.
      if (!self.handedOver) {
        // endedEarly makes the start's posted result report failure, even when prepare finished
        // before the browser ended.
        self.endedEarly = true;
        return;
      }
      if (self.handlers.processFailed) self.handlers.processFailed();
    });
  });
  browser->pipe->start();
  // The handshake waits on the browser; the UI thread does not.
  std::thread([browser, answerLimit = options.answerLimit, post, ready] {
    std::string error;
    try {
      browser->prepare(answerLimit);
    } catch (std::exception const&) {
      // Every handshake failure, whether a protocol error, "closed" or "timeout", is reported as
      // the same kInvalid text.
      error = kInvalid;
    }
    post([browser, error, ready] {
      // A browser that was closed meanwhile, or ended before hand-over, is closed and reported as
      // failed, so ready never receives a browser whose process has gone.
      if (!error.empty() || browser->closing || browser->endedEarly) {
        browser->close();
        ready(nullptr, error.empty() ? kInvalid : error);
      } else {
        browser->handedOver = true;
        ready(browser, {});
      }
    });
  }).detach();
}

void MeetingBrowser::prepare(std::chrono::milliseconds answerLimit) {
  // A browser that answers nothing is not one we can drive.
  pipe->call("Browser.getVersion", nlohmann::json::object(), {}, answerLimit);
  // Making the page waits for its renderer, which a loaded machine may
  // take a while to start.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The one-minute budget is shared by the creation, the attachment and the batch below; left
  // throws once it has run out, so each call waits only for what remains.
  auto left = [deadline] {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (rest.count() <= 0) throw std::runtime_error("timeout");
    return rest;
  };
  std::string target =
      pipe->call("Target.createTarget", {{"url", "about:blank"}}, {}, left()).value("targetId", "");
  if (target.empty()) throw std::runtime_error("no page");
  mainFrame = target;  // a page target's id is its main frame's id
  session = pipe->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {}, left())
                .value("sessionId", "");
  if (session.empty()) throw std::runtime_error("no session");
  // The rest goes out at once and is answered in order; the page exists
  // only after all of it. Until the program grants them, the page may use
  // none of these; a permission left at "prompt" is dismissed by a
  // headless browser and breaks later grants.
  struct Pending {
    std::mutex lock;
    std::condition_variable done;
    int left = 0;
    std::string error;
  };
  // Shared with the answers, so that answers arriving after a timeout still find the counter
  // alive.
  auto pending = std::make_shared<Pending>();
  // The count rises before the send, so an answer that arrives at once cannot bring it to zero
  // early.
  auto send = [&](char const* method, nlohmann::json params, std::string const& to) {
    {
      std::lock_guard guard(pending->lock);
      ++pending->left;
    }
    bool const sent = pipe->send(method, std::move(params), to, [pending](nlohmann::json const&, std::string const& error) {
      std::lock_guard guard(pending->lock);
      if (!error.empty()) pending->error = error;
      if (--pending->left == 0) pending->done.notify_all();
    });
    if (!sent) throw std::runtime_error("closed");
  };
  // Permissions are browser-level commands, sent without a session.
  for (char const* name : {"camera", "microphone", "geolocation", "notifications"})
    send("Browser.setPermission", {{"permission", {{"name", name}}}, {"setting", "denied"}, {"origin", originNoSlash}},
         {});
  send("Runtime.addBinding", {{"name", kBinding}}, session);
  send("Page.addScriptToEvaluateOnNewDocument", {{"source", kShim}}, session);
  send("Page.enable", nlohmann::json::object(), session);
  send("Runtime.enable", nlohmann::json::object(), session);
  // Each request of the page pauses at the request stage and comes to onRequestPaused.
  send("Fetch.enable", {{"patterns", nlohmann::json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}},
       session);
  std::unique_lock guard(pending->lock);
  // When several commands fail, only the last error is kept and thrown.
  if (!pending->done.wait_until(guard, deadline, [&] { return pending->left == 0; }))
    throw std::runtime_error("timeout");
  if (!pending->error.empty()) throw std::runtime_error(pending->error);
}

// The call runs on the UI thread, and only while the browser still exists and has not begun
// closing.
void MeetingBrowser::postToUi(std::function<void(MeetingBrowser&)> call) {
  std::weak_ptr<MeetingBrowser> weak = weak_from_this();
  post([weak, call = std::move(call)] {
    auto self = weak.lock();
    if (self && !self->closing) call(*self);
  });
}

void MeetingBrowser::onEvent(std::string const& method, nlohmann::json const& params, std::string const& from) {
  // Events of other sessions, including the browser's own, are ignored.
  if (closing || from != session) return;
  if (method == "Fetch.requestPaused") {
    onRequestPaused(params);
  } else if (method == "Runtime.executionContextCreated") {
    auto const& context = params.value("context", nlohmann::json::object());
    auto const& aux = context.value("auxData", nlohmann::json::object());
    std::int64_t id = context.value("id", std::int64_t{0});
    // Only the main frame's own document speaks for the page; its origin is
    // where the message comes from, whatever the page claims.
    bool const main = aux.value("frameId", "") == mainFrame && aux.value("isDefault", false);
    contextSources[id] = main ? context.value("origin", "") + "/" : std::string();
    if (main) mainContext = id;
  } else if (method == "Runtime.executionContextDestroyed") {
    std::int64_t id = params.value("executionContextId", std::int64_t{0});
    contextSources.erase(id);
    if (mainContext == id) mainContext = 0;
  } else if (method == "Runtime.executionContextsCleared") {
    contextSources.clear();
    mainContext = 0;
  } else if (method == "Runtime.bindingCalled") {
    if (params.value("name", "") != kBinding) return;
    auto found = contextSources.find(params.value("executionContextId", std::int64_t{0}));
    // A binding call from an unknown context is forwarded with an empty source.
    std::string source = found == contextSources.end() ? std::string() : found->second;
    postToUi([source, payload = params.value("payload", "")](MeetingBrowser& self) {
      if (self.handlers.webMessageReceived) self.handlers.webMessageReceived(source, payload);
    });
  } else if (method == "Page.loadEventFired") {
    completeNavigation(true);
  }
}

void MeetingBrowser::completeNavigation(bool success) {
  // Only the first completion is reported; later loads and failed navigations report nothing.
  if (navigationDone.exchange(true)) return;
  postToUi([success](MeetingBrowser& self) {
    if (self.handlers.navigationCompleted) self.handlers.navigationCompleted(success);
  });
}

void MeetingBrowser::onRequestPaused(nlohmann::json const& params) {
  std::string id = params.value("requestId", "");
  std::string uri = params.value("request", nlohmann::json::object()).value("url", "");
  bool const document = params.value("resourceType", "") == "Document";
  postToUi([id, uri, document](MeetingBrowser& self) {
    // BlockedByClient ends the request with a network error in the page.
    auto fail = [&] { self.pipe->send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, self.session); };
    // A URL that begins with origin is answered from resourceRequested; no response, or an
    // exception, fails the request.
    if (uri.compare(0, self.origin.size(), self.origin) == 0) {
      std::optional<WebResourceResponse> response;
      try {
        if (self.handlers.resourceRequested) response = self.handlers.resourceRequested(uri);
      } catch (std::exception const&) {
        response.reset();
      }
      if (!response) return fail();
      nlohmann::json headers = nlohmann::json::array();
      for (auto const& [name, value] : response->headers) headers.push_back({{"name", name}, {"value", value}});
      self.pipe->send("Fetch.fulfillRequest",
                      {{"requestId", id},
                       {"responseCode", response->status},
                       {"responsePhrase", response->reason},
                       {"responseHeaders", std::move(headers)},
                       {"body", nativeui::toBase64(std::string_view(response->body))}},
                      self.session);
      return;
    }
    // "No content" keeps the current document: the stand-in for cancelling.
    if (document && self.handlers.navigationStarting && self.handlers.navigationStarting(uri)) {
      self.pipe->send("Fetch.fulfillRequest", {{"requestId", id}, {"responseCode", 204}}, self.session);
      return;
    }
    fail();
  });
}

void MeetingBrowser::navigate(std::string const& uri) {
  if (closing) return;
  std::weak_ptr<MeetingBrowser> weak = weak_from_this();
  pipe->send("Page.navigate", {{"url", uri}}, session, [weak](nlohmann::json const& result, std::string const& error) {
    auto self = weak.lock();
    if (!self) return;
    // A browser that went away while navigating has loaded nothing: its
    // end is reported as such, not as a page that is there to talk to.
    if (error == "closed") return;
    // Either a protocol error or an errorText in the result counts as a failed navigation.
    if (!error.empty() || result.contains("errorText")) self->completeNavigation(false);
  });
}

void MeetingBrowser::postWebMessageAsJson(nlohmann::json const& message) {
  if (closing) throw std::runtime_error("Tarayıcı kapalı.");
  // No answer is asked for; a false send means the pipe is already closed.
  if (!pipe->send("Runtime.callFunctionOn",
                  {{"functionDeclaration", kDeliver},
                   {"executionContextId", mainContext.load()},
                   {"arguments", nlohmann::json::array({{{"value", message}}})}},
                  session))
    throw std::runtime_error("Tarayıcı kapalı.");
}

void MeetingBrowser::callFunction(std::string const& functionDeclaration, nlohmann::json const& argument,
                                  bool userGesture, Done done, bool awaitPromise) {
  DevToolsPipe::Answer answer;
  // The answer posts the by-value result, or the error text, to done on the UI thread; if the
  // browser has gone or is closing by then, done is not called.
  if (done)
    answer = [weak = weak_from_this(), done](nlohmann::json const& result, std::string const& error) {
      nlohmann::json value;
      if (auto remote = result.find("result"); remote != result.end() && remote->is_object())
        value = remote->value("value", nlohmann::json());
      if (auto self = weak.lock())
        self->postToUi([done, value = std::move(value), error](MeetingBrowser&) { done(value, error); });
    };
  nlohmann::json params = {{"functionDeclaration", functionDeclaration},
                           {"executionContextId", mainContext.load()},
                           {"arguments", nlohmann::json::array({{{"value", argument}}})},
                           {"userGesture", userGesture},
                           {"awaitPromise", awaitPromise},
                           {"returnByValue", true}};
  // When the browser is closing or the send fails, done runs at once, on the caller's thread.
  bool const sent = !closing && pipe->send("Runtime.callFunctionOn", std::move(params), session, answer);
  if (!sent && done) done(nlohmann::json(), "Tarayıcı kapalı.");
}

void MeetingBrowser::setMediaPermission(bool granted, std::function<void(std::string const& error)> done) {
  // One answer comes for the camera and one for the microphone. Whichever brings remaining to zero
  // posts done with the last error seen, or an empty text when both succeeded.
  auto remaining = std::make_shared<std::atomic<int>>(2);
  auto failure = std::make_shared<std::string>();
  auto failureLock = std::make_shared<std::mutex>();
  for (char const* name : {"camera", "microphone"}) {
    DevToolsPipe::Answer answer = [weak = weak_from_this(), done, remaining, failure, failureLock](
                                      nlohmann::json const&, std::string const& error) {
      {
        std::lock_guard guard(*failureLock);
        if (!error.empty()) *failure = error;
      }
      if (--*remaining != 0 || !done) return;
      if (auto self = weak.lock()) self->postToUi([done, failure](MeetingBrowser&) { done(*failure); });
    };
    if (closing || !pipe->send("Browser.setPermission",
                               {{"permission", {{"name", name}}},
                                {"setting", granted ? "granted" : "denied"},
                                {"origin", originNoSlash}},
                               {}, answer)) {
      if (done) done("Tarayıcı kapalı.");
      return;
    }
  }
}

void MeetingBrowser::close() {
  // Only the first call acts. The process is stopped before the pipe is joined, so the reader sees
  // the browser's end; the hidden-window watcher goes last.
  if (closing.exchange(true)) return;
  // The browser goes first: a write it no longer reads then fails at once.
  if (process) process->stop();
  if (pipe) pipe->close();
  if (pipe) pipe->join();
  hiddenWindows.reset();
}

}  // namespace browser
