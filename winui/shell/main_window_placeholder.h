#pragma once
// Stands in for the main window until it is built: shows "Main.xaml" in the
// main window's size and title, starts the local sharing host in the core
// library as the main window does, and keeps the main window's closing and
// destruction order (stop sharing in the background on close, close the
// host handle first on destruction).
#include <atomic>
#include <string>

#include "ui/framework_element.h"
#include "ui/dispatcher_queue.h"
#include "ui/window.h"

namespace nativeui {

class Main {
 public:
  explicit Main(bool testMode);
  ~Main();
  Main(Main const&) = delete;
  Main& operator=(Main const&) = delete;

  ui::DispatcherQueue dispatcher{nullptr};
  ui::Window window{nullptr};
  ui::FrameworkElement root{nullptr};
  void* hostHandle = nullptr;
  std::u16string shareFolder;
  bool testMode = false;
  std::atomic<bool> closing{false};

 private:
  static void callback(void* context, char16_t const* json);
  static int32_t consent(void* context, char16_t const* label);
  // The core's firewall question as a Yes/No box: 1 Yes, 0 No, -1 when no
  // box can be shown.
  int32_t askFirewall(std::u16string title, std::u16string text);
};

}  // namespace nativeui
