#pragma once
// A meetings page controller outside the main window: a UI thread loop of
// the test's own, a fake owner with an injected clock and a scripted core,
// and the test page served in place of the program's page.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "meetings/meeting.h"

namespace hv::test {

// The UI thread: work queued from any thread, run by the thread that waits.
class UiLoop {
 public:
  bool post(std::function<void()> work);
  // Runs queued work until done() holds or the timeout passes; returns done().
  bool runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void shutdown();

 private:
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopped = false;
};

// A y4m file of a few grey frames for the fake camera.
std::filesystem::path writeFakeVideo(std::filesystem::path const& folder);

class FakeOwner : public nativeui::MeetingOwner {
 public:
  FakeOwner(UiLoop& loop, std::filesystem::path productFolder);
  ~FakeOwner() override;

  bool testMode() const override { return test; }
  bool closing() const override { return closingFlag; }
  nlohmann::json accountProfile() const override { return profile; }
  std::string currentVersion() const override { return version; }
  std::vector<nativeui::ViewerLink> viewers() const override { return viewerList; }
  void* hostHandle() const override { return host; }
  nlohmann::json callCore(void* handle, nlohmann::json const& request, bool hostCommand) override;
  void runJob(std::function<void()> job) override;
  bool post(std::function<void()> work) override { return loop.post(std::move(work)); }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  std::int64_t steadyNow() const override { return now; }
  browser::LaunchOptions browserOptions() const override;
  std::string pageResource(unsigned id) const override;

  // Runs the timers that are due by the injected clock (UI thread).
  void fireTimers();

  // Runs the jobs held so far (on threads of their own) and lets later
  // ones run at once.
  void releaseJobs();

  UiLoop& loop;
  std::filesystem::path productFolder;
  bool test = true;
  bool closingFlag = false;
  nlohmann::json profile = nlohmann::json::object();
  std::string version = "1.2.3";
  std::vector<nativeui::ViewerLink> viewerList;
  void* host = reinterpret_cast<void*>(0x1000);
  std::atomic<std::int64_t> now{1'000'000'000};
  // Jobs wait until releaseJobs while set.
  bool holdJobs = false;
  // The core: (handle, request, hostCommand) -> reply; throws for "Error".
  std::function<nlohmann::json(void*, nlohmann::json const&, bool)> core;
  // Calls the core saw, in order (any thread).
  std::mutex callsLock;
  std::vector<std::tuple<void*, nlohmann::json, bool>> calls;
  // Served in place of the built-in page (empty = the built-in one).
  std::map<unsigned, std::string> resources;
  // The test page answers the device dialog's request with one camera and
  // one microphone.
  bool pageListsDevices = false;

 private:
  std::vector<std::function<void()>> held;
  std::multimap<std::int64_t, std::function<void()>> timers;
  std::vector<std::thread> threads;
};

// The test page's two files (index.html and meeting.js).
// listsDevices: the page answers the device dialog with one camera and one
// microphone.
std::map<unsigned, std::string> testPageResources(bool listsDevices = false);

// Opens a controller on the test page and waits until the page is ready;
// throws std::runtime_error with the status text when it does not load.
std::shared_ptr<nativeui::Meeting> openOnTestPage(FakeOwner& owner, std::u16string room = {},
                                                  bool desktopCall = false, bool autoJoin = false);

// Calls a function of the page and waits for its value (promises awaited).
nlohmann::json callPage(UiLoop& loop, nativeui::Meeting& meeting, std::string const& function,
                        nlohmann::json const& argument = nullptr);
// The same, waiting with `wait` (true once `done` holds, false on giving up).
using PageWait = std::function<bool(std::function<bool()> const& done)>;
nlohmann::json callPage(PageWait const& wait, nativeui::Meeting& meeting, std::string const& function,
                        nlohmann::json const& argument);

}  // namespace hv::test
