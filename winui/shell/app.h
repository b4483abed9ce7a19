#pragma once
// The application object: traces its creation, routes exceptions that leave
// UI handlers to "cpp-error.txt", and builds the main window when launched.
#include <memory>
#include <optional>
#include <string>

#include "main_window/main_window.h"

// Created by nativeui::App::OnLaunched, reset during shutdown.
extern std::unique_ptr<nativeui::Main> mainWindow;

// A fatal error's caption and text, as the message box and stderr show them.
struct FatalError {
  std::string caption;
  std::string text;
};
// The caption and text for the exception being handled: a platform error
// gives its message, " HRESULT=" and its code under "Halvio · WinUI 3";
// another error its text under "Halvio".
FatalError describeCurrentException();

namespace nativeui {

class App {
 public:
  App();
  App(App const&) = delete;
  App& operator=(App const&) = delete;

  // Builds the main window; a failure is written to "cpp-error.txt", ends
  // the application and is kept in launchFailure.
  void OnLaunched(bool testMode);

  std::optional<FatalError> launchFailure;
};

}  // namespace nativeui
