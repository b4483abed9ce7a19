#include "meeting_fixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common.h"
#include "meetings/meeting_resources.h"

namespace hv::test {

// Once shutdown has run, work is refused and false returned, so work posted late is dropped; the
// notify wakes a runUntil that is waiting on an empty queue.
bool UiLoop::post(std::function<void()> work) {
  std::lock_guard guard(lock);
  if (stopped) return false;
  queue.push_back(std::move(work));
  wake.notify_one();
  return true;
}

// done() is checked before each item, so a condition that already holds returns at once without
// running any work.
bool UiLoop::runUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout) {
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::function<void()> work;
    {
      std::unique_lock guard(lock);
      // With a predicate, wait_until returns false only when the deadline passes with the queue
      // still empty; done() is then asked once more, since work run earlier may have satisfied it.
      if (!wake.wait_until(guard, deadline, [&] { return !queue.empty(); })) return done();
      work = std::move(queue.front());
      queue.pop_front();
    }
    // The work runs outside the lock, so it may post further work to this same loop without
    // deadlocking.
    work();
  }
}

// Queued work is discarded unrun, and every later post returns false.
void UiLoop::shutdown() {
  std::lock_guard guard(lock);
  stopped = true;
  queue.clear();
}

std::filesystem::path writeFakeVideo(std::filesystem::path const& folder) {
  std::filesystem::create_directories(folder);
  auto path = folder / "camera.y4m";
  std::ofstream out(path, std::ios::binary);
  int const width = 64, height = 48;
  // 64×48 at 10 frames a second in 4:2:0, so each frame is 64×48×3/2 = 4608 bytes: a full luma
  // plane and two quarter-size chroma planes.
  out << "YUV4MPEG2 W" << width << " H" << height << " F10:1 Ip A1:1 C420jpeg\n";
  std::string frame(width * height * 3 / 2, '\x80');
  for (int i = 0; i < 10; ++i) out << "FRAME\n" << frame;
  return path;
}

FakeOwner::FakeOwner(UiLoop& loop, std::filesystem::path productFolder)
    : loop(loop), productFolder(std::move(productFolder)) {
  core = [](void*, nlohmann::json const&, bool) { return nlohmann::json::object(); };
}

// Held jobs are started first so that every job has a thread, then all threads are joined.
FakeOwner::~FakeOwner() {
  releaseJobs();
  for (auto& thread : threads) thread.join();
}

nlohmann::json FakeOwner::callCore(void* handle, nlohmann::json const& request, bool hostCommand) {
  {
    // Jobs on their own threads may call the core, so the record is appended under the lock; the
    // core itself runs outside it.
    std::lock_guard guard(callsLock);
    calls.emplace_back(handle, request, hostCommand);
  }
  return core(handle, request, hostCommand);
}

void FakeOwner::runJob(std::function<void()> job) {
  // Held jobs start only at releaseJobs; others get a thread at once, joined in the destructor.
  if (holdJobs)
    held.push_back(std::move(job));
  else
    threads.emplace_back(std::move(job));
}

void FakeOwner::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  // Keyed by due time in nanoseconds on the injected clock: with now at 1,000,000,000, a 250 ms
  // delay is due at 1,250,000,000 and runs only once a test advances now and calls fireTimers.
  timers.emplace(now + std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count(), std::move(work));
}

void FakeOwner::fireTimers() {
  // Due work is taken out before any of it runs, so a timer posted from inside a run waits for a
  // later fireTimers rather than disturbing this walk; the multimap yields due work in time order,
  // equal times in posting order.
  std::vector<std::function<void()>> due;
  for (auto it = timers.begin(); it != timers.end() && it->first <= now;) {
    due.push_back(std::move(it->second));
    it = timers.erase(it);
  }
  for (auto& work : due) work();
}

void FakeOwner::releaseJobs() {
  holdJobs = false;
  for (auto& job : held) threads.emplace_back(std::move(job));
  held.clear();
}

browser::LaunchOptions FakeOwner::browserOptions() const {
  browser::LaunchOptions options;
  options.productFolder = productFolder;
  options.headless = true;
  // These tests are about other things than a slow start on a busy machine.
  options.answerLimit = std::chrono::minutes(1);
  // The fake camera file is written afresh into the product folder each time options are asked
  // for.
  options.fakeVideoFile = writeFakeVideo(productFolder).string();
  return options;
}

std::string FakeOwner::pageResource(unsigned id) const {
  // A page resource set by the test wins; any other id falls back to the program's built-in bytes.
  if (auto found = resources.find(id); found != resources.end()) return found->second;
  return nativeui::resourceBytes(id);
}

std::map<unsigned, std::string> testPageResources(bool listsDevices) {
  auto read = [](char const* name) {
    std::ifstream in(std::filesystem::path(HALVIO_TEST_PAGE_DIR) / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string script = read("test_page.js");
  // Appending the flag after the script lets the test page answer the device request without a
  // second script file.
  if (listsDevices) script += "\nwindow.answerDevices = true;\n";
  return {{201, read("test_page.html")}, {203, script}};
}

std::shared_ptr<nativeui::Meeting> openOnTestPage(FakeOwner& owner, std::u16string room, bool desktopCall,
                                                  bool autoJoin) {
  owner.resources = testPageResources(owner.pageListsDevices);
  auto meeting = std::make_shared<nativeui::Meeting>(&owner, std::move(room), desktopCall, autoJoin);
  auto const start = std::chrono::steady_clock::now();
  meeting->open();
  // Ends on either a ready page or a non-empty status, the latter being how a failed start shows;
  // three minutes allows for a slow browser start.
  owner.loop.runUntil([&] { return meeting->bridge.pageReady || !meeting->layout.statusText.empty(); }, std::chrono::minutes(3));
  if (std::getenv("MEETING_TIMING"))
    std::fprintf(stderr, "open took %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // A status without a ready page becomes the exception text.
  if (!meeting->bridge.pageReady) throw std::runtime_error("page not ready: " + nativeui::toUtf8(meeting->layout.statusText));
  return meeting;
}

nlohmann::json callPage(UiLoop& loop, nativeui::Meeting& meeting, std::string const& function,
                        nlohmann::json const& argument) {
  // Waits with the loop's default 30 second limit.
  return callPage([&](std::function<bool()> const& done) { return loop.runUntil(done); }, meeting, function, argument);
}

nlohmann::json callPage(PageWait const& wait, nativeui::Meeting& meeting, std::string const& function,
                        nlohmann::json const& argument) {
  // Shared with the answer, which may come after a timed-out wait.
  struct Outcome {
    bool done = false;
    nlohmann::json value;
    std::string failure;
  };
  // Shared with the callback because the answer can arrive after the wait has given up and this
  // frame is gone.
  auto outcome = std::make_shared<Outcome>();
  meeting.bridge.webView->callFunction(
      function, argument, false,
      [outcome](nlohmann::json const& result, std::string const& error) {
        outcome->value = result;
        outcome->failure = error;
        outcome->done = true;
      },
      true);
  // No answer within the wait names the function in the exception; an answer with error text
  // throws that text instead.
  if (!wait([&] { return outcome->done; })) throw std::runtime_error("page did not answer " + function);
  if (!outcome->failure.empty()) throw std::runtime_error(outcome->failure);
  return outcome->value;
}

}  // namespace hv::test
