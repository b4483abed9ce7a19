// Connecting from the main window over the scripted core: the sign-in gate,
// one attempt at a time, a failure and a success with what follows it.
#include <QApplication>
#include <QClipboard>

#include "common.h"
#include "main_window_fixture.h"
#include "ui/ui_test_support.h"
#include "ui/visual_tree.h"
#include "viewer/viewer.h"

namespace {

using mwtest::MainWindowTest;
using mwtest::Stub;
using nlohmann::json;

// Adds one helper on top of the main window fixture: a search of the window's log.
class ConnectTest : public MainWindowTest {
 protected:
  // Returns true when any log line ends with the text. Matching the end ignores whatever comes
  // before the message on each line.
  bool logged(std::u16string const& text) const {
    for (auto const& line : logLines())
      if (line.ends_with(text)) return true;
    return false;
  }
};

// A long connection code pasted into the box runs on inside it: the box
// keeps its size in its card, the card's padding beside it shows only the
// card, and the pasted end is where the caret is.
TEST_F(ConnectTest, APastedLongCodeStaysInsideTheConnectBox) {
  open();
  ui::TextBox const target = main->parts().connection.Target;
  QRect const before = uitest::pixelBounds(target);
  QRect const card = uitest::pixelBounds(nativeui::findControl<ui::Border>(main->root, u"RemoteCard"));
  QString code;
  // Twelve copies of a 44-character piece make a 528-character code, far wider than the box.
  for (int i = 0; i < 12; ++i) code += QStringLiteral("eyJGaW5nZXJwcmludCI6IkFBQjk1NjcwRTczMDJDMDEw");
  // The code goes through the clipboard and a Ctrl+V key press on the focused widget, so the box's
  // own paste handling runs instead of a Text() assignment.
  QApplication::clipboard()->setText(code);
  ASSERT_TRUE(target.Focus(ui::FocusState::Programmatic));
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_V, {}, Qt::ControlModifier);
  ASSERT_EQ(target.Text(), code.toStdU16String());
  // The caret sits after the last pasted character, at index 528.
  EXPECT_EQ(target.SelectionStart(), code.size());
  // Layout and pending events run before the bounds are compared, so any growth caused by the
  // paste would already show.
  main->root.UpdateLayout();
  uitest::drain();
  EXPECT_EQ(uitest::pixelBounds(target), before);
  // From the box's right edge to the card's border (its last column).
  QRect const padding(before.right() + 1, before.top(), card.right() - before.right() - 1, before.height());
  // Every pixel in that strip must have the card's background colour. Pasted text running past the
  // box would paint there.
  EXPECT_EQ(uitest::pixelsOtherThan(uitest::windowPicture(main->window), padding, QColor(0x11, 0x1A, 0x28)), 0);
}

TEST_F(ConnectTest, SignedOutOpensTheAccountFlyoutInsteadOfASession) {
  open(false, false);
  main->parts().connection.Target.Text(u"123456789");
  main->connectingNow();
  // While signed out, pressing Connect creates no viewer.
  EXPECT_TRUE(main->parts().connection.viewers.empty());
  // The sign-in overlay may hold the button off; the step's own gate holds
  // also where it does not.
  main->parts().connection.Connect.IsEnabled(true);
  main->connectingNow();
  EXPECT_TRUE(main->parts().connection.viewers.empty());
  // The refused attempt leaves the button usable, opens the account flyout instead, and sends
  // nothing to the core.
  EXPECT_TRUE(main->parts().connection.Connect.IsEnabled());
  ASSERT_TRUE(main->parts().account.accountFlyout);
  EXPECT_TRUE(main->parts().account.accountFlyout.IsOpen());
  EXPECT_TRUE(Stub::requests("connect").empty());
}

TEST_F(ConnectTest, InTestModeNobodyNeedsToBeSignedIn) {
  open(true, false);
  // A scripted failure ends the attempt so the button comes back.
  Stub::connectFails("Bağlantı kurulamadı.");
  main->parts().connection.Target.Text(u"kod");
  main->connectingNow();
  // A viewer is created even though nobody signed in.
  EXPECT_EQ(main->parts().connection.viewers.size(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled(); }));
}

