#include "shell/app.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "shell/startup_files.h"
#include "shell/startup_timing.h"
#include "ui/application.h"
#include "ui/dispatcher_queue.h"
#include "ui/foundation.h"
#include "ui/window.h"

std::unique_ptr<nativeui::Main> mainWindow;

FatalError describeCurrentException() {
  try {
    throw;
  } catch (ui::hresult_error const& error) {
    char code[16];
    std::snprintf(code, sizeof code, "%" PRIx32, static_cast<uint32_t>(error.code()));
    return {"Halvio · WinUI 3", ui::narrow(error.message()) + " HRESULT=" + code};
  } catch (std::exception const& error) {
    return {"Halvio", error.what()};
  } catch (...) {
    return {"Halvio", "Bilinmeyen hata."};
  }
}

namespace nativeui {

App::App() {
  traceStartup("Application created");
  ui::Application::UnhandledException([](std::exception_ptr error) {
    // The window stays open; only the report is kept.
    try {
      std::rethrow_exception(error);
    } catch (ui::hresult_error const& e) {
      writeErrorFile(ui::narrow(e.message()));
    } catch (std::exception const& e) {
      writeErrorFile(e.what());
    } catch (...) {
    }
  });
  traceStartup("Unhandled handler registered");
}

void App::OnLaunched(bool testMode) {
  try {
    markStartup("launched");
    traceStartup("OnLaunched");
    // The layer's control styles are part of ui::Application; nothing to merge.
    traceStartup("Fluent resources loaded");
    mainWindow = std::make_unique<Main>(testMode);
    // The program ends with its main window, whatever other windows are
    // still open (a file centre, minimised or not): the toolkit alone would
    // wait for the last of them to close. It ends once the work the closing
    // set going here has run (an approval dialog answering its viewer, the
    // session windows closing), not in the middle of it.
    mainWindow->window.Closed([dispatcher = mainWindow->dispatcher](auto&&, ui::WindowEventArgs const& e) {
      if (e.Handled()) return;
      if (!dispatcher.TryEnqueue(ui::DispatcherQueuePriority::Low, [] { ui::Application::Exit(0); }))
        ui::Application::Exit(0);
    });
    // The host may fail after the window is up; the start then ends as if
    // the window could not be built.
    mainWindow->startFailed = [this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (...) {
        launchFailure = describeCurrentException();
      }
      writeErrorFile(launchFailure->text);
      ui::Application::Exit(1);
    };
    traceStartup("Main window created");
  } catch (...) {
    launchFailure = describeCurrentException();
    writeErrorFile(launchFailure->text);
    ui::Application::Exit(1);
  }
}

}  // namespace nativeui
