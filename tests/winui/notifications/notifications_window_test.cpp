// The notifications of the main window with a fake core: the flyout's size,
// update card and entries, what opening an entry sends, the invitation
// popup, and the new-message chime.
#include <gmock/gmock.h>

#include <fstream>

#include "account_fixture.h"
#include "common.h"
#include "notifications.h"
#include "notifications/bell.h"
#include "notifications/chime.h"
#include "notifications/invite_popup.h"
#include "notifications/update_flow.h"
#include "shell/settings_files.h"
#include "ui_test_support.h"

using nlohmann::json;
using testing::Contains;
using testing::Not;

namespace accounttest {
namespace {

// Both room codes are 24 lowercase hex characters, the same shape as the codes made with "%024x"
// further down. kRoomA is given to two entries of one list, to show that a room is offered only
// once.
std::string const kRoomA(24, 'a');
std::string const kRoomB = "0123456789abcdef01234567";

// Update state and offered invitations live outside the window, reached through free functions
// with no window argument. So they are reset before and after every test, and no test starts with
// another test's latches or already offered rooms.
class NotificationsWindowTest : public AccountWindowTest {
 protected:
  void SetUp() override {
    AccountWindowTest::SetUp();
    nativeui::resetUpdateGlobals();
    nativeui::resetMeetingInvites();
  }
  void TearDown() override {
    nativeui::resetUpdateGlobals();
    nativeui::resetMeetingInvites();
    AccountWindowTest::TearDown();
  }
  // A window signed in with these notifications; the update check of the
  // start is let finish, then the timers stop.
  nativeui::Main& openWith(json notifications) {
    // The core is captured by value because the script outlives openWith. Every "profile" request
    // returns these notifications, signed in, with an empty second list; every other action just
    // gets {"ok": true}.
    core->script([notifications](json const& request) -> json {
      if (request.value("action", "") == "profile") return profileReply(false, json::array(), notifications);
      return {{"ok", true}};
    });
    // The update timer is stopped first, so no later check can change the state while a test reads
    // it. Then the check started with the window may end, and after that the state is emptied.
    // Each test therefore starts in the "never checked" state, which shows "En güncel sürüm
    // kullanılıyor."
    open(false);
    main->parts().notifications.updateTimer.Stop();
    EXPECT_TRUE(waitFor([&] { return !main->parts().notifications.updateChecking; }));
    main->parts().notifications.updateState = json::object();
    main->parts().notifications.updateMessage.clear();
    return *main;
  }
  // The flyout's content is a Border holding a Grid. The Grid's child 0 is the ScrollViewer whose
  // content is the entry stack; children 1 and 2 are the scroll indicator's track and thumb.
  ui::StackPanel flyoutStack() {
    auto outer = main->parts().notifications.notificationsFlyout.Content().as<ui::Border>();
    auto viewer = outer.Child().as<ui::Grid>().Children().GetAt(0).as<ui::ScrollViewer>();
    return viewer.Content().as<ui::StackPanel>();
  }
  ui::ScrollViewer flyoutViewer() {
    return main->parts().notifications.notificationsFlyout.Content().as<ui::Border>().Child().as<ui::Grid>().Children().GetAt(0).as<ui::ScrollViewer>();
  }
  // This returns the first Button in the tree with that Name, or a null Button. The null result
  // lets callers use EXPECT_FALSE to check that a button is absent.
  ui::Button named(ui::DependencyObject const& root, std::u16string_view name) {
    for (auto const& d : descendants(root))
      if (auto button = d.try_as<ui::Button>(); button && button.Name() == name) return button;
    return ui::Button{nullptr};
  }
  bool hasProgressBar(ui::DependencyObject const& root) {
    for (auto const& d : descendants(root))
      if (d.try_as<ui::ProgressBar>()) return true;
    return false;
  }
  // Top alignment stops the root from stretching to the window, so ActualHeight can settle on the
  // requested value. The wait is capped at five seconds.
  void rootHeight(double height) {
    main->root.Height(height);
    main->root.VerticalAlignment(ui::VerticalAlignment::Top);
    waitFor([&] { return main->root.ActualHeight() == height; }, std::chrono::seconds(5));
  }
};

TEST_F(NotificationsWindowTest, TheFlyoutIsSizedByTheRoot) {
  openWith(json::array());
  struct Case {
    double rootWidth, width;
  };
  // Expected flyout widths taken from the root width: 300 gives 286, 400 gives 304, 600 gives 370.
  // The flyout is hidden after each case, so the next showNotifications builds it again at the new
  // size.
  for (auto const& c : {Case{300, 286}, Case{600, 370}, Case{400, 304}}) {
    rootWidth(c.rootWidth);
    main->showNotifications(nullptr);
    EXPECT_EQ(flyoutStack().Width(), c.width) << c.rootWidth;
    main->parts().notifications.notificationsFlyout.Hide();
  }
  // This loop reuses Case for heights: rootWidth holds the root height and width holds the
  // expected MaxHeight of the viewer. A 200 high root expects 220, which is more than the root
  // itself; a 900 high root expects 812.
  for (auto const& c : {Case{200, 220}, Case{900, 812}}) {
    rootHeight(c.rootWidth);
    main->showNotifications(nullptr);
    EXPECT_EQ(flyoutViewer().MaxHeight(), c.width) << c.rootWidth;
    main->parts().notifications.notificationsFlyout.Hide();
  }
}

TEST_F(NotificationsWindowTest, TheUpdateCardShowsTheUpdateState) {
  openWith(json::array());
  struct Case {
    char const* name;
    std::function<void()> setUp;
    std::u16string line;
    std::u16string button;  // "" = none
    bool enabled;
    bool progress;
  };
  // Each case sets up a state, then gives the line the card must show, the name of its action
  // button, whether that button is enabled, and whether a progress bar shows. An empty button
  // means neither CheckUpdates nor InstallUpdate may be present.
  std::vector<Case> const cases = {
      {"never checked", [] {}, u"En güncel sürüm kullanılıyor.", u"CheckUpdates", true, false},
      {"checking", [&] { main->parts().notifications.updateChecking = true; }, u"Güncellemeler kontrol ediliyor…", u"CheckUpdates", false,
       false},
      {"available", [&] { main->parts().notifications.updateState = {{"Available", true}, {"Version", "2.1"}}; },
       u"Güncelleme yüklemeye hazır", u"InstallUpdate", true, false},
      {"available while sharing",
       [&] {
         main->parts().notifications.updateState = {{"Available", true}};
         // The same available update with a sharing session open: InstallUpdate is still there but
         // disabled, and the card says it waits for the connection to end.
         main->parts().sharingCard.sharing = true;
       },
       u"◷  Bağlantının bitmesi bekleniyor", u"InstallUpdate", false, false},
      {"installing", [&] { main->parts().notifications.updateLocked = true; }, u"Güncelleme indiriliyor ve doğrulanıyor", u"", false, true},
      {"unlock pending",
       [&] {
         main->parts().notifications.updateLocked = true;
         // The lock is held and the latches are set this way round: the card shows the progress
         // bar and the "waiting for the lock to be released" line, with no button.
         nativeui::setUpdateLatches(nullptr, main.get());
       },
       u"Güncelleme kilidinin bırakılması bekleniyor", u"", false, true},
      {"lock kept",
       [&] {
         main->parts().notifications.updateLocked = true;
         // Latches swapped compared with the case above: there is still no button, but no progress
         // bar either, and the card says the result could not be verified.
         nativeui::setUpdateLatches(main.get(), nullptr);
       },
       u"Güncelleme sonucu doğrulanamadı", u"", false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    main->parts().notifications.updateState = json::object();
    // All flags and globals go back to idle before each setUp, so a case sees only its own changes
    // and none left over from the previous case.
    main->parts().notifications.updateChecking = main->parts().notifications.updateLocked = main->parts().sharingCard.sharing = false;
    nativeui::resetUpdateGlobals();
    c.setUp();
    // The message is set after setUp, so every case also checks that the last problem text shows
    // alongside the state line.
    main->parts().notifications.updateMessage = u"son sorun";
    main->showNotifications(nullptr);
    auto const content = flyoutStack();
    // An update is announced only while one exists; no made-up version.
    bool const announced = main->parts().notifications.updateLocked || main->parts().notifications.updateState.value("Available", false);
    EXPECT_EQ(hasText(content, u"Yeni güncelleme geldi"), announced);
    EXPECT_FALSE(hasText(content, u"Örnek sürüm"));
    EXPECT_TRUE(hasText(content, c.line));
    EXPECT_TRUE(hasText(content, u"son sorun"));
    // Only the "available" case sets a Version, so only that case checks that "2.1" appears.
    if (main->parts().notifications.updateState.contains("Version")) { EXPECT_TRUE(hasText(content, u"2.1")); }
    if (!c.button.empty()) {
      auto button = named(content, c.button);
      ASSERT_TRUE(button);
      EXPECT_EQ(button.IsEnabled(), c.enabled);
    } else {
      EXPECT_FALSE(named(content, u"CheckUpdates"));
      EXPECT_FALSE(named(content, u"InstallUpdate"));
    }
    EXPECT_EQ(hasProgressBar(content), c.progress);
    main->parts().notifications.notificationsFlyout.Hide();
  }
  // The flags are cleared so TearDown closes a window that is neither locked nor sharing.
  main->parts().notifications.updateLocked = false;
  main->parts().sharingCard.sharing = false;
}

TEST_F(NotificationsWindowTest, EntriesShowTheirKindsInListOrder) {
  openWith(json::array());
  // Entry 1 has a groupName, and that name is shown instead of its message "yedek". Entry 2 has no
  // group, so its message is shown. Entry 3 is read. Entry 4 is a support reply with no text of
  // its own. The last element is not an object, and it must add nothing to the list.
  main->parts().account.accountState["notifications"] = json::array(
      {{{"id", "1"}, {"kind", "meeting"}, {"groupName", "Tasarım"}, {"message", "yedek"}},
       {{"id", "2"}, {"kind", "meeting"}, {"message", "Yalnız mesaj"}},
       {{"id", "3"}, {"kind", "messenger"}, {"message", "Merhaba!"}, {"read", true}},
       {{"id", "4"}, {"kind", "supportReply"}},
       "not an entry"});
  main->showNotifications(nullptr);
  auto const texts = textsIn(flyoutStack());
  std::vector<std::u16string> const expected = {
      u"Görüşme daveti", u"Tasarım",         u"Daveti görüntüleyin",     u"Görüşme daveti",
      u"Yalnız mesaj",   u"Daveti görüntüleyin", u"Yeni mesaj",         u"Merhaba!",
      u"Messenger’ı aç", u"Destek yanıtı",   u"Talebinize yanıt verildi.", u"Yanıtınızı görüntüleyin"};
  // The list starts at the first invitation title, so texts of the update card above it are left
  // out. Texts of one character or less are skipped too, so only the words of the entries are
  // compared.
  auto const first = std::find(texts.begin(), texts.end(), u"Görüşme daveti");
  ASSERT_NE(first, texts.end());
  std::vector<std::u16string> shown;
  for (auto it = first; it != texts.end(); ++it)
    if (!it->empty() && it->size() > 1) shown.push_back(*it);
  EXPECT_EQ(shown, expected);
  main->parts().notifications.notificationsFlyout.Hide();

  // An object here instead of an array is treated as no entries at all.
  main->parts().account.accountState["notifications"] = json::object();
  main->showNotifications(nullptr);
  EXPECT_TRUE(hasText(flyoutStack(), u"Yeni bildirim yok."));
}

TEST_F(NotificationsWindowTest, AnInvitationWhoseCallEndedNoLongerReadsAsLive) {
  openWith(json::array());
  json const state = {{"notifications",
                       {{{"id", "bitti"}, {"kind", "meeting"}, {"room", kRoomA}, {"groupName", "Ekip"}, {"ended", true}}}}};
  main->parts().account.accountState = state;
  main->parts().account.signedIn = true;
  // The invitation is marked ended, so no popup is offered. In the flyout the entry keeps its
  // group name, but the title reads that the call ended, and the "view the invitation" action is
  // gone.
  nativeui::presentMeetingInvite(main->parts().notifications, state);
  EXPECT_FALSE(nativeui::meetingInvitePopup());
  main->showNotifications(nullptr);
  auto const texts = textsIn(flyoutStack());
  EXPECT_THAT(texts, Contains(u"Görüşme sona erdi"));
  EXPECT_THAT(texts, Contains(u"Ekip"));
  EXPECT_THAT(texts, Not(Contains(u"Görüşme daveti")));
  EXPECT_THAT(texts, Not(Contains(u"Daveti görüntüleyin")));
  main->parts().notifications.notificationsFlyout.Hide();
}

TEST_F(NotificationsWindowTest, OpeningAReadEntrySendsNoReadMarkAndAnUnreadOneSendsItsId) {
  openWith(json::array({{{"id", "okunmuş"}, {"kind", "supportReply"}, {"read", true}},
                        {{"id", "yeni"}, {"kind", "supportReply"}}}));
  // The flyout stack lists both support replies in order, index 0 for the read one and 1 for the
  // unread one. The helper asserts it finds exactly those two action buttons before clicking one.
  auto const openEntry = [&](int index) {
    main->showNotifications(nullptr);
    ASSERT_TRUE(waitFor([&] { return main->parts().notifications.notificationsFlyout.IsOpen(); }));
    std::vector<ui::Button> actions;
    for (auto const& d : descendants(flyoutStack()))
      if (auto button = d.try_as<ui::Button>(); button && hasText(button, u"Yanıtınızı görüntüleyin"))
        actions.push_back(button);
    ASSERT_EQ(actions.size(), 2u);
    uitest::click(main->window, actions[index]);
    uitest::drain();
  };
  // The core's log is cleared so only requests made by these clicks are counted.
  core->clear();
  openEntry(0);
  EXPECT_THAT(core->actions(), Not(Contains("readNotification")));
  // The test waits until the account is idle before the second click. A request made while the
  // account is busy is refused, as the test with a held refresh shows.
  EXPECT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
  if (main->parts().account.accountFlyout) main->parts().account.accountFlyout.Hide();
  openEntry(1);
  ASSERT_TRUE(waitFor([&] { return !core->accountRequests().empty(); }));
  EXPECT_EQ(core->accountRequests().front().value("action", ""), "readNotification");
  EXPECT_EQ(core->accountRequests().front().value("id", ""), "yeni");
}

TEST_F(NotificationsWindowTest, AnInvitationIsOfferedOncePerRoomAndDecliningMarksItRead) {
  openWith(json::array());
  struct Case {
    double root, width;
  };
  // Sizes: a fresh room each time.
  int room = 0;
  // Each popup width comes from the root width: 300 gives 340, 450 gives 402, 800 gives 470. The
  // inner stack is always 42 narrower, for example 340 gives 298.
  for (auto const& c : {Case{300, 340}, Case{800, 470}, Case{450, 402}}) {
    rootWidth(c.root);
    char code[25];
    // "%024x" of 1 gives 23 zeros and then "1": 24 characters, which fit with the terminator in
    // the 25-byte buffer. Each pass gets a room not offered yet.
    std::snprintf(code, sizeof code, "%024x", ++room);
    nativeui::presentMeetingInvite(main->parts().notifications, {{"notifications", {{{"id", "s"}, {"kind", "meeting"}, {"room", code}}}}});
    auto popup = nativeui::meetingInvitePopup();
    ASSERT_TRUE(popup) << c.root;
    EXPECT_EQ(popup.Width(), c.width);
    EXPECT_EQ(popup.Child().as<ui::StackPanel>().Width(), c.width - 42);
    main->closeMeetingInvite();
  }

  // Neither the empty room nor the path-like room gets a popup, and the read entry is skipped as
  // well. "ilk" is the first entry that can be offered. "ikinci" shares its room with "ilk".
  json const state = {{"notifications",
                       {{{"id", "bos"}, {"kind", "meeting"}, {"room", ""}},
                        {{"id", "kotu"}, {"kind", "meeting"}, {"room", "../meetings?x"}},
                        {{"id", "okundu"}, {"kind", "meeting"}, {"room", kRoomB}, {"read", true}},
                        {{"id", "ilk"}, {"kind", "meeting"}, {"room", kRoomA}, {"groupName", "Ekip"}},
                        {{"id", "ikinci"}, {"kind", "meeting"}, {"room", kRoomA}}}}};
  // While signed out nothing is offered, and the same state is offered again once signed in.
  main->parts().account.signedIn = false;
  nativeui::presentMeetingInvite(main->parts().notifications, state);
  EXPECT_FALSE(nativeui::meetingInvitePopup());

  main->parts().account.signedIn = true;
  nativeui::presentMeetingInvite(main->parts().notifications, state);
  auto popup = nativeui::meetingInvitePopup();
  ASSERT_TRUE(popup);
  EXPECT_TRUE(hasText(popup, u"Ekip"));
  core->clear();
  auto decline = buttonIn(popup, u"Reddet");
  ASSERT_TRUE(decline);
  ASSERT_TRUE(waitFor([&] { return decline.ActualWidth() > 0; }));
  uitest::click(main->window, decline);
  uitest::drain();
  EXPECT_FALSE(nativeui::meetingInvitePopup());
  uint32_t index = 0;
  // IndexOf returning false shows that the declined popup was taken out of the root panel, not
  // just hidden.
  EXPECT_FALSE(main->root.as<ui::Panel>().Children().IndexOf(popup, index));
  ASSERT_TRUE(waitFor([&] { return !core->accountRequests().empty(); }));
  EXPECT_EQ(core->accountRequests().front().value("action", ""), "readNotification");
  EXPECT_EQ(core->accountRequests().front().value("id", ""), "ilk");
  EXPECT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));