TEST_F(ConnectTest, TwoQuickPressesStartOneAttemptAndAFailureGivesTheButtonBack) {
  open();
  // Holding the stub's connect reply keeps the first attempt in flight while the second click
  // arrives.
  Stub::hold("connect", true);
  Stub::connectFails("Uzak kullanıcı bağlantıyı reddetti.");
  main->parts().connection.Target.Text(u"eyJjb2RlIjoxfQ");
  uitest::click(main->window, main->parts().connection.Connect);
  uitest::click(main->window, main->parts().connection.Connect);
  ASSERT_TRUE(Stub::waitHeld("connect"));
  EXPECT_FALSE(main->parts().connection.Connect.IsEnabled());
  EXPECT_EQ(main->parts().connection.Connecting.Visibility(), ui::Visibility::Visible);
  // Only one viewer exists, so the second click started nothing.
  EXPECT_EQ(main->parts().connection.viewers.size(), 1u);
  // A progress line of the attempt, as the core's "status" events write it.
  main->parts().connection.ConnectionState.Text(u"TLS kimliği doğrulanıyor…");
  // Releasing the hold lets the scripted failure come back.
  Stub::hold("connect", false);

  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled(); }));
  // The failed attempt leaves no progress line behind.
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"○  Bağlantı yok");
  // Exactly one connect request reached the core despite the two clicks, and it carried the text
  // as typed.
  EXPECT_EQ(Stub::requests("connect").size(), 1u);
  EXPECT_EQ(Stub::requests("connect")[0]["Request"]["Target"], "eyJjb2RlIjoxfQ");
  EXPECT_EQ(main->parts().connection.Connecting.Visibility(), ui::Visibility::Collapsed);
  ASSERT_EQ(main->parts().connection.viewers.size(), 1u);
  // The viewer stays in the list, but it has no connection.
  EXPECT_FALSE(main->parts().connection.viewers[0]->connection);
  // The session's own "error" event tells the user.
  ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(mwtest::openDialog(main->window)); }));
  auto const dialog = mwtest::openDialog(main->window);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Bağlantı kurulamadı");
  EXPECT_EQ(mwtest::dialogText(dialog), u"Uzak kullanıcı bağlantıyı reddetti.");
  EXPECT_TRUE(logged(u"Uzak kullanıcı bağlantıyı reddetti."));
  // A failed attempt adds nothing to the recent computers, and the success line is never logged.
  EXPECT_TRUE(main->parts().recent.historyItems.empty());
  EXPECT_FALSE(logged(u"Uzak bilgisayara güvenli bağlantı kuruldu."));
}

TEST_F(ConnectTest, ASuccessOpensTheSessionSendsTheSoundChoiceOnceAndRemembersTheComputer) {
  // The history already holds this identifier under owner u1, with the alias "Ev" and an older
  // name.
  writeHistoryFile(json::array({{{"Alias", "Ev"}, {"Id", "123456789"}, {"Name", "Eski"}, {"Owner", "u1"}}}));
  open();
  // The sound choice is set before connecting, in the order microphone, desktop, playback.
  main->parts().audio.audioOptions = {true, false, true};
  // The scripted welcome names the device, its owner u1 and its displayed name.
  Stub::connectWelcomes({{"Kind", "welcome"}, {"DeviceId", "123456789"}, {"DeviceOwner", "u1"}, {"Text", "Salon PC"}});
  // Typed with a space and a dash, the identifier reaches the core as the digits only. Because it
  // matches the remembered entry, the owner u1 goes along as ExpectedOwner.
  main->parts().connection.Target.Text(u"123 456-789");
  main->connectingNow();
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled(); }));
  // The sound choice is sent only after the connection is made. The test waits for that one
  // request.
  ASSERT_TRUE(pumpUntil([&] { return Stub::requests("audio-options").size() == 1; }));

  EXPECT_EQ(Stub::requests("connect")[0]["Request"]["Target"], R"({"DeviceId":"123456789","ExpectedOwner":"u1"})");
  auto const& session = *main->parts().connection.viewers.at(0);
  EXPECT_TRUE(session.connection);
  EXPECT_TRUE(session.audioOptions.microphone);
  EXPECT_FALSE(session.audioOptions.desktop);
  EXPECT_TRUE(session.audioOptions.playback);
  auto const options = Stub::requests("audio-options")[0];
  EXPECT_EQ(options["Request"], (json{{"Kind", "audio-options"}, {"Microphone", true}, {"Desktop", false},
                                      {"Playback", true}}));
  // The sound choice went out as a request, not as a host command.
  EXPECT_FALSE(options["Host"]);
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"●  Uzak masaüstü açıldı");
  EXPECT_TRUE(logged(u"Uzak bilgisayara güvenli bağlantı kuruldu."));
  // The same owner: the alias stays, the name follows the host.
  EXPECT_EQ(main->parts().recent.historyItems, json::parse(R"([{"Alias":"Ev","Id":"123456789","Name":"Salon PC","Online":true,"Owner":"u1"}])"));
  EXPECT_EQ(readFile(historyFile()), main->parts().recent.historyItems);
  EXPECT_EQ(cards().at(0).second, u"123456789 · Çevrimiçi · Paylaşım açık");
  // Draining further events adds no second sound request, so the choice is sent exactly once.
  uitest::drain();
  EXPECT_EQ(Stub::requests("audio-options").size(), 1u);
}

