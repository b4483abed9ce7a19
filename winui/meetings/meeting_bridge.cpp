// The page bridge: the page's messages and calls, their background jobs and
// completions, the diagnostics file and reports, and the program's commands
// to the page.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "common.h"
#include "meetings/meeting_bridge.h"
#include "meetings/meeting_ice_servers.h"
#include "shell/user_folders.h"

namespace nativeui {
namespace {

constexpr std::array<char const*, 15> kAllowedActions = {
    "bootstrap", "create", "join",      "leave",         "poll",     "signal",      "share-screen", "stop-screen",
    "invite",    "inviteDesktop", "contacts", "addContact", "removeContact", "saveGroup", "removeGroup"};

constexpr std::int64_t kPermissionWindowNs = 30'000'000'000;

std::string textField(nlohmann::json const& object, char const* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool meetingActionAllowed(std::string const& action) {
  for (char const* allowed : kAllowedActions)
    if (action == allowed) return true;
  return false;
}

bool meetingMediaAllowed(std::int64_t now, std::int64_t deadline, bool localMediaLive) {
  return now < deadline || localMediaLive;
}

bool nativeStateHasLocalMedia(nlohmann::json const& state) {
  if (!state.is_object()) return false;
  auto flag = [](nlohmann::json const& object, char const* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
  };
  if (flag(state, "mic") || flag(state, "camera")) return true;
  auto participants = state.find("participants");
  if (participants == state.end() || !participants->is_array()) return false;
  std::string const self = textField(state, "client");
  for (auto const& entry : *participants) {
    if (!entry.is_object()) continue;
    std::string const id = textField(entry, "id");
    if (id == "preview") return true;
    if (!self.empty() && id == self && (flag(entry, "mic") || flag(entry, "camera"))) return true;
  }
  return false;
}

void MeetingBridge::request(std::string const& source, std::string const& text) {
  if (page.pageClosed()) return;
  if (source.compare(0, std::char_traits<char>::length(meetingOrigin), meetingOrigin) != 0) return;
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  std::string type;
  if (auto found = message.find("type"); found != message.end()) {
    if (!found->is_string()) return;
    type = found->get<std::string>();
  }
  if (!type.empty() && pageObserver) pageObserver(message);
  if (type == "video-frame" || type == "native-devices") return host.pageMessage(type, std::move(message));
  if (type == "media-health") return writeDiagnostics(std::move(message));
  if (type == "native-state") {
    // The permission timer needs the page's real devices even while a
    // design preview keeps the call area still.
    localMediaLive = nativeStateHasLocalMedia(message);
    checkPermissionWindow();
    auto const received = message.find("startsReceived");
    startsReceived = received != message.end() && received->is_number_integer() ? received->get<std::int64_t>() : 0;
    auto const starting = message.find("starting");
    pageStarting = starting != message.end() && starting->is_boolean() && starting->get<bool>();
    return host.pageMessage(type, std::move(message));
  }

  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  auto requestField = message.find("request");
  if (requestField == message.end() || !requestField->is_object()) return;
  nlohmann::json request = *requestField;
  std::string action;
  if (auto found = request.find("action"); found != request.end()) {
    if (!found->is_string()) return;
    action = found->get<std::string>();
  }
  if (!meetingActionAllowed(action)) return;
  host.callAsked(action);

  MeetingOwner& main = page.owner();
  void* handle = main.hostHandle();
  bool hostCommand = true;
  // The job keeps its share of the session's handle until it has called
  // the core: a session that ends meanwhile cannot close it under the job.
  CoreConnection session;
  if (action == "inviteDesktop") {
    for (auto const& viewer : main.viewers())
      if (viewer.connection && !viewer.closing) {
        session = viewer.connection;
        handle = session.get();
        hostCommand = false;
        break;
      }
  }
  // The UI thread may change these while the job runs: the job answers
  // with what they were when the call arrived.
  nlohmann::json profile = action == "bootstrap" ? main.accountProfile() : nlohmann::json();
  std::string code = host.inviteCode();
  // The first page's bootstrap takes the automatic join with it.
  bool const join = action == "bootstrap" && std::exchange(autoJoin, false);

  auto self = this->self();
  std::uint64_t const asker = pagesGone;
  main.runJob([self, asker, message = std::move(message), request = std::move(request), action, handle, hostCommand,
                session = std::move(session), profile = std::move(profile), code = std::move(code), join] {
    nlohmann::json result;
    std::string error;
    try {
      if (action == "inviteDesktop") {
        result = self->page.owner().callCore(handle, {{"Kind", "media-invite"}, {"Room", textField(request, "room")}},
                                      hostCommand);
      } else if (action == "bootstrap") {
        nlohmann::json const& known = profile.is_object() ? profile : nlohmann::json::object();
        std::string name = textField(known, "name");
        result = {{"name", known.contains("name") && known["name"].is_string() ? name : "Halvio kullanıcısı"},
                  {"email", textField(known, "email")},
                  {"photoURL", textField(known, "photoURL")},
                  {"code", code},
                  {"desktopCall", self->desktopCall},
                  {"autoJoin", join},
                  {"iceServers", meetingIceServers()}};
      } else {
        result = self->page.owner().callCore(self->page.owner().hostHandle(),
                                      {{"Kind", "account"}, {"action", "meeting"}, {"request", request}}, true);
      }
    } catch (std::exception const& failure) {
      error = failure.what();
      if (error.empty()) error = "Hesap servisi başarısız.";
      result = nlohmann::json();
    }
    self->page.uiQueue()([self, asker, message, request, action, result = std::move(result), error = std::move(error)] {
      // The page that asked is gone (another account's, or its browser
      // died): a later page would take the answer for a call of its own.
      if (self->pagesGone != asker) return;
      self->complete(message, request, action, result, error);
    });
  });
}

void MeetingBridge::complete(nlohmann::json const& message, nlohmann::json const& request, std::string const& action,
                             nlohmann::json const& result, std::string const& error) {
  if (page.pageClosed()) return;
  host.callAnswered(action, request, result, error);
  nlohmann::json reply = {{"id", message["id"]}};
  if (!error.empty())
    reply["error"] = error;
  else
    reply["result"] = result;
  postToPage(reply);
}

void MeetingBridge::postToPage(nlohmann::json const& message) {
  if (!webView) return;
  try {
    webView->postWebMessageAsJson(message);
  } catch (std::exception const&) {
    // The browser is gone; its own handler tells the user.
  }
}

void MeetingBridge::writeDiagnostics(nlohmann::json message) const {
  if (page.owner().testMode()) return;
  auto base = findLocalAppDataFolder();
  if (!base) return;
  std::filesystem::path const file = *base / "Halvio" / "meeting-diagnostics.json";
  try {
    message["version"] = page.owner().currentVersion();
    // Keys come out sorted: the document's objects are ordered maps.
    std::string const text = message.dump(2);
    std::filesystem::path const temporary = file.string() + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      written = n > 0;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) written = false;
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) std::filesystem::remove(temporary);
  } catch (std::exception const&) {
    // Diagnostics never disturb the call.
  }
}

bool meetingControlNeedsPage(std::string const& action) {
  return action != "stop-preview" && action != "leave" && action != "focus";
}

bool meetingControlStarts(std::string const& action) {
  return action == "start" || action == "join" || action == "start-group" || action == "direct-call";
}

bool meetingControlWithdraws(std::string const& action, std::string const& waiting) {
  if (action == "stop-preview") return waiting == "preview";
  if (action == "leave") return meetingControlStarts(waiting);
  return false;
}

bool MeetingBridge::startWaiting() const {
  for (auto const& waiting : waitingControls)
    if (meetingControlStarts(textField(waiting, "action"))) return true;
  return pageReady && webView && (startsSent > startsReceived || pageStarting);
}

void MeetingBridge::sendControl(nlohmann::json command) {
  if (page.pageClosed()) return;
  std::string const action = textField(command, "action");
  // From a stopped engine until its new page has loaded, every command
  // waits for that page, in the order given. A stop given meanwhile wins
  // over the start it follows: the page would otherwise open the camera
  // after the user closed the dialog, or a call after the user left it.
  if (engineStopped || (reloading && !pageReady)) {
    std::erase_if(waitingControls, [&](nlohmann::json const& waiting) {
      return meetingControlWithdraws(action, textField(waiting, "action"));
    });
    if (!meetingControlNeedsPage(action)) return;
    waitingControls.push_back(std::move(command));
    if (engineStopped && !engineStarting) {
      page.setStatus(u"Toplantı motoru yeniden başlatılıyor…", true);
      start();
    }
    return;
  }
  if (!pageReady) return;
  if (action == "preview" || action == "camera" || action == "mic") {
    permissionDeadline = page.owner().steadyNow() + kPermissionWindowNs;
    grantMedia(true);
  }
  command["type"] = "native-control";
  if (action == "mic" || action == "sound" || action == "screen") return evaluateControl(std::move(command));
  if (!webView) return;
  webView->postWebMessageAsJson(command);
  if (meetingControlStarts(action)) ++startsSent;
}

void MeetingBridge::evaluateControl(nlohmann::json command) {
  auto self = this->self();
  if (!webView) return;
  // The command travels as the function's argument, never as script text.
  webView->callFunction("function (command) { return globalThis.halvioMediaControl(command); }", command, true,
                        [self](nlohmann::json const&, std::string const& error) {
                          if (!error.empty()) self->page.setStatus(fromUtf8(error));
                        });
}

void MeetingBridge::checkPermissionWindow() {
  if (page.pageClosed() || !mediaGranted) return;
  if (!meetingMediaAllowed(page.owner().steadyNow(), permissionDeadline, localMediaLive)) grantMedia(false);
}

void MeetingBridge::grantMedia(bool granted) {
  if (!webView || mediaGranted == granted) return;
  mediaGranted = granted;
  webView->setMediaPermission(granted);
  if (granted) schedulePermissionCheck();
}

// Once a second while granted: the page's reports may stop (a hung or
// closed page), the window must still close.
void MeetingBridge::schedulePermissionCheck() {
  std::weak_ptr<MeetingBridge> weak = self();
  page.owner().postAfter(std::chrono::seconds(1), [weak] {
    auto self = weak.lock();
    if (!self || self->page.pageClosed() || !self->mediaGranted) return;
    self->checkPermissionWindow();
    if (self->mediaGranted) self->schedulePermissionCheck();
  });
}

void MeetingBridge::ackFrame(nlohmann::json const& sequence) {
  if (page.pageClosed() || !pageReady) return;
  std::int32_t value = 0;
  if (sequence.is_number_integer()) value = static_cast<std::int32_t>(sequence.get<std::int64_t>());
  ++framesAcked;
  postToPage({{"type", "video-frame-ack"}, {"sequence", value}});
}

std::filesystem::path MeetingBridge::reportsFolder() const {
  std::filesystem::path folder = page.owner().reportFolder();
  return folder.empty() ? exeFolder() : folder;
}

void MeetingBridge::writeReport(char const* name, std::string const& text, bool ended) const {
  std::filesystem::path const path = reportsFolder() / name;
  std::filesystem::path const temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (ended) out << '\n';
    if (!out.flush()) return;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
}

void MeetingBridge::close() {
  if (webView) webView->close();
}

void MeetingBridge::release() {
  close();
  webView.reset();
}

}  // namespace nativeui
