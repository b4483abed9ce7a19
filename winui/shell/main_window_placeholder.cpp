#include "shell/main_window_placeholder.h"

#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "common.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/startup_timing.h"
#include "shell/user_folders.h"
#include "ui/message_box.h"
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

// The core's firewall question arrives through the permission callback as
// {"Kind":"firewall-question","Text","Title"}; nothing else.
struct FirewallQuestion {
  std::u16string title;
  std::u16string text;
};

std::optional<FirewallQuestion> firewallQuestion(char16_t const* label) {
  if (label == nullptr || *label != u'{') return std::nullopt;
  auto const question = nlohmann::json::parse(toUtf8(label), nullptr, false);
  if (!question.is_object() || question.value("Kind", nlohmann::json()) != "firewall-question") return std::nullopt;
  auto const title = question.find("Title");
  auto const text = question.find("Text");
  if (title == question.end() || !title->is_string() || text == question.end() || !text->is_string())
    return std::nullopt;
  return FirewallQuestion{fromUtf8(title->get<std::string>()), fromUtf8(text->get<std::string>())};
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

int32_t Main::consent(void* context, char16_t const* label) {
  auto question = firewallQuestion(label);
  // Without the approval dialog nobody can say yes: every viewer is refused.
  if (!question) return 0;
  return static_cast<Main*>(context)->askFirewall(std::move(question->title), std::move(question->text));
}

int32_t Main::askFirewall(std::u16string title, std::u16string text) {
  // The core waits on a background job for the answer; the UI thread asking
  // itself could never show the box.
  if (closing.load() || dispatcher.HasThreadAccess()) return 0;
  auto answer = std::make_shared<std::promise<int32_t>>();
  std::future<int32_t> result = answer->get_future();
  bool const posted = dispatcher.TryEnqueue([this, answer, title = std::move(title), text = std::move(text)] {
    if (closing.load()) return answer->set_value(0);
    bool const shown = ui::AskYesNoMessageBox(title, text, [answer](bool yes) { answer->set_value(yes ? 1 : 0); });
    // No X display (offscreen): nobody can answer.
    if (!shown) answer->set_value(-1);
  });
  if (!posted) return 0;
  try {
    // A queue shut down before the handler ran drops it: the broken promise is a No.
    return result.get();
  } catch (std::future_error const&) {
    return 0;
  }
}

}  // namespace nativeui
