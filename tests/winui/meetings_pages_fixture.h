#pragma once
// The main window whose meetings pages open without their browser (the page
// controllers are there, no engine is started), released after each test so
// that the next one builds them anew.
#include <cstdlib>

#include "main_window_fixture.h"
#include "meetings/meeting_windows.h"

namespace mwtest {

class MeetingsPagesTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ::setenv("HALVIO_BROWSER", "/nonexistent/halvio-browser", 1);
  }
  void TearDown() override {
    if (main) {
      main->window.Close();
      pumpUntil([&] { return main->closing.load(); });
    }
    nativeui::releaseMeetings();
    MainWindowTest::TearDown();
  }
};

}  // namespace mwtest
