/*
 * Stands in for the main window so the meeting page can run inside a real WinUI window. The XAML
 * grid is shown offscreen at 1600×1000, and work is posted to the application's DispatcherQueue.
 * Most owner overrides only record what they are given (pages, geometry scenarios) or return
 * fields the test sets. openPage builds a Meeting on such an owner and pumps the UI until the
 * bridge is ready or a status line appears. pageValue, pageReceived and waitReceived query the
 * test page through callPage, pumping the UI while they wait.
 */
#include "meeting_page_fixture.h"

#include <algorithm>

#include "common.h"
#include "ui/ui_test_support.h"

namespace hv::test {
namespace {

// Two columns: a fixed 120-wide column holds the Home button and the rest holds ConnectionContent.
// Both elements are found by these x:Name values.
constexpr char16_t const* kMainMarkup =
    u"<Grid xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation'"
    u" xmlns:x='http://schemas.microsoft.com/winfx/2006/xaml'>"
    u"<Grid.ColumnDefinitions><ColumnDefinition Width='120'/><ColumnDefinition Width='*'/></Grid.ColumnDefinitions>"
    u"<Button x:Name='Home' Content='Home' VerticalAlignment='Top'/>"
    u"<ScrollViewer x:Name='ConnectionContent' Grid.Column='1'/></Grid>";

}  // namespace

UiOwner::UiOwner(std::filesystem::path productFolder) : FakeOwner(unused, std::move(productFolder)) {
  root = ui::XamlReader::Load(kMainMarkup).as<ui::Grid>();
  window = uitest::showWindow(root, 1600, 1000);
}

UiOwner::~UiOwner() {
  // The window is closed before draining, so the work its closing queues runs before the owner
  // goes away.
  if (window) window.Close();
  uitest::drain();
}

bool UiOwner::post(std::function<void()> work) {
  // The return value is TryEnqueue's own, so a post the queue refuses shows up as false.
  return ui::Application::Current()->DispatcherQueue().TryEnqueue([work = std::move(work)] { work(); });
}

void UiOwner::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  auto timer = dispatcher().CreateTimer();
  timer.Interval(delay);
  timer.IsRepeating(false);
  // The timer's own Tick handler holds this pointer, so the timer stays alive with no other owner.
  // Moving it out on the first tick releases that reference, and the single-shot timer is stopped
  // before work runs.
  auto holder = std::make_shared<ui::DispatcherQueueTimer>(timer);
  timer.Tick([holder, work = std::move(work)](auto&&, auto&&) mutable {
    auto keep = std::move(holder);
    if (keep) keep->Stop();
    work();
  });
  timer.Start();
}

ui::DispatcherQueue UiOwner::dispatcher() const { return ui::Application::Current()->DispatcherQueue(); }

browser::LaunchOptions UiOwner::browserOptions() const {
  auto options = FakeOwner::browserOptions();
  // Points the browser program at a "no-browser" path under the product folder, so the page opens
  // without its engine.
  if (noBrowser) options.program = productFolder / "no-browser";
  return options;
}

ui::UIElement UiOwner::bellIcon(bool dot) const { return nativeui::makeText(dot ? u"dot" : u"bell", 12, false, false); }

bool UiOwner::hasSwitch(std::string_view name) const {
  return std::find(switches.begin(), switches.end(), name) != switches.end();
}

std::shared_ptr<nativeui::Meeting> openPage(UiOwner& owner, std::u16string room, bool desktopCall) {
  // Test page resources are set only when a browser will load them.
  if (!owner.noBrowser) owner.resources = testPageResources(owner.pageListsDevices);
  auto meeting = std::make_shared<nativeui::Meeting>(&owner, std::move(room), desktopCall, false);
  meeting->open();
  // Readiness and a non-empty status line both end the wait. The status line is how a failed start
  // shows itself.
  uitest::pumpUntil([&] { return meeting->bridge.pageReady || !meeting->layout.statusText.empty(); }, std::chrono::minutes(3));
  // With noBrowser, a status line rather than readiness is the expected outcome, so no error is
  // thrown.
  if (!owner.noBrowser && !meeting->bridge.pageReady)
    throw std::runtime_error("page not ready: " + nativeui::toUtf8(meeting->layout.statusText));
  uitest::drain();
  return meeting;
}

nlohmann::json pageValue(nativeui::Meeting& meeting, std::string const& function, nlohmann::json const& argument) {
  return callPage([](std::function<bool()> const& done) { return uitest::pumpUntil(done, std::chrono::seconds(60)); },
                  meeting, function, argument);
}

std::vector<nlohmann::json> pageReceived(nativeui::Meeting& meeting) {
  auto value = pageValue(meeting, "() => window.received");
  std::vector<nlohmann::json> list;
  // A missing or non-array window.received gives an empty list rather than an error.
  if (value.is_array())
    for (auto& entry : value) list.push_back(entry);
  return list;
}

std::vector<nlohmann::json> waitReceived(nativeui::Meeting& meeting, std::size_t count) {
  std::vector<nlohmann::json> list;
  // Up to 300 rounds of about 50 ms each, roughly 15 s plus query time. If the count is never
  // reached, the last, shorter list is returned.
  for (int i = 0; i < 300; ++i) {
    list = pageReceived(meeting);
    if (list.size() >= count) break;
    uitest::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  return list;
}

}  // namespace hv::test
