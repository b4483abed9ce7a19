// The main window's meetings entry: the sign-in gate, the update lock, and
// the registry's one live page per kind (no browser is started: the pages
// open without their engine).
#include <cstdlib>

#include "common.h"
#include "meetings_pages_fixture.h"
#include "meetings/meeting.h"
#include "meetings/meeting_windows.h"
#include "ui/ui_test_support.h"

namespace {

using mwtest::MeetingsPagesTest;

class MeetingsEntryTest : public MeetingsPagesTest {
 protected:
  ui::Visibility connection() const {
    return nativeui::findControl<ui::FrameworkElement>(main->root, u"ConnectionContent").Visibility();
  }
};

TEST_F(MeetingsEntryTest, SignedOutOpensOnlyTheAccountFlyout) {
  open(false, false);
  main->openMeetings(u"", false, false);
  EXPECT_TRUE(nativeui::meetingWindows.empty());
  ASSERT_TRUE(main->parts().account.accountFlyout);
  EXPECT_TRUE(main->parts().account.accountFlyout.IsOpen());
  EXPECT_EQ(connection(), ui::Visibility::Visible);
  main->openMeetingPage(u"contacts");
  EXPECT_TRUE(nativeui::meetingWindows.empty());
}

TEST_F(MeetingsEntryTest, UpdateLockChangesNothing) {
  open(false, true);
  main->parts().notifications.updateLocked = true;
  main->openMeetings(u"ODA", true, true);
  EXPECT_TRUE(nativeui::meetingWindows.empty());
  EXPECT_EQ(connection(), ui::Visibility::Visible);
}

TEST_F(MeetingsEntryTest, OnePageOfEachKindIsReusedAndADesktopCallHidesTheOther) {
  open(false, true);
  main->openMeetings(u"", false, false);
  ASSERT_EQ(nativeui::meetingWindows.size(), 1u);
  auto ordinary = nativeui::meetingWindows[0];
  ASSERT_TRUE(ordinary->layout.root);
  EXPECT_EQ(connection(), ui::Visibility::Collapsed);
  main->openMeetings(u"", false, false);
  EXPECT_EQ(nativeui::meetingWindows.size(), 1u);

  main->openMeetings(u"ODA-9", true, false);
  ASSERT_EQ(nativeui::meetingWindows.size(), 2u);
  auto desktop = nativeui::meetingWindows[1];
  EXPECT_TRUE(desktop->desktopCall);
  EXPECT_EQ(desktop->call.inviteCode, u"ODA-9");
  EXPECT_EQ(ordinary->layout.root.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(desktop->layout.root.Visibility(), ui::Visibility::Visible);

  // The contacts page is the ordinary controller's, shown again.
  main->openMeetingPage(u"contacts");
  EXPECT_EQ(ordinary->layout.root.Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(desktop->layout.root.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(ordinary->layout.pageMode, "contacts");

  // A closed controller is never reused, nor counted in a call.
  ordinary->call.callActive = true;
  EXPECT_TRUE(nativeui::anyMeetingInCall());
  ordinary->onWindowClosed();
  ordinary->call.callActive = true;
  EXPECT_FALSE(nativeui::anyMeetingInCall());
  main->openMeetings(u"", false, false);
  EXPECT_EQ(nativeui::meetingWindows.size(), 3u);
}

TEST_F(MeetingsEntryTest, ReleaseLetsGoOfEveryPage) {
  open(false, true);
  main->openMeetings(u"", false, false);
  std::weak_ptr<nativeui::Meeting> weak = nativeui::meetingWindows.at(0);
  nativeui::releaseMeetings();
  EXPECT_TRUE(nativeui::meetingWindows.empty());
  uitest::drain();
  if (auto still = weak.lock()) {
    EXPECT_TRUE(still->closed);
    EXPECT_FALSE(still->layout.root);
    EXPECT_TRUE(still->call.tiles.empty());
  }
}

}  // namespace

#include "browser/browser_process.h"
#include "support/xvfb_server.h"

namespace {

// The program's own browser (a window nobody sees, on an X server of the
// test's own) behind the meetings entry: the page loads, commands and the
// permission timer run through the window's queue, and closing the window
// ends the browser.
TEST_F(MeetingsEntryTest, TheProgramsBrowserLoadsThePageAndEndsWithTheWindow) {
  hv::test::XvfbServer x(1280, 800);
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  ::unsetenv("HALVIO_BROWSER");
  open(false, true);
  main->openMeetings(u"", false, false);
  ASSERT_EQ(nativeui::meetingWindows.size(), 1u);
  auto meeting = nativeui::meetingWindows[0];
  ASSERT_TRUE(pumpUntil([&] { return meeting->bridge.pageReady || !meeting->layout.statusText.empty(); }, std::chrono::seconds(120)))
      << nativeui::toUtf8(meeting->layout.statusText);
  ASSERT_TRUE(meeting->bridge.pageReady) << nativeui::toUtf8(meeting->layout.statusText);
  ASSERT_TRUE(meeting->contacts.contactsTimer);
  // The permission window opens and closes again through the window's timers.
  meeting->sendControl({{"action", "preview"}});
  EXPECT_TRUE(meeting->bridge.mediaGranted);
  meeting->bridge.permissionDeadline = 0;
  EXPECT_TRUE(pumpUntil([&] { return !meeting->bridge.mediaGranted; }, std::chrono::seconds(30)));
  pid_t const group = meeting->bridge.webView->pid();
  main->window.Close();
  ASSERT_TRUE(pumpUntil([&] { return main->closing.load(); }));
  EXPECT_TRUE(meeting->closed);
  EXPECT_FALSE(browser::processGroupRunning(group));
}

}  // namespace
