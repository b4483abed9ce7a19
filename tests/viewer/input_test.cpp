// Pointer and keys on the picture, as the user gives them, to the requests
// the fake core receives.
#include <QTest>
#include <QWheelEvent>

#include "viewer_fixture.h"

namespace viewertest {
namespace {

using nativeui::Viewer;

// Fixture for pointer and key tests; every test reads the fake core's request log only from an
// index taken after setup, so the requests made while connecting and showing the first picture
// never count.
class InputTest : public ViewerTest {
 protected:
  // A session showing a 1000 x 500 picture at real size.
  Viewer* ready(char const* welcome = nullptr, char const* monitor = "") {
    // Connects with the given welcome (nullptr keeps the fixture's default), shows a 1000 x 500
    // picture tagged with the given monitor, then drains pending UI work so the picture widget
    // already has its size before any pointer event is sent.
    Viewer* session = connect(welcome);
    showPicture(session, 1000, 500, monitor);
    uitest::drain();
    return session;
  }
  QWidget* picture(Viewer* session) { return widget(session->image); }
  // Keeps the input requests whose Text is neither "key" nor "release", that is clicks, moves and
  // wheel turns, in the order they were logged from index from onward.
  std::vector<nlohmann::json> pointerRequests(int from) {
    std::vector<nlohmann::json> out;
    for (auto const& s : sent("request", from))
      if (s.request.value("Kind", "") == "input" && s.request.value("Text", "") != "key" &&
          s.request.value("Text", "") != "release")
        out.push_back(s.request);
    return out;
  }
};

TEST_F(InputTest, PositionsAreFractionsOfThePictureCutTowardsZero) {
  struct Case {
    double x, width;
    int32_t expected;
  };
  // Each position is x / width scaled to 0..65535, cut towards zero and pinned to the range: 500
  // of 1000 gives 32767.5 and so 32767, 1 of 3 gives exactly 21845, and -3 and 1500 are pinned to
  // 0 and 65535.
  for (Case c : {Case{500, 1000, 32767}, Case{1000, 1000, 65535}, Case{0, 1000, 0}, Case{-3, 1000, 0},
                 Case{1500, 1000, 65535}, Case{250, 500, 32767}, Case{1, 3, 21845}})
    EXPECT_EQ(nativeui::screenPosition(c.x, c.width), c.expected) << c.x << " of " << c.width;
}

TEST_F(InputTest, ClicksDragsWheelAndButtonsReachTheHost) {
  Viewer* session = ready();
  QWidget* w = picture(session);
  ASSERT_EQ(w->width(), 1000);
  int const from = fake->logSize();
  // On the 1000 x 500 picture, (500, 250) is half of each side, so the press goes out as 32767,
  // 32767.
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(500, 250));
  // Captured: a drag past either edge is pinned to it.
  QTest::mouseMove(w, QPoint(1200, 250));
  // Moves still queued merge; this one is let through first.
  ASSERT_TRUE(waitForLog([&](auto const&) { return pointerRequests(from).size() == 2; }));
  // Past the left edge while the button is held, x is pinned to 0. The release at the same point
  // also goes out at 0.
  QTest::mouseMove(w, QPoint(-40, 250));
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(-40, 250));
  // (10, 10) is 10/1000 and 10/500 of the picture: 655.35 and 1310.7, cut to 655 and 1310. The
  // right button goes out as Number 2, and each click is a press (Flag true) and then a release
  // (Flag false).
  QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseClick(w, Qt::XButton1, Qt::NoModifier, QPoint(10, 10));
  // A wheel turn of -120 on the vertical axis at (100, 100) goes out as X 6553 and Y 13107, with
  // the raw delta -120 in Number.
  QWheelEvent wheel(QPointF(100, 100), w->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
  // 9 is every pointer request this test makes: press, two moves, release, two requests for each
  // of the two clicks, and the wheel.
  ASSERT_TRUE(waitForLog([&](auto const&) { return pointerRequests(from).size() >= 9; }));
  auto const got = pointerRequests(from);
  auto expect = [](char const* text, int x, int y, int number, bool flag) {
    return nlohmann::json{{"Kind", "input"}, {"Text", text}, {"X", x},  {"Y", y},
                          {"Number", number}, {"Flag", flag}, {"Monitor", ""}};
  };
  std::vector<nlohmann::json> const want{expect("button", 32767, 32767, 1, true),
                                         expect("move", 65535, 32767, 1, false),
                                         expect("move", 0, 32767, 1, false),
                                         expect("button", 0, 32767, 1, false),
                                         expect("button", 655, 1310, 2, true),
                                         expect("button", 655, 1310, 2, false),
                                         expect("button", 655, 1310, 1, true),
                                         expect("button", 655, 1310, 1, false),
                                         expect("wheel", 6553, 13107, -120, false)};
  EXPECT_EQ(got, want);
}

TEST_F(InputTest, AViewOnlySessionSendsNothing) {
  // The click still focuses and captures.
  {
    // Flag false in the welcome makes the session view only, even though Number 2 would otherwise
    // allow full file access.
    Viewer* session = ready(R"({"Kind":"welcome","Flag":false,"Number":2})");
    int const from = fake->logSize();
    QTest::mouseClick(picture(session), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    key(session, Qt::Key_A, 38, "a", true);
    uitest::drain();
    // Neither the click nor the key adds an input request, yet the click still moves the focus to
    // the picture's host.
    EXPECT_TRUE(inputs(from).empty());
    EXPECT_TRUE(widget(session->imageHost)->hasFocus());
  }
}

TEST_F(InputTest, BeforeTheFirstPictureOnlyKeysAreSent) {
  {
    Viewer* session = connect();
    int const from = fake->logSize();
    // With frameReady cleared and the sizes set by hand, the picture has an area to click but no
    // picture has arrived yet.
    session->frameReady = false;
    session->imageHost.Width(100);
    session->imageHost.Height(100);
    session->image.Width(100);
    session->image.Height(100);
    uitest::drain();
    QTest::mouseClick(picture(session), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    key(session, Qt::Key_A, 38, "a", true);
    ASSERT_TRUE(waitForLog([&](auto const&) { return !inputs(from).empty(); }));
    uitest::drain();
    // The key is A, going down (":1"). The click before it produced nothing, so it is the only
    // input request.
    EXPECT_EQ(inputs(from), (std::vector<std::string>{"key:65:1"}));
  }
}

TEST_F(InputTest, PointerInputWaitsForTheChosenMonitorsFirstPicture) {
  {
    Viewer* session = ready(
        R"({"Kind":"welcome","Flag":true,"Number":2,"Monitor":"A","Monitors":[{"Id":"A","Number":1},{"Id":"B","Number":2}]})",
        "A");
    // Index 0 of the monitor box is the all-screens entry, so index 2 chooses the second listed
    // monitor, "B".
    session->monitorBox.SelectedIndex(2);
    uitest::drain();
    int const from = fake->logSize();
    QTest::mouseClick(picture(session), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    uitest::drain();
    // A click right after the switch sends nothing, because no picture from B has arrived yet.
    EXPECT_TRUE(pointerRequests(from).empty());
    // A frame tagged "B" counts as the chosen monitor's first picture and opens the way for
    // pointer input.
    fake->send(session->connection.get(), R"({"Kind":"frame","Monitor":"B"})", true);
    uitest::drain();
    QTest::mouseClick(picture(session), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The press and the release of the second click. Both carry the chosen monitor's Id.
    ASSERT_TRUE(waitForLog([&](auto const&) { return pointerRequests(from).size() == 2; }));
    EXPECT_EQ(pointerRequests(from)[0]["Monitor"], "B");
  }
}

TEST_F(InputTest, PhysicalKeysGoOutAsTheirUsPositionIncludingTurkishLetters) {
  Viewer* session = ready();
  int const from = fake->logSize();
  // Turkish Q: ğ ü ş ı ö ç lie on the US [ ] ; I , . keys; Tab stays with the picture.
  struct Key {
    int qt;
    uint32_t code;
    char const* text;
  };
  for (Key k : {Key{0x011f, 34, "ğ"}, Key{Qt::Key_Udiaeresis, 35, "ü"}, Key{0x015f, 47, "ş"}, Key{0x0131, 31, "ı"},
                Key{Qt::Key_Odiaeresis, 59, "ö"}, Key{Qt::Key_Ccedilla, 60, "ç"}, Key{Qt::Key_Tab, 23, "\t"}}) {
    key(session, k.qt, k.code, QString::fromUtf8(k.text), true);
    key(session, k.qt, k.code, QString::fromUtf8(k.text), false);
  }
  // Seven keys, each pressed and released, give 14 requests.
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() == 14; }));
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"key:219:1", "key:219:0", "key:221:1", "key:221:0", "key:186:1",
                                                     "key:186:0", "key:73:1", "key:73:0", "key:188:1", "key:188:0",
                                                     "key:190:1", "key:190:0", "key:9:1", "key:9:0"}));
  // Tab goes out as a key like the others, and the focus stays on the picture's host.
  EXPECT_TRUE(widget(session->imageHost)->hasFocus());
}