  // The same room never again in this run, not even from another entry.
  nativeui::presentMeetingInvite(main->parts().notifications, state);
  EXPECT_FALSE(nativeui::meetingInvitePopup());
}

TEST_F(NotificationsWindowTest, TheCardsCheckButtonRunsTheUpdaterBesideTheProgramEvenInTestMode) {
  open(true);
  // The build's Update.sh beside this test finds no versioned install: no update.
  main->showNotifications(nullptr);
  auto check = named(flyoutStack(), u"CheckUpdates");
  ASSERT_TRUE(check);
  ASSERT_TRUE(waitFor([&] { return check.ActualWidth() > 0; }));
  uitest::click(main->window, check);
  // The flyout stays open and shows the check running, then its result.
  ASSERT_TRUE(main->parts().notifications.notificationsFlyout.IsOpen());
  // The check may already be over by the time the click returns. The running state is checked only
  // if it is still running.
  if (main->parts().notifications.updateChecking) {
    EXPECT_TRUE(hasText(flyoutStack(), u"Güncellemeler kontrol ediliyor…"));
    EXPECT_FALSE(named(flyoutStack(), u"CheckUpdates").IsEnabled());
  }
  // The wait is up to 60 seconds. It needs both the end of the check and a log line, whose first
  // line must end with the "up to date" text.
  ASSERT_TRUE(waitFor([&] { return !main->parts().notifications.updateChecking && !logLines().empty(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(logLines().front().ends_with(u"   En güncel sürüm kullanılıyor."));
  // A check that finds nothing stores exactly {"Available": false}, with no version.
  EXPECT_EQ(main->parts().notifications.updateState, (json{{"Available", false}}));
  EXPECT_TRUE(main->parts().notifications.notificationsFlyout.IsOpen());
  EXPECT_TRUE(hasText(flyoutStack(), u"En güncel sürüm kullanılıyor."));
  EXPECT_FALSE(hasText(flyoutStack(), u"Güncellemeler kontrol ediliyor…"));
  EXPECT_FALSE(hasText(flyoutStack(), u"Yeni güncelleme geldi"));
  EXPECT_TRUE(named(flyoutStack(), u"CheckUpdates").IsEnabled());
}

// Any Ellipse inside the bell's content counts as the dot. In the bell built by
// makeNotificationButton, the dot is the second child of the icon grid.
bool hasDot(ui::Button const& bell) {
  for (auto const& d : descendants(bell.Content().as<ui::DependencyObject>()))
    if (d.try_as<ui::Ellipse>()) return true;
  return false;
}

TEST_F(NotificationsWindowTest, EveryBellShowsOneDotFromUnreadEntriesAndAnAvailableUpdate) {
  openWith(json::array({{{"id", "a"}, {"kind", "supportReply"}}}));
  main->showSupport();
  ASSERT_TRUE(main->parts().support.supportPage);
  ui::Button supportBell{nullptr};
  // The support page has its own bell. It is found by its automation name, the same name the
  // window's bell carries.
  for (auto const& d : descendants(main->parts().support.supportPage))
    if (auto button = d.try_as<ui::Button>(); button && ui::AutomationProperties::GetName(button) == u"Bildirimler")
      supportBell = button;
  ASSERT_TRUE(supportBell);
  auto const bells = [&] { return std::make_pair(hasDot(main->parts().notifications.Notifications), hasDot(supportBell)); };
  EXPECT_EQ(bells(), std::make_pair(true, true));
  // An update check that finds nothing keeps the dot of the unread entry.
  main->checkUpdates(false);
  ASSERT_TRUE(waitFor([&] { return !main->parts().notifications.updateChecking; }, std::chrono::seconds(60)));
  EXPECT_EQ(main->parts().notifications.updateState.value("Available", true), false);
  EXPECT_EQ(bells(), std::make_pair(true, true));
  // Everything read: the next refresh takes the dot away from every bell.
  core->script([](json const&) { return profileReply(false, json::array(), {{{"id", "a"}, {"read", true}}}); });
  tick();
  EXPECT_EQ(bells(), std::make_pair(false, false));
  // A bell made now shows the window's dot as well.
  main->parts().notifications.updateState = {{"Available", true}};
  main->parts().notifications.showBells();
  EXPECT_EQ(bells(), std::make_pair(true, true));
  EXPECT_TRUE(hasDot(nativeui::makeNotificationButton(main->parts().notifications, false)));
}

TEST_F(NotificationsWindowTest, DeletingAnEntryKeepsTheFlyoutOpenWithoutIt) {
  openWith(json::array({{{"id", "bir"}, {"kind", "supportReply"}}, {{"id", "iki"}, {"kind", "messenger"}, {"message", "Selam"}}}));
  main->showNotifications(nullptr);
  ASSERT_TRUE(waitFor([&] { return main->parts().notifications.notificationsFlyout.IsOpen(); }));
  std::vector<ui::Button> removers;
  for (auto const& d : descendants(flyoutStack()))
    if (auto button = d.try_as<ui::Button>(); button && ui::AutomationProperties::GetName(button) == u"Bildirimi sil")
      removers.push_back(button);
  // The update card's, then one per entry.
  ASSERT_EQ(removers.size(), 3u);
  // Index 1 is the first entry's delete button, the one for "bir".
  ASSERT_TRUE(waitFor([&] { return removers[1].ActualWidth() > 0; }));
  core->clear();
  uitest::click(main->window, removers[1]);
  uitest::drain();
  EXPECT_TRUE(main->parts().notifications.notificationsFlyout.IsOpen());
  EXPECT_FALSE(hasText(flyoutStack(), u"Destek yanıtı"));
  EXPECT_TRUE(hasText(flyoutStack(), u"Selam"));
  ASSERT_TRUE(waitFor([&] { return !core->accountRequests().empty(); }));
  EXPECT_EQ(core->accountRequests().front().value("action", ""), "deleteNotification");
  EXPECT_EQ(core->accountRequests().front().value("id", ""), "bir");
  // The test waits until the account is idle before the second deletion. Otherwise that deletion
  // would be refused while the first one runs.
  EXPECT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
  // The last one gone: the list says so.
  std::vector<ui::Button> rest;
  for (auto const& d : descendants(flyoutStack()))
    if (auto button = d.try_as<ui::Button>(); button && ui::AutomationProperties::GetName(button) == u"Bildirimi sil")
      rest.push_back(button);
  // What is left is the update card's button and the one for "iki". Deleting "iki" empties the
  // list.
  ASSERT_EQ(rest.size(), 2u);
  uitest::click(main->window, rest[1]);
  uitest::drain();
  EXPECT_TRUE(main->parts().notifications.notificationsFlyout.IsOpen());
  EXPECT_TRUE(hasText(flyoutStack(), u"Yeni bildirim yok."));
}

// The account refresh holds the one account request often. An entry deleted
// meanwhile is not deleted later behind the person's back: nothing is sent,
// the entry and the bell's dot stay, and its card says why. Once the refresh
// has ended, deleting it works.
TEST_F(NotificationsWindowTest, AnEntryDeletedWhileTheRefreshRunsStaysAndItsCardSaysWhy) {
  json const entries = json::array({{{"id", "bir"}, {"kind", "supportReply"}},
                                    {{"id", "iki"}, {"kind", "messenger"}, {"message", "Selam"}}});
  openWith(entries);
  main->showNotifications(nullptr);
  ASSERT_TRUE(waitFor([&] { return main->parts().notifications.notificationsFlyout.IsOpen(); }));
  // Deleting rebuilds the flyout, so this helper finds the buttons again each time instead of
  // keeping old ones.
  auto const removers = [&] {
    std::vector<ui::Button> found;
    for (auto const& d : descendants(flyoutStack()))
      if (auto button = d.try_as<ui::Button>(); button && ui::AutomationProperties::GetName(button) == u"Bildirimi sil")
        found.push_back(button);
    return found;
  };
  ASSERT_EQ(removers().size(), 3u);
  ASSERT_TRUE(waitFor([&] { return removers()[1].ActualWidth() > 0; }));
  bool const dotBefore = main->parts().notifications.bells.dot;
  core->clear();
  // hold keeps the refresh's profile request waiting in the core. The deletion below is therefore
  // made while the account is busy.
  core->hold();
  main->parts().account.refresh();
  ASSERT_TRUE(waitFor([&] { return core->waiting() == 1; }));
  uitest::click(main->window, removers()[1]);
  uitest::drain();
  EXPECT_TRUE(main->parts().notifications.notificationsFlyout.IsOpen());
  EXPECT_TRUE(hasText(flyoutStack(), u"Destek yanıtı"));
  EXPECT_TRUE(hasText(flyoutStack(), u"İşlem sürüyor. Lütfen tamamlanmasını bekleyin."));
  EXPECT_EQ(main->parts().account.accountState["notifications"].size(), 2u);
  EXPECT_EQ(main->parts().notifications.bells.dot, dotBefore);
  core->release();
  ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
  uitest::drain();
  // The refused deletion was dropped, not kept for later.
  EXPECT_EQ(core->actions(), std::vector<std::string>{"profile"});

  // Asked again once nothing else runs, it is deleted.
  ASSERT_EQ(removers().size(), 3u);
  uitest::click(main->window, removers()[1]);
  uitest::drain();
  EXPECT_FALSE(hasText(flyoutStack(), u"Destek yanıtı"));
  ASSERT_TRUE(waitFor([&] { return core->actions().size() >= 2; }));
  auto const requests = core->accountRequests();
  // requests[0] is the profile request made before, so the deletion is the second request.
  EXPECT_EQ(requests[1].value("action", ""), "deleteNotification");
  EXPECT_EQ(requests[1].value("id", ""), "bir");
  EXPECT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
}

TEST_F(NotificationsWindowTest, TheBellHasNoBackgroundNoBorderAndItsNameAndTheBusyRingStandsAlone) {
  open(true);
  auto bell = nativeui::makeNotificationButton(main->parts().notifications, true);
  EXPECT_FALSE(bell.Background());
  EXPECT_EQ(bell.BorderThickness(), (ui::Thickness{0, 0, 0, 0}));
  EXPECT_EQ(bell.Width(), 44);
  EXPECT_EQ(ui::AutomationProperties::GetName(bell), u"Bildirimler");
  EXPECT_FALSE(bell.UseSystemFocusVisuals());
  auto icon = bell.Content().as<ui::Grid>();
  ASSERT_EQ(icon.Children().Size(), 2u);  // the bell's path and the dot
  // The colour is given as a packed 32-bit ARGB value.
  EXPECT_EQ(colourOf(icon.Children().GetAt(1).as<ui::Ellipse>().Fill()), nativeui::argb(0xFF9B89FF));
  for (bool dot : {false, true}) {
    // Whether or not it has a dot, a busy bell shows only a ProgressRing. A bell that is not busy
    // and has no dot holds just its path.
    auto busy = nativeui::bellIcon(dot, true);
    EXPECT_TRUE(busy.try_as<ui::ProgressRing>());
  }
  EXPECT_EQ(nativeui::bellIcon(false, false).as<ui::Grid>().Children().Size(), 1u);
}

TEST_F(NotificationsWindowTest, TheScrollIndicatorFollowsTheListAndHidesWhenAllFits) {
  openWith(json::array());
  rootHeight(900);
  // The indicator is built from the flyout grid's children 1 (the track) and 2 (the thumb).
  auto const indicator = [&] {
    auto layers = main->parts().notifications.notificationsFlyout.Content().as<ui::Border>().Child().as<ui::Grid>();
    return std::make_pair(layers.Children().GetAt(1).as<ui::Border>(), layers.Children().GetAt(2).as<ui::Border>());
  };
  main->showNotifications(nullptr);
  ASSERT_TRUE(waitFor([&] { return flyoutViewer().ActualHeight() > 0; }));
  uitest::drain();
  // An empty list fits in the viewer, so the track and the thumb are both collapsed.
  EXPECT_EQ(indicator().first.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(indicator().second.Visibility(), ui::Visibility::Collapsed);
  main->parts().notifications.notificationsFlyout.Hide();

  json many = json::array();
  // Forty messenger entries are more than the viewer can show, so it has to scroll.
  for (int i = 0; i < 40; ++i) many.push_back({{"id", std::to_string(i)}, {"kind", "messenger"}, {"message", "m"}});
  main->parts().account.accountState["notifications"] = many;
  main->showNotifications(nullptr);
  auto viewer = flyoutViewer();
  ASSERT_TRUE(waitFor([&] { return viewer.ScrollableHeight() > 0.5; }));
  uitest::drain();
  auto [track, thumb] = indicator();
  EXPECT_EQ(thumb.Visibility(), ui::Visibility::Visible);
  // The track is the viewer's height less 28, but never shorter than 48. For example, a viewer 812
  // high gives a track of 784. With an extent of 2000, the thumb is 812 × 784 / 2000 ≈ 318.3, with
  // 48 as its lower bound.
  double const trackLength = std::max(viewer.ActualHeight() - 28, 48.0);
  EXPECT_DOUBLE_EQ(thumb.Height(),
                   std::max(viewer.ViewportHeight() * trackLength / viewer.ExtentHeight(), 48.0));
  EXPECT_GE(thumb.Height(), 48);
  viewer.ChangeView(std::nullopt, viewer.ScrollableHeight(), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return viewer.VerticalOffset() == viewer.ScrollableHeight(); }));
  uitest::drain();
  // At the bottom, the thumb's top is the track less the thumb, plus an inset of 14 (half of the
  // 28). With the numbers above: 784 − 318.3 + 14 ≈ 479.7.
  EXPECT_DOUBLE_EQ(thumb.Margin().Top, trackLength - thumb.Height() + 14);
}

TEST_F(NotificationsWindowTest, AnInstallWaitsWhileSharingOrConnecting) {
  open(true);
  EXPECT_FALSE(main->sessionBusy());
  struct Case {
    char const* name;
    std::function<void(bool)> set;
  };
  // sessionBusy is true for each of these four conditions on its own, and false once it is
  // cleared. An install needs sessionBusy to be false.
  std::vector<Case> const cases = {
      {"sharing", [&](bool on) { main->parts().sharingCard.sharing = on; }},
      {"share toggling", [&](bool on) { main->parts().sharingCard.toggleBusy = on; }},
      {"audio options applying", [&](bool on) { main->parts().audio.audioApplying = on; }},
      {"connecting", [&](bool on) { main->parts().connection.Connecting.Visibility(on ? ui::Visibility::Visible : ui::Visibility::Collapsed); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    EXPECT_TRUE(main->sessionBusy());
    c.set(false);
    EXPECT_FALSE(main->sessionBusy());
  }
}

TEST_F(NotificationsWindowTest, TheChimeSoundsOnlyForNewUnreadMessagesAfterTheFirstReply) {
  int sounds = 0;
  // The chime player is replaced by a counter, so no real sound plays and each chime adds one to
  // sounds.
  nativeui::setChimePlayer([&] { ++sounds; });
  auto const messenger = [](std::string id, int created, bool read = false) {
    // Only messenger entries count. The "_seconds" value of createdAt is the stamp that is
    // compared between replies.
    return json{{"id", id}, {"kind", "messenger"}, {"read", read}, {"createdAt", {{"_seconds", created}}}};
  };
  auto const reply = [](json entries) { return json{{"notifications", entries}}; };
  // a and b are two distinct window pointers. Each one keeps its own memory, so the first reply
  // for each is silent.
  int windowA = 0, windowB = 0;
  auto* a = reinterpret_cast<nativeui::Main*>(&windowA);
  auto* b = reinterpret_cast<nativeui::Main*>(&windowB);
  json three = json::array({messenger("1", 1), messenger("2", 2), messenger("3", 3)});

  nativeui::chimeNewMessages(a, reply(three));
  EXPECT_EQ(sounds, 0);  // the first reply only learns
  nativeui::chimeNewMessages(a, reply(three));
  EXPECT_EQ(sounds, 0);
  auto four = three;
  four.push_back(messenger("4", 4));
  four.push_back(messenger("5", 5));
  nativeui::chimeNewMessages(a, reply(four));
  EXPECT_EQ(sounds, 1);  // two new ones, one sound
  four[0] = messenger("1", 9, true);
  nativeui::chimeNewMessages(a, reply(four));
  EXPECT_EQ(sounds, 1);  // new stamp, but read
  four[0] = messenger("1", 9);
  nativeui::chimeNewMessages(a, reply(four));
  EXPECT_EQ(sounds, 1);  // the read entry's stamp was remembered
  four[1] = messenger("2", 10);
  // The meeting entry added to the same reply is not a message and plays no chime.
  four.push_back({{"id", "6"}, {"kind", "meeting"}});
  nativeui::chimeNewMessages(a, reply(four));
  EXPECT_EQ(sounds, 2);  // a changed "createdAt" while unread

  // Sound off in the messenger settings: silent, but remembered.
  auto const settings = displaySettingsPath().parent_path() / "messenger-settings.json";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"Sound": false})";
  four.push_back(messenger("7", 7));
  nativeui::chimeNewMessages(a, reply(four));
  EXPECT_EQ(sounds, 2);
  std::filesystem::remove(settings);
  // Once the setting is removed, the same reply stays silent, because "7" was already remembered
  // while muted.
  nativeui::chimeNewMessages(a, reply(four));
  EXPECT_EQ(sounds, 2);

  // A new window starts over: its first reply is silent.
  four.push_back(messenger("8", 8));
  nativeui::chimeNewMessages(b, reply(four));
  EXPECT_EQ(sounds, 2);
  // The player is set back so later tests play no sound through this counter.
  nativeui::setChimePlayer(nullptr);
}

}  // namespace
}  // namespace accounttest
