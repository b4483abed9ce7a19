#pragma once
// What a meetings page controller needs of the window that owns it: test
// mode, closing, the account profile, the open remote sessions, the core
// library, background jobs, the UI thread's queue, the clock and the
// browser to start. The main window provides it; tests provide their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_process.h"
#include "shell/core_connection.h"
#include "ui/ui.h"

namespace nativeui {

// One remote session of the owner, in its list order. The connection is a
// share of the session's core handle: whoever keeps it may call the core
// with it, as the handle stays open until the last share is gone.
struct ViewerLink {
  CoreConnection connection;
  bool closing = false;
};

class MeetingOwner {
 public:
  virtual ~MeetingOwner() = default;

  // UI thread only.
  virtual bool testMode() const = 0;
  virtual bool closing() const = 0;
  // The account state's "profile" (an empty object when there is none).
  virtual nlohmann::json accountProfile() const = 0;
  // Changes whenever another account, or none, is signed in: a reply to a
  // request made before belongs to an account that has left.
  virtual std::uint64_t accountGeneration() const { return 0; }
  // The last update check's "CurrentVersion", "" when none.
  virtual std::string currentVersion() const = 0;
  virtual std::vector<ViewerLink> viewers() const = 0;
  virtual void* hostHandle() const = 0;

  // Any thread.
  // One request to the core library: a host command, else a viewer request.
  // Throws the reply's "Error" text (or "Çekirdek yanıt vermedi.").
  virtual nlohmann::json callCore(void* handle, nlohmann::json const& request, bool hostCommand) = 0;
  // Runs job on a background thread.
  virtual void runJob(std::function<void()> job) = 0;
  // Queues work on the UI thread; false once the queue is shut down.
  virtual bool post(std::function<void()> work) = 0;
  // The same queueing as a function that worker threads may keep: one that
  // outlives its owner must then refuse the work, and drop what it queued
  // but had not run yet.
  virtual std::function<bool(std::function<void()>)> poster() {
    return [this](std::function<void()> work) { return post(std::move(work)); };
  }
  // Queues work on the UI thread once delay has passed.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Nanoseconds of the monotonic clock.
  virtual std::int64_t steadyNow() const = 0;

  // UI thread: how to start the meeting browser (headless in tests).
  virtual browser::LaunchOptions browserOptions() const = 0;
  // The bytes of a built-in page resource (see meeting_resources.h).
  virtual std::string pageResource(unsigned id) const = 0;

  // The window side, UI thread only. An owner without a window (the page
  // bridge on its own) gets no native page.
  virtual ui::Window mainWindow() const { return ui::Window{nullptr}; }
  // The main window's root grid: its page area is column 1.
  virtual ui::FrameworkElement mainRoot() const { return ui::FrameworkElement{nullptr}; }
  virtual ui::DispatcherQueue dispatcher() const { return ui::DispatcherQueue{nullptr}; }
  // Highlights a navigation entry of the main window.
  virtual void navigate(std::u16string_view) {}
  // The account state's "notifications" (an empty array when none).
  virtual nlohmann::json notifications() const { return nlohmann::json::array(); }
  // The update check found a newer version.
  virtual bool updateAvailable() const { return false; }
  // Opens the notifications flyout at the anchor.
  virtual void showNotifications(ui::FrameworkElement const&) {}
  // The bell's icon, with the unread dot or without.
  virtual ui::UIElement bellIcon(bool) const { return ui::UIElement{nullptr}; }
  // The process command line holds this switch (the self-check's).
  virtual bool hasSwitch(std::string_view) const { return false; }
  // Where the self-check writes its reports (empty: beside the program).
  virtual std::filesystem::path reportFolder() const { return {}; }
  // Appends the self-test's geometry record of the window for a scenario.
  virtual void appendGeometry(ui::Window const&, ui::FrameworkElement const&, std::string const&) {}
};

}  // namespace nativeui