// A key's code follows the layout and the keymap of the moment; its repeats
// and its release go out with the code it went down with.
TEST_F(InputTest, RepeatsAndTheReleaseCarryTheCodeTheKeyWentDownWith) {
  Viewer* session = ready();
  int const from = fake->logSize();
  // Key code 8 is no key of the keyboard: its code comes from what it types,
  // which a typing tool changes between the press and the release.
  key(session, Qt::Key_I, 8, QString::fromUtf8("ı"), true);
  // The repeat types "a" but still goes out as 73, the code the key had when it went down.
  key(session, Qt::Key_A, 8, "a", true);  // a repeat under another mapping
  // The release types nothing, and it too goes out with the remembered 73.
  key(session, 0, 8, "", false);          // let go when it types nothing
  // A key without a code of the platform is known by its own.
  key(session, Qt::Key_B, 0, "b", true);
  key(session, Qt::Key_B, 0, "b", false);
  // Let go of by "release" meanwhile, the key-up goes out as it comes.
  key(session, Qt::Key_I, 8, QString::fromUtf8("ı"), true);
  // releaseInput sends "release" and forgets the held key.
  session->releaseInput();
  // With no remembered code and no text, this key-up goes out as key:0:0.
  key(session, 0, 8, "", false);
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() == 8; }));
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"key:73:1", "key:73:1", "key:73:0", "key:66:1", "key:66:0",
                                                     "key:73:1", "release", "key:0:0"}));
}

