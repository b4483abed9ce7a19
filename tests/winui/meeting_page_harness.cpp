/*
 * Hosts the meeting page in a real browser, with this test playing the native program. open()
 * starts the browser through the UiLoop and serves the page files from an origin, either from test
 * overrides or the program's resources. It then waits for the first load and, unless waitForState
 * is cleared, the first native-state. Messages from the origin that carry a "type" are kept in
 * order and can be auto-acknowledged as frames. Other messages are calls: each is answered through
 * backEnd, or parked until release() when its action is held. FakeRooms is an in-memory room
 * service that a test can plug in as that back end. The file also sets up a loopback-only network
 * namespace and browser options.
 */
#include "meeting_page_harness.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "meetings/meeting.h"
#include "meetings/meeting_resources.h"
#include "support/cloud_server.h"

namespace hv::test {

using nlohmann::json;

bool enterLoopbackOnlyNetwork() {
  // A fresh network namespace has only a loopback interface, and it starts down. If unshare fails,
  // typically for lack of privilege, nothing else is tried.
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  // The struct is zero-initialised and at most IFNAMSIZ-1 bytes are copied, so the name stays
  // terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  // The flags are written back only if reading them succeeded, so a failed read never sets the
  // flags to just IFF_UP.
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

bool enterLoopbackCloudNetwork() {
  // Order matters: the namespace is entered first, so the folders and the shared back end are set
  // up from inside it.
  if (!enterLoopbackOnlyNetwork()) return false;
  isolateUserFolders();
  CloudServer::shared();
  return true;
}

browser::LaunchOptions meetingPageOptions(std::filesystem::path const& productFolder, std::string const& video,
                                          std::string const& display) {
  browser::LaunchOptions options;
  options.productFolder = productFolder;
  options.answerLimit = std::chrono::minutes(1);
  options.extraArguments = {"--allow-loopback-in-peer-connection"};
  // Without a display the browser runs headless and is handed the video file through
  // fakeVideoFile.
  if (display.empty()) {
    options.headless = true;
    options.fakeVideoFile = video;
  } else {
    // A real window on the test's own X server: only there is a screen
    // captured. The camera and microphone stay fake.
    auto const wrapper = productFolder / "browser-on-display";
    std::filesystem::create_directories(productFolder);
    {
      std::ofstream out(wrapper);
      // The script sets DISPLAY and execs the program options held before this replacement,
      // passing every argument on. For example, display ":99" gives DISPLAY=':99' exec '<program>'
      // "$@".
      out << "#!/bin/sh\nDISPLAY='" << display << "' exec '" << options.program.string() << "' \"$@\"\n";
    }
    // Replaces the file's permissions with owner read, write and execute, so the script can be
    // run.
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    options.program = wrapper;
    options.extraArguments.push_back("--ozone-platform=x11");
    options.extraArguments.push_back("--use-fake-device-for-media-stream");
    if (!video.empty()) options.extraArguments.push_back("--use-file-for-fake-video-capture=" + video);
  }
  return options;
}

PageHarness::PageHarness(UiLoop& loop, browser::LaunchOptions options) : loop(loop), options(std::move(options)) {}

PageHarness::~PageHarness() {
  if (browser) browser->close();
}

void PageHarness::open() {
  std::string const origin = nativeui::meetingOrigin;
  browser::BrowserHandlers handlers;
  handlers.resourceRequested = [this, origin](std::string const& uri) -> std::optional<browser::WebResourceResponse> {
    std::string path = uri.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    browser::WebResourceResponse response;
    // The origin prefix and any query or fragment are stripped before matching. For example,
    // origin + "meeting.js?v=2" becomes "meeting.js", which is id 203, served as JavaScript with
    // status 200. Any other path gets id 0, a 404, and the text/html type.
    unsigned id = path == "index.html" ? 201 : path == "meeting.css" ? 202 : path == "meeting.js" ? 203 : 0;
    char const* type = id == 203 ? "application/javascript" : id == 202 ? "text/css" : "text/html";
    response.status = id ? 200 : 404;
    // A test override under the id wins over the program's bytes. With id 0, only an override
    // gives a 404 a body.
    if (auto found = resources.find(id); found != resources.end())
      response.body = found->second;
    else if (id)
      response.body = nativeui::resourceBytes(id);
    response.headers = {{"Content-Type", std::string(type) + "; charset=utf-8"}};
    return response;
  };
  // rfind(origin, 0) is a prefix test, so this is true exactly for URIs outside the page's origin.
  handlers.navigationStarting = [origin](std::string const& uri) { return uri.rfind(origin, 0) != 0; };
  handlers.webMessageReceived = [this, origin](std::string const& source, std::string const& text) {
    // Messages from any other source are ignored.
    if (source.rfind(origin, 0) == 0) onMessage(text);
  };
  // Every completed navigation counts, failed or not, since the flag is ignored.
  handlers.navigationCompleted = [this](bool) { ++loads; };
  std::string failure;
  bool done = false;
  // Creation is asynchronous. Its callback runs on the loop and sets done, and runUntil below
  // pumps until it does.
  browser::MeetingBrowser::create(
      options, origin, [this](std::function<void()> work) { return loop.post(std::move(work)); }, std::move(handlers),
      [&](std::shared_ptr<browser::MeetingBrowser> made, std::string const& error) {
        browser = std::move(made);
        failure = error;
        done = true;
      });
  // A timeout and a callback with no browser both throw, the latter with the reported error text.
  if (!loop.runUntil([&] { return done; }, std::chrono::minutes(3)) || !browser)
    throw std::runtime_error("browser did not start: " + failure);
  browser->navigate(origin + "index.html");
  if (!waitFor([&] { return loads > 0 && (!waitForState || !lastOf("native-state").is_null()); },
               std::chrono::minutes(2)))
    throw std::runtime_error("page did not load");
}

void PageHarness::reload() {
  // Only messages after this index are searched for the new page's device report.
  auto const before = messages.size();
  // The reload is deferred with setTimeout, so this call still returns the old document's
  // timeOrigin before that document goes away.
  json const old = page("function () { setTimeout(() => location.reload(), 0); return performance.timeOrigin; }");
  // The old document may still post (a device list that arrived late), so a
  // message alone does not show the new page. Its scripts have run once it
  // has loaded, and its messages reach us before this answer does.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    json now;
    try {
      now = page("function () { return document.readyState === 'complete' ? performance.timeOrigin : null; }");
    } catch (std::runtime_error const&) {
      // The old document went away while it was asked.
    }
    // The new document is recognised by a timeOrigin different from the old one. While the old
    // document answers null or fails, polling continues every 20 ms until the two-minute deadline.
    if (now.is_number() && now != old) break;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("page did not reload");
    pass(std::chrono::milliseconds(20));
  }
  for (auto i = before; i < messages.size(); ++i)
    if (messages[i].value("type", "") == "native-devices") return;
  throw std::runtime_error("the reloaded page sent no native-devices");
}

void PageHarness::onMessage(std::string const& text) {
  // Parsing without exceptions yields a discarded value for bad JSON, which is not an object, so
  // the message is dropped.
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (message.contains("type")) {
    messages.push_back(message);
    messageTimes.push_back(std::chrono::steady_clock::now());
    if (observer) observer(message);
    // A frame without a sequence is acknowledged as 0.
    if (message["type"] == "video-frame" && ackFrames) ack(message.value("sequence", json(0)));
    return;
  }
  // A call without "request" is recorded and answered as an empty request.
  json const request = message.value("request", json::object());
  calls.push_back(request);
  // Held calls keep their id, so release() can still answer them later.
  if (held.count(request.value("action", ""))) {
    waiting.emplace_back(message["id"], request);
    return;
  }
  answer(message["id"], request);
}

void PageHarness::answer(json const& id, json const& request) {
  json reply = {{"id", id}};
  try {
    // The reply carries either result or error. With no backEnd, the result is an empty object. A
    // thrown exception's text becomes the error the page sees.
    reply["result"] = backEnd ? backEnd(request) : json::object();
  } catch (std::exception const& error) {
    reply["error"] = error.what();
  }
  // Replies to a closed browser are dropped.
  if (browser && !browser->closed()) browser->postWebMessageAsJson(reply);
}

void PageHarness::release() {
  // Clearing held first means calls arriving after release are answered immediately. The
  // moved-from vector is cleared explicitly, because a moved-from vector's contents are
  // unspecified. Parked calls are then answered in arrival order.
  held.clear();
  auto pending = std::move(waiting);
  waiting.clear();
  for (auto const& [id, request] : pending) answer(id, request);
}

void PageHarness::control(json command) {
  // The action is read before "type" is added, and the command posted keeps every field the test
  // gave.
  std::string const action = command.value("action", "");
  command["type"] = "native-control";
  if (action == "mic" || action == "sound" || action == "screen")
    browser->callFunction("function (command) { return globalThis.halvioMediaControl(command); }", command, true);
  else
    browser->postWebMessageAsJson(command);
}

void PageHarness::grantMedia(bool granted) {
  bool done = false;
  browser->setMediaPermission(granted, [&](std::string const&) { done = true; });
  loop.runUntil([&] { return done; });
}

// Returns -1 when there is no browser.
pid_t PageHarness::browserPid() const { return browser ? browser->pid() : -1; }

void PageHarness::ack(json const& sequence) {
  browser->postWebMessageAsJson({{"type", "video-frame-ack"}, {"sequence", sequence}});
}

void PageHarness::invoke(std::string const& function, json const& argument) {
  browser->callFunction(function, argument, false, {}, true);
}

json PageHarness::page(std::string const& function, json const& argument) {
  struct Outcome {
    bool done = false;
    json value;
    std::string failure;
  };
  // The outcome is shared with the callback, so an answer arriving after the one-minute timeout
  // writes into live memory rather than a finished stack frame.
  auto outcome = std::make_shared<Outcome>();
  browser->callFunction(
      function, argument, false,
      [outcome](json const& result, std::string const& error) {
        outcome->value = result;
        outcome->failure = error;
        outcome->done = true;
      },
      true);
  if (!loop.runUntil([&] { return outcome->done; }, std::chrono::minutes(1)))
    throw std::runtime_error("page did not answer " + function);
  if (!outcome->failure.empty()) throw std::runtime_error(outcome->failure);
  return outcome->value;
}

bool PageHarness::waitFor(std::function<bool()> const& done, std::chrono::milliseconds limit) {
  return loop.runUntil(done, limit);
}

// The predicate is never true, so the loop runs for the whole time.
void PageHarness::pass(std::chrono::milliseconds time) { loop.runUntil([] { return false; }, time); }

json PageHarness::lastOf(std::string const& type) const {
  // Searches from the newest message, so the latest of that type wins. Returns null when there is
  // none, which callers test with is_null.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->value("type", "") == type) return *it;
  return nullptr;
}

std::size_t PageHarness::countCalls(std::string const& action) const {
  std::size_t count = 0;
  // The bool comparison adds 0 or 1.
  for (auto const& call : calls) count += call.value("action", "") == action;
  return count;
}

std::string PageHarness::status() const {
  json const state = lastOf("native-state");
  // Returns "" until a native-state object has arrived.
  return state.is_object() ? state.value("status", "") : "";
}

// Removes the client's membership, every pending signal to or from it, and its screen ownership.
// The room itself stays, even when empty. An unknown room is a no-op.
void FakeRooms::drop(std::string const& room, std::string const& client) {
  auto found = rooms.find(room);
  if (found == rooms.end()) return;
  std::erase(found->second.members, client);
  std::erase_if(found->second.signals, [&](json const& signal) { return signal["to"] == client || signal["from"] == client; });
  if (found->second.screenOwner == client) found->second.screenOwner.clear();
}

void FakeRooms::end(std::string const& room) { rooms.erase(room); }

std::vector<std::string> FakeRooms::members(std::string const& room) const {
  auto found = rooms.find(room);
  return found == rooms.end() ? std::vector<std::string>() : found->second.members;
}

// bootstrap, contacts and create need no room. Every other action needs an existing room and,
// apart from join, membership. Failures are thrown, so answer() turns their text into the page's
// error reply.
json FakeRooms::handle(json const& request) {
  std::string const action = request.value("action", "");
  std::string const client = request.value("client", "");
  std::string const code = request.value("room", "");
  if (action == "bootstrap") {
    json reply = profile;
    reply["code"] = "";
    reply["desktopCall"] = false;
    reply["autoJoin"] = false;
    reply["iceServers"] = json::array();
    return reply;
  }
  if (action == "contacts") return {{"contacts", json::array()}, {"groups", json::array()}};
  if (action == "create") {
    char text[32];
    // Room codes are the counter as 24 lowercase hex digits, so the first is 23 zeros followed by
    // 1. The 32-byte buffer fits that and the terminator, and rooms[text] creates the empty room.
    std::snprintf(text, sizeof text, "%024x", nextRoom++);
    rooms[text];
    return {{"room", text}};
  }
  auto found = rooms.find(code);
  if (found == rooms.end()) throw std::runtime_error("Görüşme bulunamadı.");
  Room& room = found->second;
  // Signals addressed to the caller are handed over and erased, so each is delivered at most once.
  // Signals for others stay queued.
  auto state = [&] {
    json members = json::object();
    for (auto const& member : room.members) members[member] = {{"name", "Kişi " + member.substr(0, 4)}, {"photoURL", ""}};
    json signals = json::array();
    for (auto it = room.signals.begin(); it != room.signals.end();) {
      if ((*it)["to"] == client) {
        signals.push_back({{"id", (*it)["id"]}, {"from", (*it)["from"]}, {"payload", (*it)["payload"]}});
        it = room.signals.erase(it);
      } else {
        ++it;
      }
    }
    return json{{"members", members}, {"signals", signals}, {"title", "Görüşme"}, {"limit", 8},
                {"screenOwner", room.screenOwner}, {"room", code}};
  };
  bool const member = std::find(room.members.begin(), room.members.end(), client) != room.members.end();
  if (action == "join") {
    // Joining again does not duplicate a member.
    if (!member) room.members.push_back(client);
    return state();
  }
  if (!member) throw std::runtime_error("Bu görüşmenin katılımcısı değilsiniz.");
  if (action == "poll") return state();
  if (action == "signal") {
    // Signal ids come from one counter shared by all rooms, as decimal strings. The recipient is
    // not checked against the members.
    room.signals.push_back({{"to", request.value("to", "")},
                            {"id", std::to_string(nextSignal++)},
                            {"from", client},
                            {"payload", request.value("payload", json::object())}});
  } else if (action == "leave") {
    // find cannot miss here, because membership was checked above.
    room.members.erase(std::find(room.members.begin(), room.members.end(), client));
    if (room.screenOwner == client) room.screenOwner.clear();
  } else if (action == "share-screen") {
    // Any member can take the screen. Only the current owner can stop it.
    room.screenOwner = client;
  } else if (action == "stop-screen") {
    if (room.screenOwner == client) room.screenOwner.clear();
  }
  // Any other action from a member also gets ok.
  return {{"ok", true}};
}

}  // namespace hv::test
