#pragma once
// The meeting page in the real browser with the test as its program: the
// page's resources served as the program serves them, its calls answered by
// a scripted back end, every typed message it sends kept in order, and the
// frame acknowledgements in the test's hands. Plus what a call between
// browsers needs: a network with only loopback and a camera picture file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/meeting_browser.h"
#include "meeting_fixture.h"
#include "support/camera_video.h"

namespace hv::test {

// Moves this process (and what it starts later) into a network namespace of
// its own whose only interface is loopback. Call before any thread starts;
// false when the process may not (it needs root).
bool enterLoopbackOnlyNetwork();
// The same, and then inside it the user folders of the test's own and the
// shared back end, as the call tests between accounts need them.
bool enterLoopbackCloudNetwork();


// Headless (or on the X display given), fake camera and microphone from the
// file (the browser's built-in all-green camera when it is empty), peer
// connections on loopback.
browser::LaunchOptions meetingPageOptions(std::filesystem::path const& productFolder, std::string const& video,
                                          std::string const& display = {});

class PageHarness {
 public:
  PageHarness(UiLoop& loop, browser::LaunchOptions options);
  ~PageHarness();

  // Answers a call: its result, or throw for an error reply with the text.
  std::function<nlohmann::json(nlohmann::json const& request)> backEnd;
  // Replies to these actions wait until release().
  std::set<std::string> held;
  // Frames are acknowledged at once unless this is cleared.
  bool ackFrames = true;
  // Served in place of the program's page files (by resource id).
  std::map<unsigned, std::string> resources;
  // open() waits for the page's first "native-state" unless cleared.
  bool waitForState = true;
  // Sees every typed message as it arrives.
  std::function<void(nlohmann::json const&)> observer;

  // Starts the browser and loads the page; throws when it does not load.
  void open();
  void reload();
  // A program command; "mic", "sound" and "screen" with a user gesture.
  void control(nlohmann::json command);
  void grantMedia(bool granted);
  pid_t browserPid() const;
  void ack(nlohmann::json const& sequence);
  void release();
  // Calls a function of the page without waiting.
  void invoke(std::string const& function, nlohmann::json const& argument);
  // Calls a function of the page and waits for its value.
  nlohmann::json page(std::string const& function, nlohmann::json const& argument = nullptr);
  bool waitFor(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Runs the loop for a while.
  void pass(std::chrono::milliseconds time);

  // The page's calls (requests) and typed messages, in arrival order.
  std::vector<nlohmann::json> calls;
  std::vector<nlohmann::json> messages;
  std::vector<std::chrono::steady_clock::time_point> messageTimes;
  int loads = 0;

  nlohmann::json lastOf(std::string const& type) const;
  std::size_t countCalls(std::string const& action) const;
  // The page's status line as the last "native-state" gave it.
  std::string status() const;

  UiLoop& loop;

 private:
  void onMessage(std::string const& json);
  void answer(nlohmann::json const& id, nlohmann::json const& request);

  browser::LaunchOptions options;
  std::shared_ptr<browser::MeetingBrowser> browser;
  std::vector<std::pair<nlohmann::json, nlohmann::json>> waiting;
};

// A room back end in memory for pages of one test: rooms, members, signals
// relayed between the pages, the screen owner.
class FakeRooms {
 public:
  nlohmann::json handle(nlohmann::json const& request);
  // The room lets a member go, as it does one silent for too long.
  void drop(std::string const& room, std::string const& client);
  // The room ends, as an empty one does after a while.
  void end(std::string const& room);
  std::vector<std::string> members(std::string const& room) const;
  nlohmann::json profile = {{"name", "Deniz"}, {"email", "deniz@example.org"}, {"photoURL", ""}};

 private:
  struct Room {
    std::vector<std::string> members;
    std::vector<nlohmann::json> signals;  // {"to", "id", "from", "payload"}
    std::string screenOwner;
  };
  std::map<std::string, Room> rooms;
  int nextSignal = 1;
  int nextRoom = 1;
};

}  // namespace hv::test