TEST_F(ConnectTest, AFailedSoundChoiceReachesTheSessionPageAndTheLog) {
  open();
  Stub::connectWelcomes({{"Kind", "welcome"}, {"Text", "Kodla bağlanılan"}});
  // The core answers the sound request with an error object.
  Stub::reply("audio-options", R"({"Error":"Ses oturumu hazır değil."})");
  main->parts().connection.Target.Text(u"kod");
  main->connectingNow();
  ASSERT_TRUE(pumpUntil([&] { return logged(u"Ses oturumu hazır değil."); }));
  // The session still counts as opened after the sound choice fails.
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"●  Uzak masaüstü açıldı");
  auto& session = *main->parts().connection.viewers.at(0);
  ASSERT_TRUE(session.statusText);
  // The session page joins a fixed heading and the core's error with " · ".
  EXPECT_EQ(session.statusText.Text(), u"Ses tercihleri uygulanamadı · Ses oturumu hazır değil.");
  // Made with a connection code: not remembered.
  EXPECT_TRUE(main->parts().recent.historyItems.empty());
}

TEST_F(ConnectTest, AnEndedSessionLeavesNoOpenStateOrHighlightBehind) {
  open();
  Stub::connectWelcomes({{"Kind", "welcome"}, {"Text", "Kodla bağlanılan"}});
  main->parts().connection.Target.Text(u"kod");
  main->connectingNow();
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled(); }));
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"●  Uzak masaüstü açıldı");
  // A navigation button counts as highlighted when its left border is thicker than zero.
  auto const highlighted = [&](char16_t const* name) {
    return nativeui::findControl<ui::Button>(main->root, name).BorderThickness().Left > 0;
  };
  EXPECT_TRUE(highlighted(u"DesktopSession"));
  auto* session = main->parts().connection.viewers.at(0).get();
  // The user ends it from the page: back at the connection centre.
  ui::Button end{nullptr};
  // Searches the session page for the button whose content is "Oturumu kapat". If several match,
  // the last one wins.
  for (auto const& d : uitest::descendants(session->pageRoot))
    if (auto button = d.try_as<ui::Button>(); button && button.Content() &&
                                              ui::unbox_value_or<ui::hstring>(button.Content(), u"") == u"Oturumu kapat")
      end = button;
  ASSERT_TRUE(end);
  // Waits until the button is laid out with a width, so the click lands on it.
  ASSERT_TRUE(pumpUntil([&] { return end.ActualWidth() > 0; }));
  uitest::click(main->window, end);
  uitest::drain();
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"○  Bağlantı yok");
  EXPECT_TRUE(highlighted(u"Home"));
  EXPECT_FALSE(highlighted(u"DesktopSession"));

  // A session the other side ends while its page is away.
  main->connectingNow();
  // The second attempt appends a viewer instead of reusing the ended one, giving two.
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled() && main->parts().connection.viewers.size() == 2; }));
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"●  Uzak masaüstü açıldı");
  // The "closed" event is delivered straight through the viewer's callback, as the core would send
  // it.
  nativeui::Viewer::callback(main->parts().connection.viewers.at(1).get(), u"{\"Kind\":\"closed\",\"Text\":\"\"}");
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.ConnectionState.Text() == u"○  Bağlantı yok"; }));
  // A late line of the ended session changes nothing.
  nativeui::Viewer::callback(main->parts().connection.viewers.at(1).get(), u"{\"Kind\":\"status\",\"Text\":\"TLS kimliği doğrulanıyor…\"}");
  uitest::drain();
  EXPECT_EQ(main->parts().connection.ConnectionState.Text(), u"○  Bağlantı yok");
}

TEST_F(ConnectTest, WithoutAJobTheButtonComesBack) {
  open();
  main->parts().connection.Target.Text(u"kod");
  // connectingNow runs inside withoutNewThreads. The checks that follow show the attempt never
  // reached the core, the button and progress indicator were restored, and the log received a
  // line.
  mwtest::withoutNewThreads([&] { main->connectingNow(); });
  EXPECT_TRUE(main->parts().connection.Connect.IsEnabled());
  EXPECT_EQ(main->parts().connection.Connecting.Visibility(), ui::Visibility::Collapsed);
  EXPECT_FALSE(logLines().empty());
  EXPECT_TRUE(Stub::requests("connect").empty());
  // The next attempt goes ahead.
  Stub::connectFails("Bağlantı kurulamadı.");
  main->connectingNow();
  // The button goes off again once the next attempt starts, then comes back when the scripted
  // failure arrives.
  EXPECT_FALSE(main->parts().connection.Connect.IsEnabled());
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled(); }));
  EXPECT_EQ(Stub::requests("connect").size(), 1u);
}

}  // namespace
