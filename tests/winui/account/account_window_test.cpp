// The account features of the main window with a fake core: the header and
// the sign-in gates, the refresh, the web sign-in, the account flyout and its
// actions, and the sign-out rule.
#include <gmock/gmock.h>

#include <QApplication>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

#include "account/account.h"
#include "account_fixture.h"
#include "common.h"
#include "ui_test_support.h"

using nlohmann::json;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace accounttest {
namespace {

// Expected foreground colours of the SignedInPresence text for the signed-in and blocked rows of
// the header table, compared through colourOf.
constexpr ui::Color kOnline{0xFF, 0x42, 0xD0, 0x92};
constexpr ui::Color kBlocked{0xFF, 0xFF, 0x9A, 0xAA};
// Signed out, the header is drawn as at start: no signed-in green.
constexpr ui::Color kSignedOut{0xFF, 0xA6, 0xB2, 0xCA};

// Fixture helpers that look controls up by name under main->root, so they can be used only after
// open() has built the window. expectCards checks the sign-in gate over the cards grid.
class AccountTest : public AccountWindowTest {
 protected:
  ui::UIElement findElement(char16_t const* name) { return nativeui::findControl<ui::UIElement>(main->root, name); }
  ui::TextBlock text(char16_t const* name) { return nativeui::findControl<ui::TextBlock>(main->root, name); }
  ui::Button button(char16_t const* name) { return nativeui::findControl<ui::Button>(main->root, name); }
  // Open: every card opaque and the sharing and connect buttons enabled.
  // Closed: every card dimmed and every control inside disabled.
  void expectCards(bool open) {
    // The sign-in overlay is a child of this same grid, so the loop below has to skip it.
    auto cards = nativeui::findControl<ui::Grid>(main->root, u"Cards");
    int seen = 0;
    for (auto const& child : cards.Children()) {
      // The overlay is skipped and not counted, so `seen` counts only real cards.
      if (child == nativeui::signInOverlay) continue;
      ++seen;
      // Opacity is compared exactly: 1.0 when the gate is open, 0.45 when it is closed.
      EXPECT_EQ(child.Opacity(), open ? 1.0 : 0.45);
      // Controls inside an open card are not checked one by one. Only the four buttons listed
      // below are checked in both states.
      if (open) continue;
      // Every Control anywhere inside a dimmed card must be disabled, not only its direct
      // children.
      for (auto const& d : descendants(child))
        if (auto control = d.try_as<ui::Control>()) { EXPECT_FALSE(control.IsEnabled()); }
    }
    // Without this check, a grid holding only the overlay would pass the loop with nothing tested.
    EXPECT_GT(seen, 0);
    // These four buttons must be enabled exactly when the gate is open, and disabled otherwise.
    for (auto const& control : {main->parts().sharingCard.Share, main->parts().sharingCard.Copy, main->parts().sharingCard.Renew, main->parts().connection.Connect})
      EXPECT_EQ(control.IsEnabled(), open);
  }
  // Gives a null element when the flyout was never created, so descendants and hasText get null
  // rather than a call on an empty flyout.
  ui::UIElement flyoutContent() {
    return main->parts().account.accountFlyout ? main->parts().account.accountFlyout.Content() : ui::UIElement{nullptr};
  }
};

// One row of the expected header state after a given profile reply.
struct HeaderCase {
  char const* name;
  json reply;  // {"Error":...} for a failure
  // Expected value of account.signedIn after the reply.
  bool signedIn;
  // Expected text in the Account button, with its visibility in accountVisible. The gear button's
  // visibility is in gearVisible.
  char16_t const* account;
  bool accountVisible;
  bool gearVisible;
  char16_t const* status;
  bool statusVisible;
  // Expected in SignedInName, and also as the avatar's DisplayName whenever presenceColour is set.
  char16_t const* shownName;
  char16_t const* presence;
  // When empty, the colour and avatar checks are skipped. Every row below sets one.
  std::optional<ui::Color> presenceColour;
  // True when the overlay is collapsed and expectCards(true) holds.
  bool gatesOpen;
};

// The rows run in order on one window, so each row also checks the change from the row before it:
// blocked after signed in, signed in again after blocked, then two replies without a profile.
TEST_F(AccountTest, HeaderAndGatesFollowTheProfileReply) {
  open();
  HeaderCase const cases[] = {
      {"signed in", profileReply(), true, u"Hesabım", false, true, u"ayse@example.com", false, u"Ayşe Yılmaz",
       u"● Çevrimiçi", kOnline, true},
      {"signed out", {{"Error", "x GOOGLE_LOGIN_REQUIRED y"}}, false, u"Google ile giriş", true, false,
       u"Google hesabıyla giriş yapın.", true, u"Hesabınız", u"Giriş yapılmadı", kSignedOut, false},
      {"blocked", profileReply(true), false, u"Hesabım", false, true, u"ayse@example.com", false, u"Ayşe Yılmaz",
       u"Hesap engellendi", kBlocked, false},
      {"signed in again", profileReply(), true, u"Hesabım", false, true, u"ayse@example.com", false, u"Ayşe Yılmaz",
       u"● Çevrimiçi", kOnline, true},
      // A success without a profile object signs nobody in.
      {"profile a text", {{"profile", "ayse"}, {"support", json::array()}}, false, u"Google ile giriş", true, false,
       u"Google hesabıyla giriş yapın.", true, u"Hesabınız", u"Giriş yapılmadı", kSignedOut, false},
      {"no profile", json::object(), false, u"Google ile giriş", true, false, u"Google hesabıyla giriş yapın.", true,
       u"Hesabınız", u"Giriş yapılmadı", kSignedOut, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The script ignores the request and answers every account command with this row's reply.
    core->script([reply = c.reply](json const&) { return reply; });
    // tick() sends one account request, as the action counts in the tick test show, and its reply
    // sets the header checked below.
    tick();
    EXPECT_EQ(main->parts().account.signedIn, c.signedIn);
    EXPECT_EQ(ui::unbox_value<ui::hstring>(main->parts().account.Account.Content()), c.account);
    EXPECT_EQ(main->parts().account.Account.Visibility() == ui::Visibility::Visible, c.accountVisible);
    EXPECT_EQ(button(u"AccountGear").Visibility() == ui::Visibility::Visible, c.gearVisible);
    EXPECT_EQ(main->parts().account.AccountStatus.Text(), c.status);
    EXPECT_EQ(main->parts().account.AccountStatus.Visibility() == ui::Visibility::Visible, c.statusVisible);
    EXPECT_EQ(text(u"SignedInName").Text(), c.shownName);
    EXPECT_EQ(text(u"SignedInPresence").Text(), c.presence);
    // The colour and avatar name are checked only for rows that give a colour.
    if (c.presenceColour) {
      EXPECT_EQ(colourOf(text(u"SignedInPresence").Foreground()), *c.presenceColour);
      EXPECT_EQ(nativeui::findControl<ui::PersonPicture>(main->root, u"SignedInAvatar").DisplayName(), c.shownName);
    }
    // Only the signed-out rows must clear the avatar's picture. The blocked row uses kBlocked, so
    // its picture is not checked.
    if (!c.signedIn && c.presenceColour == kSignedOut) {
      EXPECT_FALSE(nativeui::findControl<ui::PersonPicture>(main->root, u"SignedInAvatar").ProfilePicture());
    }
    // The gate is open exactly when the overlay is collapsed.
    EXPECT_EQ(nativeui::signInOverlay.Visibility() == ui::Visibility::Collapsed, c.gatesOpen);
    expectCards(c.gatesOpen);
  }
  // The last row has no profile, and the kept account state must then be empty. A profile-less
  // success keeps nothing of the earlier account.
  EXPECT_EQ(main->parts().account.accountState, json::object());
}

TEST_F(AccountTest, TheSignInBannerCutsNoCardAtAnyWidth) {
  // Scripted before open(), so the window's first refresh already finds that sign-in is required
  // and shows the banner.
  core->script([](json const&) { return json{{"Error", "GOOGLE_LOGIN_REQUIRED"}}; });
  open();
  auto const cards = nativeui::findControl<ui::Grid>(main->root, u"Cards");
  auto const overlay = nativeui::signInOverlay;
  ASSERT_EQ(overlay.Visibility(), ui::Visibility::Visible);
  // At each width the cards may reflow into different rows, and none may start under the banner.
  for (double width : {1600.0, 1300.0, 900.0}) {
    SCOPED_TRACE(width);
    rootWidth(width);
    // The cards of the first row start below the banner, once laid out.
    auto const clear = [&] {
      // Bottom of the banner in Cards coordinates. For example, an overlay at y 12 with a height
      // of 80 gives 92.
      double const bottom = overlay.TransformToVisual(cards).TransformPoint({0, 0}).Y + overlay.ActualHeight();
      // A height of zero means the banner is not laid out yet, so keep waiting rather than pass.
      if (overlay.ActualHeight() <= 0) return false;
      for (auto const* name : {u"LocalCard", u"RemoteCard"}) {
        auto const card = nativeui::findControl<ui::FrameworkElement>(main->root, name);
        // The 0.5 allows for sub-pixel rounding. With a bottom of 92, a card at y 91.6 passes
        // (92.1) and one at y 91 fails (91.5).
        if (card.TransformToVisual(cards).TransformPoint({0, 0}).Y + 0.5 < bottom) return false;
      }
      return true;
    };
    // waitFor retries the check until the layout at this width has settled.
    EXPECT_TRUE(waitFor(clear));
  }
  // Signed in, the cards take their places again.
  core->script([](json const&) { return profileReply(); });
  tick();
  ASSERT_EQ(overlay.Visibility(), ui::Visibility::Collapsed);
  // Once signed in, LocalCard's margin goes back to zero: the room made for the banner is removed.
  EXPECT_TRUE(waitFor([&] {
    return nativeui::findControl<ui::FrameworkElement>(main->root, u"LocalCard").Margin() == ui::Thickness{0, 0, 0, 0};
  }));
}

TEST_F(AccountTest, TestModeOpensTheGatesAndSendsNothing) {
  // open(true) starts in test mode. The gates are open with no profile, and no action below may
  // reach the core.
  open(true);
  EXPECT_EQ(nativeui::signInOverlay.Visibility(), ui::Visibility::Collapsed);
  expectCards(true);
  main->refreshAccount();
  main->showAccount(true);
  main->sendAccount({{"action", "support"}, {"subject", "a"}, {"message", "b"}});
  // Lets the queued UI work of the three calls run before the status line and the request record
  // are read.
  uitest::drain();
  EXPECT_EQ(main->parts().account.accountStatusText.Text(), u"TEST VERİSİ · Sunucuya gönderilmedi.");
  EXPECT_TRUE(core->accountRequests().empty());
}

TEST_F(AccountTest, ATickWhileARequestRunsOrASignInIsPolledSendsNothing) {
  open();
  core->clear();
  // With no `which`, every account request waits inside the fake core, so the first refresh stays
  // in flight.
  core->hold();
  main->refreshAccount();
  // One waiting request proves the refresh reached the core and is blocked there.
  ASSERT_TRUE(waitFor([&] { return core->waiting() == 1; }));
  // A second refresh and a sign-in started while the first request is busy must send nothing. Only
  // "profile" is recorded.
  main->refreshAccount();
  main->loginAccount();
  uitest::drain();
  EXPECT_EQ(core->actions(), std::vector<std::string>{"profile"});
  // The held request is answered, and accountBusy clears once its reply is applied.
  core->release();
  ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
  // loginPending is set by hand, as while a sign-in is polled. A refresh must then be skipped, so
  // the count stays at 1.
  main->parts().account.loginPending = true;
  main->refreshAccount();
  uitest::drain();
  EXPECT_EQ(core->actions().size(), 1u);
  main->parts().account.loginPending = false;
  // With nothing busy or pending, one tick sends exactly one more request.
  tick();
  EXPECT_EQ(core->actions().size(), 2u);
}

TEST_F(AccountTest, FailedRefreshesKeepTheHeaderAndWarnUntilASuccess) {
  // Scripted before open(), so the window starts signed in and has a header to keep.
  core->script([](json const&) { return profileReply(); });
  open();
  // Lines already logged, so the two failures below are counted on their own.
  auto const before = logLines().size();
  core->script([](json const&) { return json{{"Error", "Sunucuya ulaşılamadı."}}; });
  tick();
  // Each of the two failures adds one log line, not only the first.
  tick();
  ASSERT_EQ(logLines().size(), before + 2);
  EXPECT_TRUE(logLines().front().ends_with(u"Sunucuya ulaşılamadı."));
  // The failure text is kept in accountError, while signedIn and the presence line still show the
  // last good profile.
  EXPECT_EQ(main->parts().account.accountError, u"Sunucuya ulaşılamadı.");
  EXPECT_TRUE(main->parts().account.signedIn);
  EXPECT_EQ(text(u"SignedInPresence").Text(), u"● Çevrimiçi");
  main->showAccount(false);
  // Looks for the stale-profile InfoBar by its title in the flyout's content, and gives null when
  // there is none.
  auto warning = [&]() -> ui::InfoBar {
    for (auto const& d : descendants(flyoutContent()))
      if (auto bar = d.try_as<ui::InfoBar>(); bar && bar.Title() == u"Profil güncel değil") return bar;
    return ui::InfoBar{nullptr};
  };
  ASSERT_TRUE(warning());
  EXPECT_EQ(warning().Message(), u"Sunucuya ulaşılamadı.");
  EXPECT_EQ(warning().Severity(), ui::InfoBarSeverity::Warning);
  // Hidden before the successful refresh, so that showAccount builds the flyout again and the
  // warning is looked up anew.
  main->parts().account.accountFlyout.Hide();
  core->script([](json const&) { return profileReply(); });
  tick();
  // One success clears the kept error, and the flyout opened after it has no warning.
  EXPECT_TRUE(main->parts().account.accountError.empty());
  main->showAccount(false);
  EXPECT_FALSE(warning());
}

TEST_F(AccountTest, AnUnreadNotificationLightsTheBellAndAnAllReadReplyPutsItOut) {
  // Every notification in the first reply is read, so the bell starts with no dot.
  core->script([](json const&) { return profileReply(false, json::array(), {{{"id", "a"}, {"read", true}}}); });
  open();
  auto const initial = main->parts().notifications.Notifications.Content();
  tick();
  // The same all-read state on a tick must keep the very same Content object: the bell is not
  // rebuilt.
  EXPECT_EQ(main->parts().notifications.Notifications.Content(), initial);
  // The unread dot is detected as any Ellipse inside the bell button's content.
  auto const dotted = [&] {
    for (auto const& d : descendants(main->parts().notifications.Notifications.Content().as<ui::DependencyObject>()))
      if (d.try_as<ui::Ellipse>()) return true;
    return false;
  };
  EXPECT_FALSE(dotted());
  // The notification has no "read" field here, so it counts as unread and the dot must appear.
  core->script([](json const&) { return profileReply(false, json::array(), {{{"id", "a"}}, 5}); });
  tick();
  EXPECT_TRUE(dotted());
  // The same state again redraws nothing.
  auto const lit = main->parts().notifications.Notifications.Content();
  tick();
  EXPECT_EQ(main->parts().notifications.Notifications.Content(), lit);
  // An all-read reply removes the dot again.
  core->script([](json const&) { return profileReply(false, json::array(), {{{"id", "a"}, {"read", true}}}); });
  tick();
  EXPECT_FALSE(dotted());
}

TEST_F(AccountTest, ASignInFinishedAtTheThirdPollSignsIn) {
  open();
  core->clear();
  // A 64-character nonce that every poll must send back, as checked below.
  std::string const nonce(64, 'a');
  // Atomic because the fake core guards its calls with a mutex and a condition variable, so the
  // script may run off the test's thread.
  std::atomic<int> polls = 0;
  core->script([&](json const& request) -> json {
    std::string const action = request.value("action", "");
    if (action == "login-start") return {{"nonce", nonce}};
    // The pre-increment makes polls 1 and 2 answer pending and poll 3 answer a profile, which
    // completes the sign-in.
    if (action == "login-poll") return ++polls < 3 ? json{{"pending", true}} : profileReply();
    return profileReply();
  });
  main->loginAccount();
  EXPECT_EQ(main->parts().account.AccountStatus.Text(), u"Google girişi bekleniyor…");
  ASSERT_TRUE(waitFor([&] { return main->parts().account.signedIn && !main->parts().account.accountBusy && !main->parts().account.loginPending; }));
  // The five actions are the start, three polls, and the profile refresh that follows the sign-in.
  ASSERT_TRUE(waitFor([&] { return core->actions().size() == 5 && !main->parts().account.accountBusy; }));
  EXPECT_THAT(core->actions(), ElementsAre("login-start", "login-poll", "login-poll", "login-poll", "profile"));
  for (auto const& request : core->accountRequests())
    if (request["action"] == "login-poll") { EXPECT_EQ(request["nonce"], nonce); }
  EXPECT_TRUE(std::ranges::any_of(logLines(), [](auto const& line) { return line.ends_with(u"Google girişi tamamlandı."); }));
  // The nonce is cleared once the sign-in has finished.
  EXPECT_TRUE(main->parts().account.loginNonce.empty());
  EXPECT_EQ(nativeui::signInOverlay.Visibility(), ui::Visibility::Collapsed);
}

TEST_F(AccountTest, ASignInNeverFinishedStopsAfterEightyFivePolls) {
  open();
  core->clear();
  core->script([](json const& request) -> json {
    if (request.value("action", "") == "login-start") return {{"nonce", std::string(64, 'b')}};
    // An array is neither pending nor a profile nor an error, so polling goes on until its limit.
    if (request.value("action", "") == "login-poll") return json::array({"not", "an", "object"});
    return {{"Error", "GOOGLE_LOGIN_REQUIRED"}};
  });
  main->loginAccount();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto const actions = core->actions();
  // 86 actions: one login-start plus 85 polls. No refresh follows the timeout.
  EXPECT_EQ(actions.size(), 86u);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "login-poll"), 85);
  auto dialog = openDialog(main->window);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Google giriş hatası");
  EXPECT_TRUE(hasText(dialog, u"Giriş süresi doldu. Yeniden deneyin."));
  EXPECT_EQ(main->parts().account.AccountStatus.Text(), u"Google hesabıyla giriş yapın.");
  EXPECT_FALSE(main->parts().account.loginPending);
  EXPECT_FALSE(main->parts().account.signedIn);
  // Closes the dialog so that it cannot block the next test.
  answerDialog(u"Tamam");
}

TEST_F(AccountTest, AFailedPollStopsAtOnceWithItsText) {
  open();
  core->clear();
  core->script([](json const& request) -> json {
    if (request.value("action", "") == "login-start") return {{"nonce", std::string(64, 'c')}};
    // Every action but the start fails, so the first poll fails and polling stops at once.
    return {{"Error", "Ağ hatası."}};
  });
  main->loginAccount();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  // Exactly one poll: a failed poll is not retried.
  EXPECT_THAT(core->actions(), ElementsAre("login-start", "login-poll"));
  EXPECT_TRUE(hasText(openDialog(main->window), u"Ağ hatası."));
  answerDialog(u"Tamam");
}

TEST_F(AccountTest, TappingTheOverlayAsksFirstItsButtonSignsInAtOnce) {
  open();
  core->clear();
  auto const bounds = uitest::boundsInWindow(nativeui::signInOverlay);
  // Clicks 6 px inside the overlay's top-right corner, away from its button. For example, bounds X
  // 100, width 400, Y 50 give (494, 56).
  uitest::clickAt(main->window, QPoint(static_cast<int>(bounds.X + bounds.Width - 6), static_cast<int>(bounds.Y + 6)));
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto dialog = openDialog(main->window);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Giriş gerekli");
  EXPECT_TRUE(hasText(dialog, u"Lütfen Google ile giriş yapın."));
  // The dialog comes first, and the flyout opens only after the dialog is answered.
  EXPECT_FALSE(main->parts().account.accountFlyout && main->parts().account.accountFlyout.IsOpen());
  answerDialog(u"Tamam");
  ASSERT_TRUE(waitFor([&] { return main->parts().account.accountFlyout && main->parts().account.accountFlyout.IsOpen(); }));
  EXPECT_TRUE(hasText(flyoutContent(), u"Halvio kullanmak için Google hesabınızla giriş yapın."));
  main->parts().account.accountFlyout.Hide();
  uitest::drain();

  // The overlay's own button starts the sign-in at once with no dialog. The start fails here, so
  // the error dialog shows and only login-start was sent.
  core->script([](json const&) -> json { return {{"Error", "Google giriş sayfası açılamadı."}}; });
  uitest::click(main->window, buttonIn(nativeui::signInOverlay, u"Google ile giriş"));
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  EXPECT_EQ(ui::unbox_value<ui::hstring>(openDialog(main->window).Title()), u"Google giriş hatası");
  EXPECT_THAT(core->actions(), ElementsAre("login-start"));
  answerDialog(u"Tamam");
}

TEST_F(AccountTest, SignOutIsRefusedWhileSharing) {
  core->script([](json const&) { return profileReply(); });
  open();
  core->clear();
  // Set by hand to stand for an active share, which must lock the sign-out.
  main->parts().sharingCard.sharing = true;
  main->showAccount(false);
  auto signOut = buttonIn(flyoutContent(), u"Google hesabından çıkış");
  ASSERT_TRUE(signOut);
  // While sharing, the button is disabled, its tooltip tells why, and the flyout shows the same
  // rule as text.
  EXPECT_FALSE(signOut.IsEnabled());
  EXPECT_EQ(ui::unbox_value<ui::hstring>(ui::ToolTipService::GetToolTip(signOut)),
            u"Önce paylaşım ve aktif oturumları kapatın.");
  EXPECT_TRUE(hasText(flyoutContent(), u"Çıkış için paylaşımı ve aktif oturumları kapatın."));
  main->parts().account.accountFlyout.Hide();

  main->parts().sharingCard.sharing = false;
  // Sign-out succeeds. Every other request, such as the refresh after it, reports that sign-in is
  // required, so the account ends signed out.
  core->script([](json const& request) -> json {
    return request.value("action", "") == "logout" ? json{{"ok", true}} : json{{"Error", "GOOGLE_LOGIN_REQUIRED"}};
  });
  main->showAccount(false);
  signOut = buttonIn(flyoutContent(), u"Google hesabından çıkış");
  ASSERT_TRUE(signOut.IsEnabled());
  EXPECT_EQ(ui::unbox_value<ui::hstring>(ui::ToolTipService::GetToolTip(signOut)), u"Google hesabından çıkış");
  uitest::click(main->window, signOut);
  // Two actions: the logout, then the refresh it triggers.
  ASSERT_TRUE(waitFor([&] { return core->actions().size() == 2 && !main->parts().account.accountBusy; }));
  EXPECT_THAT(core->actions(), ElementsAre("logout", "profile"));
  EXPECT_FALSE(main->parts().account.signedIn);
  // After sign-out the account state is emptied and the sign-in overlay is shown again.
  EXPECT_EQ(main->parts().account.accountState, json::object());
  EXPECT_EQ(nativeui::signInOverlay.Visibility(), ui::Visibility::Visible);
}

TEST_F(AccountTest, SupportFormKeepsItsDraftAndChecksBlankFields) {
  core->script([](json const&) { return profileReply(); });
  open();
  // The true argument opens the flyout with the support form.
  main->showAccount(true);
  ASSERT_TRUE(nativeui::supportSubjectBox);
  // A polite live setting lets assistive technology announce status changes without interrupting.
  EXPECT_EQ(ui::AutomationProperties::GetLiveSetting(main->parts().account.accountStatusText), ui::AutomationLiveSetting::Polite);
  nativeui::supportSubjectBox.Text(u"Konu!");
  // "Konu!" has 5 characters, so the counter shows 5 against a limit of 120.
  ASSERT_TRUE(waitFor([&] { return hasText(flyoutContent(), u"5 / 120"); }));
  main->parts().account.accountFlyout.Hide();
  // Hiding and reopening the flyout keeps the typed subject and its counter.
  main->showAccount(true);
  EXPECT_EQ(nativeui::supportSubjectBox.Text(), u"Konu!");
  EXPECT_TRUE(hasText(flyoutContent(), u"5 / 120"));
  EXPECT_TRUE(hasText(flyoutContent(), u"0 / 4000"));

  // Blanks are no subject.
  core->clear();
  // A subject of only spaces counts as blank. The check refuses it, focus moves to the subject
  // box, and nothing is sent.
  nativeui::supportSubjectBox.Text(u"   ");
  nativeui::supportMessageBox.Text(u"Bağlanamıyorum.");
  uitest::drain();
  uitest::click(main->window, main->parts().account.accountActionButton);
  EXPECT_EQ(main->parts().account.accountStatusText.Text(), u"Konu ve talep alanları gereklidir.");
  QWidget* focused = QApplication::focusWidget();
  QWidget* subject = uitest::widgetOf(nativeui::supportSubjectBox);
  // The focus may land on a child widget of the box, so an ancestor match also counts.
  EXPECT_TRUE(focused && (focused == subject || subject->isAncestorOf(focused)));
  EXPECT_TRUE(core->accountRequests().empty());

  // Sent as typed; the form empties on success.
  core->script([](json const& request) -> json {
    return request.value("action", "") == "support" ? json{{"id", "x"}} : profileReply();
  });
  // Surrounding spaces pass the blank check and are sent unchanged, as the checks below show.
  nativeui::supportSubjectBox.Text(u" Ses yok ");
  uitest::drain();
  uitest::click(main->window, main->parts().account.accountActionButton);
  // Two actions: the support request, then a refresh. Index 0 is the ticket, since clear() emptied
  // the record earlier.
  ASSERT_TRUE(waitFor([&] { return core->actions().size() == 2 && !main->parts().account.accountBusy; }));
  EXPECT_EQ(core->accountRequests()[0]["subject"], " Ses yok ");
  EXPECT_EQ(core->accountRequests()[0]["message"], "Bağlanamıyorum.");
  EXPECT_EQ(main->parts().account.accountStatusText.Text(), u"İşlem tamamlandı.");
  // Success empties both the visible box and the kept draft.
  EXPECT_TRUE(nativeui::supportSubjectBox.Text().empty());
  EXPECT_TRUE(main->parts().account.supportDraft.subject.empty() && main->parts().account.supportDraft.message.empty());
}

// An action's outcome stands on the line of the flyout it was taken in. The
// flyout opened again, in either mode, says nothing of it: neither a ticket
// sent nor one that failed (its draft is still there to send again), nor a
// sign-out.
TEST_F(AccountTest, AFlyoutOpenedAgainSaysNothingOfAnEarlierOutcome) {
  // The action taken, the core's answer to it, and the outcome text expected on the status line.
  struct Case {
    char const* name;
    char const* action;
    json answer;
    char16_t const* told;
  };
  Case const cases[] = {
      {"ticket sent", "support", {{"id", "x"}}, u"İşlem tamamlandı."},
      {"ticket refused", "support", {{"Error", "Destek servisi yanıt vermedi."}}, u"Destek servisi yanıt vermedi."},
      {"signed out", "logout", {{"ok", true}}, u"İşlem tamamlandı."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    core->script([](json const&) { return profileReply(); });
    // The window is opened once and reused by every case.
    if (!main) open();
    // The refresh signs in again after the previous case's sign-out.
    tick();
    ASSERT_TRUE(waitFor([&] { return main->parts().account.signedIn && !main->parts().account.accountBusy; }));
    // The script answers the case's action. Around a sign-out, the other requests report that
    // sign-in is required. Around a ticket, they return the profile.
    core->script([&c](json const& request) -> json {
      if (request.value("action", "") == c.action) return c.answer;
      return std::string(c.action) == "logout" ? json{{"Error", "GOOGLE_LOGIN_REQUIRED"}} : profileReply();
    });
    bool const support = std::string(c.action) == "support";
    // The support cases open the support form, and the sign-out case opens the plain account
    // flyout.
    main->showAccount(support);
    // Kept to show that a reopened flyout gets a new status element, not this one.
    auto const status = main->parts().account.accountStatusText;
    if (support) {
      nativeui::supportSubjectBox.Text(u"Ses yok");
      nativeui::supportMessageBox.Text(u"Karşı taraf duymuyor.");
      uitest::drain();
      uitest::click(main->window, main->parts().account.accountActionButton);
    } else {
      uitest::click(main->window, buttonIn(flyoutContent(), u"Google hesabından çıkış"));
    }
    // A sign-out closes the flyout at once: its outcome is only kept.
    auto const told = [&] { return support ? status.Text() : main->parts().account.accountStatus; };
    ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy && told() == c.told; }))
        << nativeui::toUtf8(told());
    // A failure may raise a dialog, which is answered so that the flyout can reopen.
    if (auto dialog = openDialog(main->window)) answerDialog(u"Tamam");
    if (main->parts().account.accountFlyout) main->parts().account.accountFlyout.Hide();
    uitest::drain();

    // The flyout is reopened first in the same mode, then in the other.
    for (bool again : {support, !support}) {
      main->showAccount(again);
      EXPECT_NE(main->parts().account.accountStatusText, status);
      EXPECT_EQ(main->parts().account.accountStatusText.Text(), u"") << again;
      EXPECT_FALSE(hasText(flyoutContent(), c.told)) << again;
      main->parts().account.accountFlyout.Hide();
      uitest::drain();
    }
    // A refused ticket keeps its draft for a second try.
    if (support && c.answer.contains("Error")) {
      main->showAccount(true);
      EXPECT_EQ(nativeui::supportSubjectBox.Text(), u"Ses yok");
      main->parts().account.accountFlyout.Hide();
      uitest::drain();
    }
  }
}

