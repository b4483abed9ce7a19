// Builds the main window in test mode beside the files of its folder, with
// the core library found there, and reports on standard output one JSON line:
// the title, the address, the first log line and the folder shown, or the
// construction's error. With --screenshot FILE it also writes the laid-out
// window as a PNG file. With --start-without-threads it clicks Share while
// no thread can be made (the address space held just above what the process
// uses; run with the thread stack cache off) and reports what the window
// shows afterwards.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
  char const* usage = "usage: halvio-main-window-probe [--screenshot FILE | --start-without-threads]";
  hv::test::checkArguments(argc, argv, usage, 0, 2);
  std::string screenshot;
  bool withoutThreads = false;
  if (argc == 3 && std::string(argv[1]) == "--screenshot")
    screenshot = argv[2];
  else if (argc == 2 && std::string(argv[1]) == "--start-without-threads")
    withoutThreads = true;
  else if (argc != 1)
    hv::test::usageError(usage);
  coreLibrary = std::make_unique<CoreLibrary>();
  ui::Application application(argc, argv);
  nlohmann::json report;
  std::unique_ptr<nativeui::Main> window;
  try {
    window = std::make_unique<nativeui::Main>(true);
    report["title"] = nativeui::toUtf8(window->window.Title());
    report["address"] = nativeui::toUtf8(window->parts().sharingCard.Address.Text());
    report["folderText"] = nativeui::toUtf8(window->parts().sharingCard.FolderText.Text());
    auto const lines = window->parts().connection.Logs.Children();
    if (lines.Size() > 0) report["firstLog"] = nativeui::toUtf8(lines.GetAt(0).as<ui::TextBlock>().Text());
    if (withoutThreads) {
      report["stateBefore"] = nativeui::toUtf8(window->parts().sharingCard.State.Text());
      rlimit old{};
      ::getrlimit(RLIMIT_AS, &old);
      size_t pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      rlimit tight = old;
      tight.rlim_cur = pages * size_t(::sysconf(_SC_PAGESIZE)) + (4u << 20);
      ::setrlimit(RLIMIT_AS, &tight);
      window->toggle(false);
      ::setrlimit(RLIMIT_AS, &old);
      report["busy"] = window->parts().sharingCard.toggleBusy;
      report["shareEnabled"] = window->parts().sharingCard.Share.IsEnabled();
      report["copyEnabled"] = window->parts().sharingCard.Copy.IsEnabled();
      report["renewEnabled"] = window->parts().sharingCard.Renew.IsEnabled();
      report["copyInlineEnabled"] = nativeui::findControl<ui::Button>(window->root, u"CopyInline").IsEnabled();
      report["state"] = nativeui::toUtf8(window->parts().sharingCard.State.Text());
      report["dialogOpen"] = ui::ContentDialog::IsAnyOpen();
    }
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
