#pragma once
// The meetings page on a window of its own: a main window stand-in (its page
// area, Home button and connection centre), offscreen, with the owner of the
// page bridge's tests behind it and the UI thread's own queue.
#include <string>
#include <vector>

#include "meeting_fixture.h"
#include "ui/ui.h"

namespace hv::test {

class UiOwner : public FakeOwner {
 public:
  explicit UiOwner(std::filesystem::path productFolder);
  ~UiOwner() override;

  bool post(std::function<void()> work) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  browser::LaunchOptions browserOptions() const override;
  ui::Window mainWindow() const override { return window; }
  ui::FrameworkElement mainRoot() const override { return root; }
  ui::DispatcherQueue dispatcher() const override;
  void navigate(std::u16string_view page) override { pages.emplace_back(page); }
  nlohmann::json notifications() const override { return notes; }
  bool updateAvailable() const override { return update; }
  ui::UIElement bellIcon(bool dot) const override;
  bool hasSwitch(std::string_view name) const override;
  std::filesystem::path reportFolder() const override { return productFolder; }
  void appendGeometry(ui::Window const&, ui::FrameworkElement const&, std::string const& scenario) override {
    geometry.push_back(scenario);
  }

  UiLoop unused;
  ui::Grid root{nullptr};
  ui::Window window{nullptr};
  // No browser to start: the page opens without its engine.
  bool noBrowser = false;
  std::vector<std::u16string> pages;
  nlohmann::json notes = nlohmann::json::array();
  bool update = false;
  std::vector<std::string> switches;
  std::vector<std::string> geometry;
};

// Opens the page: with the test page in the browser when the owner has one
// (waits until it is ready), else until the failed start is on the status line.
std::shared_ptr<nativeui::Meeting> openPage(UiOwner& owner, std::u16string room = {}, bool desktopCall = false);

// A function of the test page, its value awaited.
nlohmann::json pageValue(nativeui::Meeting& meeting, std::string const& function,
                         nlohmann::json const& argument = nullptr);
// What the page was sent, in order (its "received" list).
std::vector<nlohmann::json> pageReceived(nativeui::Meeting& meeting);
// Waits until the page has received count messages; returns them.
std::vector<nlohmann::json> waitReceived(nativeui::Meeting& meeting, std::size_t count);

}  // namespace hv::test
