// Builds the main window in test mode beside the files of its folder, with
// the core library found there, and reports on standard output one JSON line:
// the title, the address, the first log line and the folder shown, or the
// construction's error. With --screenshot FILE it also writes the laid-out
// window as a PNG file.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "common.h"
#include "main_window/main_window.h"
#include "shell/app.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/program_arguments.h"
#include "ui/application.h"
#include "ui/render_target_bitmap.h"

int main(int argc, char** argv) {
  char const* usage = "usage: halvio-main-window-probe [--screenshot FILE]";
  hv::test::checkArguments(argc, argv, usage, 0, 2);
  std::string screenshot;
  if (argc == 3 && std::string(argv[1]) == "--screenshot")
    screenshot = argv[2];
  else if (argc != 1)
    hv::test::usageError(usage);
  coreLibrary = std::make_unique<CoreLibrary>();
  ui::Application application(argc, argv);
  nlohmann::json report;
  std::unique_ptr<nativeui::Main> window;
  try {
    window = std::make_unique<nativeui::Main>(true);
    report["title"] = nativeui::toUtf8(window->window.Title());
    report["address"] = nativeui::toUtf8(window->Address.Text());
    report["folderText"] = nativeui::toUtf8(window->FolderText.Text());
    auto const lines = window->Logs.Children();
    if (lines.Size() > 0) report["firstLog"] = nativeui::toUtf8(lines.GetAt(0).as<ui::TextBlock>().Text());
  } catch (...) {
    report["error"] = describeCurrentException().text;
  }
  if (screenshot.empty() || !window) std::cout << report.dump() << std::endl;
  if (window && !screenshot.empty()) {
    window->root.Loaded([&](auto&&, auto&&) {
      // After the layout the Loaded handlers started has settled.
      window->dispatcher.TryEnqueue([&] {
        window->root.UpdateLayout();
        report["screenshot"] = ui::RenderTargetBitmap::RenderToPng(window->root, ui::widen(screenshot));
        std::cout << report.dump() << std::endl;
        window->window.Close();
      });
    });
    application.Run();
    joinJobs();
    window.reset();
    return 0;
  }
  if (window) {
    window->window.Close();
    application.Run();
    joinJobs();
    window.reset();
  }
  return 0;
}