TEST_F(InputTest, TheFocusLeavingThePictureWithAKeyHeldLetsGoOfEverything) {
  Viewer* session = ready();
  int const from = fake->logSize();
  key(session, Qt::Key_A, 38, "a", true);
  // Any other focusable control will do. The full-screen button is found by its label.
  ui::Button const other = findButton(session->pageRoot, u"Tam ekran");
  ASSERT_TRUE(other.Focus(ui::FocusState::Programmatic));
  // Key A down, then "release" as the focus leaves the picture while A is still held.
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() == 2; }));
  // With nothing held a move of the focus sends nothing.
  session->imageHost.Focus(ui::FocusState::Programmatic);
  // These focus moves happen with nothing held, so they add no request. The later count shows only
  // the two B keys after the first two.
  other.Focus(ui::FocusState::Programmatic);
  session->imageHost.Focus(ui::FocusState::Programmatic);
  key(session, Qt::Key_B, 56, "b", true);
  key(session, Qt::Key_B, 56, "b", false);
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() >= 4; }));
  uitest::drain();
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"key:65:1", "release", "key:66:1", "key:66:0"}));
}

TEST_F(InputTest, CtrlVWithoutFullFileAccessIsOrdinaryKeys) {
  // Number 1 allows files but not full file access, so Ctrl+V is not taken as a paste.
  Viewer* session = ready(R"({"Kind":"welcome","Flag":true,"Number":1})");
  int const from = fake->logSize();
  key(session, Qt::Key_Control, 37, "", true, Qt::ControlModifier);
  key(session, Qt::Key_V, 55, "\x16", true, Qt::ControlModifier);
  key(session, Qt::Key_V, 55, "\x16", false, Qt::ControlModifier);
  key(session, Qt::Key_Control, 37, "", false, Qt::NoModifier);
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() == 4; }));
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"key:17:1", "key:86:1", "key:86:0", "key:17:0"}));
  // No clipboard transfer is asked for without full file access.
  EXPECT_TRUE(sent("transfer", from).empty());
}

