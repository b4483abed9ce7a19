#include "shell/main_window_placeholder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "common.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/startup_timing.h"
#include "shell/user_folders.h"
#include "ui/text_box.h"

namespace nativeui {

namespace {

std::u16string windowTitle() {
  std::u16string title = u"Halvio";
  std::ifstream file(exeFolder() / "version.json", std::ios::binary);
  if (!file) return title;
  auto const version = nlohmann::json::parse(file, nullptr, false);
  if (version.is_object()) {
    auto const display = version.find("DisplayVersion");
    if (display != version.end() && display->is_string() && !display->get<std::string>().empty())
      title += u" · " + fromUtf8(display->get<std::string>());
  }
  return title;
}

std::string readMainXaml() {
  std::ifstream file(exeFolder() / "Main.xaml", std::ios::binary);
  if (!file) throw std::runtime_error("Main.xaml pakette bulunamadı.");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

Main::Main(bool testMode) : testMode(testMode) {
  markStartup("windowStart");
  window = ui::Window();
  dispatcher = window.DispatcherQueue();
  setupWindow(window, 1584, 992, windowTitle());
  root = loadXaml(fromUtf8(readMainXaml()));
  window.Content(root);

  auto const profile = findProfileFolder();
  std::filesystem::path const folder = (profile ? *profile : std::filesystem::path(".")) / "Halvio Paylaşım";
  std::filesystem::create_directories(folder);
  shareFolder = folder.u16string();

  markStartup("hostStart");
  hostHandle = coreLibrary->hv_host(&Main::callback, &Main::consent, this, shareFolder.c_str());
  markStartup("hostReady");
  if (!hostHandle) throw std::runtime_error("C++ paylaşım çekirdeği başlatılamadı.");
  try {
    auto const info = callCore(*coreLibrary, hostHandle, {{"Kind", "info"}}, true, false);
    if (auto address = root.FindName(u"Address").try_as<ui::TextBox>()) {
      auto const local = info.is_object() ? info.find("LocalHost") : info.end();
      address.Text(local != info.end() && local->is_string() ? fromUtf8(local->get<std::string>()) : u"127.0.0.1");
    }
  } catch (...) {
    // No destructor runs for a window that failed to build.
    coreLibrary->hv_close(std::exchange(hostHandle, nullptr));
    throw;
  }

  window.Closed([this](auto&&, auto&&) {
    if (closing.exchange(true)) return;
    void* host = hostHandle;
    runJob([host] {
      try {
        callCore(*coreLibrary, host, {{"Kind", "stop"}}, true, false);
      } catch (...) {
      }
    });
  });
  root.Loaded([](auto&&, auto&&) {
    markStartup("loaded");
    writeStartupTimes();
  });
  markStartup("windowReady");
  window.Activate();
}

Main::~Main() {
  // The core ends the host and its session before anything of the window goes.
  if (hostHandle) coreLibrary->hv_close(hostHandle);
}

void Main::callback(void*, char16_t const*) {
  // The host's events are shown by the main window's pages, which this
  // stand-in does not have.
}

int32_t Main::consent(void*, char16_t const*) {
  // Without the approval dialog nobody can say yes: every viewer is refused.
  return 0;
}

}  // namespace nativeui
