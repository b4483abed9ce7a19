// The meetings entry of the main window: opening the meetings page (with or
// without a room, as an ordinary meeting or as the call with a connected
// computer), the contacts and messenger pages, and what the pages' controller
// needs of this window.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common.h"
#include "main_window/main_window.h"
#include "meetings/meeting.h"
#include "meetings/meeting_resources.h"
#include "meetings/meeting_windows.h"
#include "notifications.h"
#include "self_test/self_test.h"
#include "shell/command_line.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/user_folders.h"
#include "viewer/viewer.h"

namespace nativeui {
namespace {

// Work queued for this window's meetings: refused once the window is gone,
// and dropped if it was queued before and runs after. The window goes on
// the UI thread, where the queued work runs, so checking at run time is
// enough there.
class MeetingQueue {
 public:
  explicit MeetingQueue(ui::DispatcherQueue queue) : queue(std::move(queue)) {}

  bool post(std::shared_ptr<MeetingQueue> const& self, std::function<void()> work) {
    std::lock_guard guard(lock);
    return open && queue && queue.TryEnqueue([self, work = std::move(work)] {
             if (self->isOpen()) work();
           });
  }
  void shut() {
    std::lock_guard guard(lock);
    open = false;
  }
  bool isOpen() {
    std::lock_guard guard(lock);
    return open;
  }

 private:
  std::mutex lock;
  bool open = true;
  ui::DispatcherQueue queue;
};

class MainMeetingOwner final : public MeetingOwner {
 public:
  explicit MainMeetingOwner(Main* main) : main(main), parts(main->parts()), queue(std::make_shared<MeetingQueue>(main->dispatcher)) {}
  ~MainMeetingOwner() override { queue->shut(); }

  bool testMode() const override { return main->testMode; }
  bool closing() const override { return main->closing.load(); }
  nlohmann::json accountProfile() const override {
    auto found = parts.account.accountState.find("profile");
    return found != parts.account.accountState.end() && found->is_object() ? *found : nlohmann::json::object();
  }
  std::uint64_t accountGeneration() const override { return parts.account.accountGeneration; }
  std::string currentVersion() const override {
    auto found = parts.notifications.updateState.find("CurrentVersion");
    return found != parts.notifications.updateState.end() && found->is_string() ? found->get<std::string>() : std::string();
  }
  std::vector<ViewerLink> viewers() const override {
    std::vector<ViewerLink> links;
    for (auto const& viewer : parts.connection.viewers) links.push_back({viewer->connection, viewer->closing.load()});
    return links;
  }
  void* hostHandle() const override { return main->hostHandle; }
  nlohmann::json callCore(void* handle, nlohmann::json const& request, bool hostCommand) override {
    return ::callCore(*coreLibrary, handle, request, hostCommand, false);
  }
  void runJob(std::function<void()> job) override { ::runJob(std::move(job)); }
  bool post(std::function<void()> work) override { return queue->post(queue, std::move(work)); }
  std::function<bool(std::function<void()>)> poster() override {
    return [queue = queue](std::function<void()> work) { return queue->post(queue, std::move(work)); };
  }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
    auto timer = main->dispatcher.CreateTimer();
    timer.Interval(delay);
    timer.IsRepeating(false);
    // The timer keeps itself until it has fired.
    auto holder = std::make_shared<ui::DispatcherQueueTimer>(timer);
    timer.Tick([holder, queue = queue, work = std::move(work)](auto&&, auto&&) mutable {
      auto keep = std::move(holder);
      if (keep) keep->Stop();
      if (queue->isOpen()) work();
    });
    timer.Start();
  }
  std::int64_t steadyNow() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  browser::LaunchOptions browserOptions() const override {
    browser::LaunchOptions options;
    if (auto base = findLocalAppDataFolder()) options.productFolder = *base / "Halvio";
    // Tests of a call between two programs give each browser a camera of
    // its own: a y4m file in place of the devices. Their network has only
    // loopback, which peer connections skip unless told.
    if (char const* camera = std::getenv("HALVIO_MEETING_TEST_CAMERA"); camera && *camera)
      options.extraArguments = {"--use-fake-device-for-media-stream",
                                "--use-file-for-fake-video-capture=" + std::string(camera),
                                "--allow-loopback-in-peer-connection"};
    return options;
  }
  std::string pageResource(unsigned id) const override { return resourceBytes(id); }

  ui::Window mainWindow() const override { return main->window; }
  ui::FrameworkElement mainRoot() const override { return main->root; }
  ui::DispatcherQueue dispatcher() const override { return main->dispatcher; }
  void navigate(std::u16string_view page) override { main->navigate(page); }
  nlohmann::json notifications() const override {
    auto found = parts.account.accountState.find("notifications");
    return found != parts.account.accountState.end() && found->is_array() ? *found : nlohmann::json::array();
  }
  bool updateAvailable() const override {
    auto found = parts.notifications.updateState.find("Available");
    return found != parts.notifications.updateState.end() && found->is_boolean() && found->get<bool>();
  }
  void showNotifications(ui::FrameworkElement const& anchor) override { main->showNotifications(anchor); }
  ui::UIElement bellIcon(bool dot) const override { return nativeui::bellIcon(dot, false); }
  bool hasSwitch(std::string_view name) const override { return nativeui::hasSwitch(name); }
  // The self-test's output folder: the page's reports go beside the run's
  // other reports, never beside the program.
  std::filesystem::path reportFolder() const override {
    return main->testMode ? nativeui::selfTestFolder() : std::filesystem::path();
  }
  void appendGeometry(ui::Window const& window, ui::FrameworkElement const& element,
                      std::string const& scenario) override {
    nativeui::appendGeometry(window, element, scenario.c_str());
  }

 private:
  Main* main;
  MainParts parts;
  std::shared_ptr<MeetingQueue> queue;
};

}  // namespace

MeetingOwner* Main::meetingOwner() {
  if (!meetingHost) meetingHost = std::make_unique<MainMeetingOwner>(this);
  return meetingHost.get();
}

void Main::openMeetings(std::u16string room, bool desktopCall, bool autoJoin) {
  if (closing.load()) return;
  if (!account.signedIn && !testMode) {
    showAccount(false);
    return;
  }
  if (notifications.updateLocked) return;
  closeMeetingInvite();
  for (auto const& viewer : connection.viewers)
    if (!viewer->closing.load()) viewer->releaseInput();
  if (auto grid = root.try_as<ui::Panel>())
    for (auto const& child : grid.Children())
      if (auto element = child.try_as<ui::FrameworkElement>(); element && ui::Grid::GetColumn(element) == 1)
        element.Visibility(ui::Visibility::Collapsed);
  if (auto meeting = reusableMeeting(desktopCall)) {
    reuseMeeting(*meeting, std::move(room), autoJoin);
    return;
  }
  auto meeting = std::make_shared<Meeting>(meetingOwner(), std::move(room), desktopCall, autoJoin);
  meetingWindows.push_back(meeting);
  meeting->open();
}

void Main::openMeetingPage(std::u16string_view pageMode) {
  openMeetings(u"", false, false);
  // Signed out or locked: the page stays hidden and keeps its mode.
  if (closing.load() || (!account.signedIn && !testMode) || notifications.updateLocked) return;
  for (auto const& meeting : meetingWindows)
    if (!meeting->closed && !meeting->desktopCall) {
      meeting->showPage(toUtf8(pageMode));
      return;
    }
}

}  // namespace nativeui