TEST_F(InputTest, CtrlVWithFullAccessPastesAndAnEmptyClipboardEndsAsKeys) {
  Viewer* session = ready();
  // The fake core answers the paste with an empty clipboard. The default welcome from ready()
  // gives full file access.
  fake->setTransferReply("clipboard-paste", R"({"Empty":true})");
  int const from = fake->logSize();
  key(session, Qt::Key_Control, 37, "", true, Qt::ControlModifier);
  key(session, Qt::Key_V, 55, "\x16", true, Qt::ControlModifier);
  key(session, Qt::Key_V, 55, "\x16", false, Qt::ControlModifier);
  key(session, Qt::Key_Control, 37, "", false, Qt::NoModifier);
  // Eight key requests: four from the user's keys, with V down replaced by "release", then Ctrl+V
  // typed again because the clipboard was empty.
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() == 8; }));
  // Ctrl down; V down starts the paste (release first); V up, Ctrl up; then
  // the empty clipboard's four keys.
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"key:17:1", "release", "key:86:0", "key:17:0", "key:17:1",
                                                     "key:86:1", "key:86:0", "key:17:0"}));
  auto const transfers = sent("transfer", from);
  ASSERT_EQ(transfers.size(), 1u);
  // Exactly one paste request, carrying only its Kind.
  EXPECT_EQ(transfers[0].request, (nlohmann::json{{"Kind", "clipboard-paste"}}));
  // An empty clipboard ends in keys, not in a dialog.
  EXPECT_FALSE(ui::ContentDialog::IsAnyOpen());
}

TEST_F(InputTest, AFailedCopyShowsItsTextAndSendsNoKeys) {
  Viewer* session = ready();
  // The fake core fails the copy with an error text, which must reach the user unchanged.
  fake->setTransferReply("clipboard-copy", R"({"Error":"Pano dosyaları için tam dosya erişimi gerekir."})");
  int const from = fake->logSize();
  // Only the Ctrl modifier flag is given, with no Ctrl key press, and C down starts the copy.
  key(session, Qt::Key_C, 54, "\x03", true, Qt::ControlModifier);
  ASSERT_TRUE(uitest::pumpUntil([] { return ui::ContentDialog::IsAnyOpen(); }));
  auto const texts = dialogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Pano aktarımı"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Pano dosyaları için tam dosya erişimi gerekir."), texts.end());
  // The release goes out through the sender thread.
  ASSERT_TRUE(waitForLog([&](auto const&) { return !inputs(from).empty(); }));
  // The copy's "release" is the only input request. The C key itself never goes out.
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"release"}));
  closeDialog();
}

TEST_F(InputTest, CtrlClicksKeepCtrlHeldAtTheHost) {
  Viewer* session = ready();
  int const from = fake->logSize();
  key(session, Qt::Key_Control, 37, "", true, Qt::ControlModifier);
  // Two Ctrl-clicks, each a press and a release, give four button requests.
  for (int i = 0; i < 2; ++i) QTest::mouseClick(picture(session), Qt::LeftButton, Qt::ControlModifier, QPoint(100, 100));
  key(session, Qt::Key_Control, 37, "", false);
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() >= 6; }));
  uitest::drain();
  // No "release" or Ctrl key-up appears between the clicks, so Ctrl stays down at the host until
  // the user lets go of it.
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"key:17:1", "button", "button", "button", "button", "key:17:0"}));
}

TEST_F(InputTest, LosingTheWindowOrTheCaptureLetsGoOfEverything) {
  Viewer* session = ready();
  int from = fake->logSize();
  ui::Window other;
  // Activating another window takes the activation away from the session window, which must send a
  // single "release".
  other.Activate();
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from) == std::vector<std::string>{"release"}; }));
  other.Close();
  uitest::drain();
  // A capture taken away by someone else is a loss.
  from = fake->logSize();
  QWidget* w = picture(session);
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // Pointer capture is taken away while the button is down, which counts as a loss and sends
  // "release" between the press and the release.
  session->image.ReleasePointerCaptures();
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() >= 3; }));
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"button", "release", "button"}));
}

}  // namespace
}  // namespace viewertest