TEST_F(AccountTest, FlyoutWidthFollowsTheRoot) {
  core->script([](json const&) { return profileReply(); });
  open();
  // Pairs of root width and expected content width: 200 → 180, 400 → 332, 600 → 386.
  for (auto [root, width] : {std::pair{200.0, 180.0}, {400.0, 332.0}, {600.0, 386.0}}) {
    rootWidth(root);
    ASSERT_EQ(main->root.ActualWidth(), root);
    main->showAccount(false);
    // The flyout's content is a ScrollViewer, and the width is set on the element it holds.
    auto scroller = flyoutContent().as<ui::ScrollViewer>();
    EXPECT_EQ(scroller.Content().as<ui::FrameworkElement>().Width(), width) << root;
    main->parts().account.accountFlyout.Hide();
  }
}

// The support form in the flyout at a 1366 × 768 desktop, where the form
// with earlier tickets scrolls, and at other sizes: its boxes and its button
// end inside what the flyout's scroll viewer shows, left of its scroll bar.
// They ran 4 pixels past it and under the bar, their right edges lost.
TEST_F(AccountTest, TheSupportFormStaysInsideTheFlyoutBesideItsScrollBar) {
  // Four earlier tickets make the form tall enough to scroll at a height of 768.
  json tickets = json::array();
  for (int i = 1; i <= 4; ++i)
    tickets.push_back({{"id", "t" + std::to_string(i)}, {"subject", "Ses gelmiyor " + std::to_string(i)},
                       {"message", "Bağlantıdan sonra karşı tarafın sesi gelmiyor."}, {"reply", ""}});
  core->script([tickets](json const&) { return profileReply(false, tickets); });
  open();
  for (auto [width, height] : {std::pair{1366, 768}, {1584, 992}, {1200, 700}}) {
    SCOPED_TRACE(std::to_string(width) + " × " + std::to_string(height));
    main->window.AppWindow().Resize({width, height});
    // Waits until the window has really taken the new width before laying out the flyout.
    ASSERT_TRUE(waitFor([&] { return uitest::topWidget(main->window)->width() == width; }));
    uitest::drain();
    main->showAccount(true);
    uitest::drain();
    auto scroller = flyoutContent().as<ui::ScrollViewer>();
    ui::Rect const view = uitest::boundsInWindow(scroller);
    // Right edge of the visible area. For example, X 900, padding 12 and viewport 340 give 1252.
    double const viewRight = view.X + scroller.Padding().Left + scroller.ViewportWidth();
    QWidget* top = uitest::topWidget(main->window);
    QScrollBar* bar = nullptr;
    // A visible vertical bar inside the scroller's widget. If several match, the last one is used.
    for (QScrollBar* b : uitest::widgetOf(scroller)->findChildren<QScrollBar*>())
      if (b->orientation() == Qt::Vertical && b->isVisible()) bar = b;
    // At a height of 768 or less the form must scroll. At 992 a bar may be absent, and then only
    // the viewport check applies.
    if (height <= 768) {
      ASSERT_NE(bar, nullptr) << "the form scrolls";
    }
    for (ui::FrameworkElement const& element :
         {ui::FrameworkElement(nativeui::supportSubjectBox), ui::FrameworkElement(nativeui::supportMessageBox),
          ui::FrameworkElement(main->parts().account.accountActionButton)}) {
      ui::Rect const b = uitest::boundsInWindow(element);
      EXPECT_GT(b.Width, 0);
      EXPECT_LE(b.X + b.Width, viewRight);
      if (bar) {
        // The bar's left edge in top-widget coordinates bounds every control's right edge.
        EXPECT_LE(b.X + b.Width, bar->mapTo(top, QPoint(0, 0)).x());
      }
    }
    // The flyout's view itself ends within the root's width.
    EXPECT_LE(view.X + view.Width, main->root.ActualWidth());
    main->parts().account.accountFlyout.Hide();
    uitest::drain();
  }
}

}  // namespace
}  // namespace accounttest
