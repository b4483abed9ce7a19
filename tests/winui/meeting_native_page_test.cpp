// The meetings page: its sections, status line, call button, panels, tiles
// and the native state, on a window of its own; the commands, device lists
// and video frames through the real browser on the test page.
#include <signal.h>

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base64.h"
#include "common.h"
#include "main_window/media_settings.h"
#include "meeting_page_fixture.h"
#include "meetings/frame_decoder.h"
#include "meetings/meeting.h"
#include "meetings/meeting_windows.h"
#include "shell/settings_files.h"
#include "support/temp_folder.h"
#include "ui/image_decoder.h"
#include "ui/ui_test_support.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
// The owner's clock counts nanoseconds, so 125 * kSecond advances it by 125 s.
constexpr std::int64_t kSecond = 1'000'000'000;

// Made once per process: LOCALAPPDATA and the settings folder point into the temporary folder
// before any test reads them, and later calls return the same path.
std::filesystem::path const& userFolder() {
  static std::filesystem::path folder = [] {
    auto made = hv::test::makeTempFolder("meeting-page-test");
    ::setenv("LOCALAPPDATA", made.c_str(), 1);
    setSettingsFolder(made / "Halvio");
    return made;
  }();
  return folder;
}

// Sets the folder up before the first test and removes it, with everything written into it, after
// the last.
struct UserFolder : testing::Environment {
  void SetUp() override { userFolder(); }
  void TearDown() override { std::filesystem::remove_all(userFolder()); }
};
[[maybe_unused]] auto* const userFolderForTheRun = testing::AddGlobalTestEnvironment(new UserFolder);

template <class T>
T named(nativeui::Meeting const& m, char16_t const* name) {
  return nativeui::findControl<T>(m.layout.root, name);
}

// Width and unit of a grid column, read separately so that 340 pixels and 1 star can be compared
// apart.
double width(ui::ColumnDefinition const& c) { return c.Width().Value; }
ui::GridUnitType unit(ui::ColumnDefinition const& c) { return c.Width().GridUnitType; }

json participant(std::string id, std::string name, bool camera = false) {
  return {{"id", id}, {"name", name}, {"camera", camera}};
}

std::string imageBytes(QImage const& image, char const* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

std::string base64(std::string const& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

QImage solid(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// A PNG that declares w × h and carries one tiny compressed row.
std::string declaredPng(std::uint32_t w, std::uint32_t h) {
  // A PNG is an 8-byte signature, then IHDR's 4-byte length and 4-byte type, so the big-endian
  // width sits at 16 and the height at 20; the pixel data stays that of one pixel.
  std::string png = imageBytes(solid(1, 1, Qt::red), "png");
  auto put = [&](std::size_t at, std::uint32_t v) {
    png[at] = char(v >> 24);
    png[at + 1] = char(v >> 16);
    png[at + 2] = char(v >> 8);
    png[at + 3] = char(v);
  };
  put(16, w);
  put(20, h);
  return png;
}

// Resident memory in kB, parsed from the VmRSS line of /proc/self/status; 0 when no such line is
// found.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

class MeetingPageTest : public testing::Test {
 protected:
  // Outside test mode unless a test says so: a test run's self-check ends
  // by closing the window.
  void SetUp() override {
    owner = std::make_unique<hv::test::UiOwner>(userFolder() / "Halvio");
    owner->test = false;
  }
  void TearDown() override {
    // A page still open is told its window closed before it, and then the owner it points to, are
    // released.
    if (meeting) meeting->onWindowClosed();
    meeting.reset();
    owner.reset();
  }
  // The page without its engine: the tables need no browser.
  // Outside test mode: there a failed start ends the run by closing the window.
  void openOffline(bool desktopCall = false, std::u16string room = {}) {
    // With noBrowser the page never gets an engine, which leaves its status at the engine failure
    // text.
    owner->noBrowser = true;
    owner->test = false;
    meeting = hv::test::openPage(*owner, std::move(room), desktopCall);
  }
  void openOnline(bool desktopCall = false, std::u16string room = {}) {
    meeting = hv::test::openPage(*owner, std::move(room), desktopCall);
  }
  std::unique_ptr<hv::test::UiOwner> owner;
  std::shared_ptr<nativeui::Meeting> meeting;
};

// ---- opening

TEST_F(MeetingPageTest, OpeningLaysThePageOverTheConnectionCentreAndHomeHidesIt) {
  openOffline();
  EXPECT_EQ(nativeui::toUtf8(meeting->layout.statusText), "Toplantı çalışma zamanı yüklenemedi.");
  EXPECT_EQ(ui::Grid::GetColumn(meeting->layout.root), 1);
  auto connection = nativeui::findControl<ui::FrameworkElement>(owner->root, u"ConnectionContent");
  EXPECT_EQ(connection.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(meeting->layout.root.Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(named<ui::TextBlock>(*meeting, u"PageTitle").Text(), u"Toplantılar");
  // A second page (the desktop call) subscribes the Home button too.
  auto second = std::make_shared<nativeui::Meeting>(owner.get(), u"", true, false);
  second->open();
  uitest::pumpUntil([&] { return !second->layout.statusText.empty(); }, 60s);
  uitest::click(owner->window, nativeui::findControl<ui::Button>(owner->root, u"Home"));
  uitest::drain();
  EXPECT_EQ(meeting->layout.root.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(second->layout.root.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(connection.Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(owner->pages.back(), u"Home");
  second->onWindowClosed();
}

TEST_F(MeetingPageTest, WindowClosedWhileTheBrowserStartsLeavesThePageUnnavigated) {
  owner->resources = hv::test::testPageResources();
  meeting = std::make_shared<nativeui::Meeting>(owner.get(), u"", false, false);
  meeting->open();
  meeting->onWindowClosed();
  // The predicate never holds, so the loop runs for the full five seconds and all work left from
  // the start gets its chance to run.
  uitest::pumpUntil([] { return false; }, 5s);
  EXPECT_FALSE(meeting->bridge.webView);
  EXPECT_FALSE(meeting->bridge.pageReady);
  EXPECT_FALSE(meeting->contacts.contactsTimer);
}

TEST_F(MeetingPageTest, OutsideTestModeTheContactsTimerRunsEveryTenSeconds) {
  openOnline();
  ASSERT_TRUE(meeting->contacts.contactsTimer);
  EXPECT_TRUE(meeting->contacts.contactsTimer.IsRunning());
  // A ten second interval is expected in every run outside test mode.
  EXPECT_EQ(meeting->contacts.contactsTimer.Interval(), std::chrono::seconds(10));
}

// ---- sections, status line, call button

struct SectionCase {
  // The mode passed to showPage, the expected title, the shown state of each card and button, then
  // width and unit of MeetingBody's three columns.
  char const* mode;
  char16_t const* title;
  bool call, chat, addPerson, addGroup, groups, hint;
  double c0;
  ui::GridUnitType u0;
  double c1;
  ui::GridUnitType u1;
  double c2;
  ui::GridUnitType u2;
};

class MeetingSections : public MeetingPageTest, public testing::WithParamInterface<SectionCase> {};

TEST_P(MeetingSections, ShowsTheCardsAndColumnsOfThePage) {
  openOffline();
  auto const& c = GetParam();
  meeting->showPage(c.mode);
  auto shown = [&](char16_t const* name) {
    return named<ui::FrameworkElement>(*meeting, name).Visibility() == ui::Visibility::Visible;
  };
  EXPECT_EQ(named<ui::TextBlock>(*meeting, u"PageTitle").Text(), c.title);
  EXPECT_EQ(shown(u"CallCard"), c.call);
  EXPECT_EQ(shown(u"ChatCard"), c.chat);
  EXPECT_EQ(shown(u"AddPerson"), c.addPerson);
  EXPECT_EQ(shown(u"AddGroup"), c.addGroup);
  EXPECT_EQ(shown(u"GroupArea"), c.groups);
  EXPECT_EQ(shown(u"DirectoryHint"), c.hint);
  // The call button is visible on the meetings page alone.
  EXPECT_EQ(meeting->call.callButton.Visibility() == ui::Visibility::Visible, std::string(c.mode) == "meetings");
  auto columns = named<ui::Grid>(*meeting, u"MeetingBody").ColumnDefinitions();
  EXPECT_EQ(width(columns.GetAt(0)), c.c0);
  EXPECT_EQ(unit(columns.GetAt(0)), c.u0);
  EXPECT_EQ(width(columns.GetAt(1)), c.c1);
  EXPECT_EQ(unit(columns.GetAt(1)), c.u1);
  EXPECT_EQ(width(columns.GetAt(2)), c.c2);
  EXPECT_EQ(unit(columns.GetAt(2)), c.u2);
  EXPECT_EQ(meeting->layout.pageMode, c.mode);
}

using U = ui::GridUnitType;
// No directory has come yet: its groups section shows on the contacts page only.
INSTANTIATE_TEST_SUITE_P(
    Pages, MeetingSections,
    testing::Values(SectionCase{"meetings", u"Toplantılar", true, true, false, false, false, false, 340, U::Pixel, 1,
                                U::Star, 300, U::Pixel},
                    SectionCase{"contacts", u"Kişiler", false, false, true, true, true, true, 1, U::Star, 1, U::Star, 0,
                                U::Pixel},
                    SectionCase{"messenger", u"Messenger", false, true, true, false, false, false, 340, U::Pixel, 0,
                                U::Star, 1, U::Star}));

TEST_F(MeetingPageTest, StatusLineShowsFailuresAndHintsOnly) {
  openOffline();
  auto status = named<ui::TextBlock>(*meeting, u"MeetingStatus");
  struct Case {
    char16_t const* text;
    bool shown;
  } const cases[] = {{u"Kişi taşıma hatası: ağ", true}, {u"Hata", false},           {u"Bağlantı başarısız", true},
                     {u"Önce giriş yapın", true},       {u"Kamera açılamadı", true}, {u"Görüşme hazır", false}};
  // The text is set in every case; only whether the line shows differs, and the cases fix which
  // texts show.
  for (auto const& c : cases) {
    meeting->setStatus(c.text);
    EXPECT_EQ(status.Text(), c.text);
    EXPECT_EQ(status.Visibility() == ui::Visibility::Visible, c.shown) << nativeui::toUtf8(c.text);
  }
  meeting->onWindowClosed();
  // After the window has closed a status changes nothing: the text stays the last one set.
  meeting->setStatus(u"Sonra gelen hata");
  EXPECT_EQ(status.Text(), u"Görüşme hazır");
}

TEST_F(MeetingPageTest, CallButtonReadsJoinWhileAnInvitationIsPending) {
  openOffline(false, u"ODA-1");
  // While an invitation code is pending the button is 100 wide and named for joining.
  EXPECT_EQ(meeting->call.callButton.Width(), 100);
  EXPECT_EQ(ui::AutomationProperties::GetName(meeting->call.callButton), u"Katıl");
  // Clearing the code and updating gives the start button, 160×44.
  meeting->call.inviteCode.clear();
  meeting->call.updateCallButton();
  EXPECT_EQ(meeting->call.callButton.Width(), 160);
  EXPECT_EQ(meeting->call.callButton.Height(), 44);
  EXPECT_EQ(ui::AutomationProperties::GetName(meeting->call.callButton), u"Görüşme başlat");
}

// ---- panels and tiles

std::vector<std::u16string> trayTips(nativeui::Meeting const& m) {
  // Each tray button's automation name, in tray order.
  std::vector<std::u16string> tips;
  for (auto const& child : m.layout.panelTray.Children())
    tips.push_back(ui::AutomationProperties::GetName(child.as<ui::Button>()));
  return tips;
}

TEST_F(MeetingPageTest, CollapsedPanelsGoToTheTrayAndComeBack) {
  openOffline();
  uitest::click(owner->window, meeting->layout.collapseChatButton);
  uitest::drain();
  EXPECT_TRUE(meeting->layout.chatCollapsed);
  // Flags set directly take effect only through applyPanelLayout.
  meeting->layout.directoryCollapsed = meeting->layout.callCollapsed = true;
  meeting->applyPanelLayout();
  auto body = named<ui::Grid>(*meeting, u"MeetingBody");
  EXPECT_EQ(named<ui::Border>(*meeting, u"DirectoryCard").Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(named<ui::Border>(*meeting, u"ChatCard").Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(meeting->call.videoTiles.Visibility(), ui::Visibility::Collapsed);
  // Collapsed side columns shrink to 0 and the spacing goes to 0 too, so no gaps are left where
  // the panels were.
  EXPECT_EQ(width(body.ColumnDefinitions().GetAt(0)), 0);
  EXPECT_EQ(width(body.ColumnDefinitions().GetAt(2)), 0);
  EXPECT_EQ(body.ColumnSpacing(), 0);
  EXPECT_THAT(trayTips(*meeting), testing::ElementsAre(u"Kişiler panelini büyüt", u"Sohbet panelini büyüt",
                                                        u"Kamera panelini büyüt"));
  EXPECT_EQ(meeting->layout.panelTray.Visibility(), ui::Visibility::Visible);
  // Other pages show the directory whatever the flags; the flags stay.
  meeting->showPage("contacts");
  EXPECT_EQ(named<ui::Border>(*meeting, u"DirectoryCard").Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(meeting->layout.panelTray.Visibility(), ui::Visibility::Collapsed);
  meeting->showPage("meetings");
  EXPECT_EQ(meeting->layout.panelTray.Children().Size(), 3u);
  // Restoring the chat from the tray leaves the other two.
  uitest::drain();
  // The second tray button restores the chat, following the tray order checked above.
  uitest::click(owner->window, meeting->layout.panelTray.Children().GetAt(1).as<ui::Button>());
  uitest::drain();
  EXPECT_THAT(trayTips(*meeting), testing::ElementsAre(u"Kişiler panelini büyüt", u"Kamera panelini büyüt"));
  meeting->layout.directoryCollapsed = meeting->layout.callCollapsed = false;
  meeting->applyPanelLayout();
  EXPECT_EQ(meeting->layout.panelTray.Visibility(), ui::Visibility::Collapsed);
  // With every panel restored the tray hides and the spacing of 14 returns.
  EXPECT_EQ(body.ColumnSpacing(), 14);
}

TEST_F(MeetingPageTest, DesktopCallNeverShowsTheDirectoryNorItsRestoreButton) {
  openOffline(true);
  EXPECT_EQ(named<ui::Border>(*meeting, u"DirectoryCard").Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(named<ui::TextBlock>(*meeting, u"RoomTitle").Text(), u"Kamera ve mikrofon");
  meeting->layout.directoryCollapsed = true;
  meeting->applyPanelLayout();
  EXPECT_TRUE(trayTips(*meeting).empty());
  // A desktop call keeps its own title whatever title a state brings.
  meeting->applyNativeState({{"joined", true}, {"title", "Başka"}});
  EXPECT_EQ(named<ui::TextBlock>(*meeting, u"RoomTitle").Text(), u"Kamera ve mikrofon");
}

TEST_F(MeetingPageTest, TileSidesFollowTheTileAreaWidth) {
  openOffline();
  // Two participants are enough for the card of "a" to exist; its side is what each case reads.
  meeting->applyNativeState({{"participants", {participant("a", "Ayşe Yılmaz"), participant("b", "Bora")}}});
  auto side = [&] { return meeting->call.tiles.at("a").card.Child().as<ui::FrameworkElement>().Width(); };
  struct Case {
    double width;
    bool screen;
    double side;
  } const cases[] = {{600, false, 140}, {300, false, 100}, {562, false, 130.5}, {190, true, 172}};
  for (auto const& c : cases) {
    meeting->call.screenOwner = c.screen ? "a" : "";
    meeting->call.videoTiles.Width(c.width);
    meeting->layout.root.UpdateLayout();
    meeting->call.layoutTiles();
    EXPECT_EQ(side(), c.side) << c.width;
  }
  // Not measured yet: the tiles keep their size.
  meeting->call.videoTiles.Visibility(ui::Visibility::Collapsed);
  meeting->layout.root.UpdateLayout();
  meeting->call.layoutTiles();
  EXPECT_EQ(side(), 172);
}

// A name in a tile's bar, as laid out: where it is drawn and how wide it
// would be whole.
struct NameBox {
  double left, right, whole;
};
// Positions come from TransformToVisual(nullptr), the window's coordinates; the whole width comes
// from a fresh text of the same font measured with unlimited room, so trimming in the tile does
// not affect it.
NameBox nameBoxOf(nativeui::MeetingTile const& tile) {
  ui::Point const at = tile.nameText.TransformToVisual(nullptr).TransformPoint({0, 0});
  ui::TextBlock whole = nativeui::makeText(tile.nameText.Text(), 13, true, false);
  whole.Measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  return {at.X, at.X + tile.nameText.RenderSize().Width, whole.DesiredSize().Width};
}

// The tile's name bar sets no width of its own: a name is shown whole
// unless it would come within 4 of the camera-off icon (whose slash starts
// at its corner) or run off the tile, and then it ends there (with an
// ellipsis), on the default tiles as on the smallest.
TEST_F(MeetingPageTest, ANameIsCutOnlyWhereItWouldReachTheCameraIconOrTheTilesEdge) {
  openOffline();
  struct Case {
    double area;  // the tiles' area: four to a row, a quarter of it less 40
    bool camera;
    std::vector<std::pair<char const*, bool>> wholeNames;
  } const cases[] = {
      {552, false, {{"Ali", true}, {"Hüsamettin", false}, {"Muhammed", false}, {"Abdurrahman", false}}},
      {552, true, {{"Ali", true}, {"Hüsamettin", true}, {"Muhammed", true}, {"Abdurrahman", true}}},
      {300, false, {{"Ali", true}, {"Hüsamettin", false}, {"Muhammed", false}, {"Abdurrahman", false}}},
      {300, true, {{"Ali", true}, {"Hüsamettin", false}, {"Muhammed", false}, {"Abdurrahman", false}}},
  };
  for (auto const& c : cases) {
    json participants = json::array();
    for (auto const& [name, whole] : c.wholeNames)
      participants.push_back(participant(std::string("id-") + name, std::string(name) + " Yılmaz", c.camera));
    meeting->applyNativeState({{"participants", participants}});
    meeting->call.videoTiles.Width(c.area);
    meeting->layout.root.UpdateLayout();
    meeting->call.layoutTiles();
    meeting->layout.root.UpdateLayout();
    for (auto const& [name, whole] : c.wholeNames) {
      std::string const when = std::string(name) + " in a tile area of " + std::to_string(c.area) +
                               (c.camera ? ", camera on" : ", camera off");
      auto const& tile = meeting->call.tiles.at(std::string("id-") + name);
      auto const content = tile.card.Child().as<ui::FrameworkElement>();
      // 552 gives 128-wide content, 300 the 100 floor.
      ASSERT_EQ(content.Width(), c.area == 552 ? 128 : 100) << when;
      EXPECT_EQ(tile.cameraOffIcon.Visibility(), c.camera ? ui::Visibility::Collapsed : ui::Visibility::Visible) << when;
      // The name may come within 4 of the icon while it shows, else reach
      // the bar's padding of 8 at the tile's edge.
      double const limit = c.camera ? content.TransformToVisual(nullptr).TransformPoint({0, 0}).X + content.Width() - 8
                                    : tile.cameraOffIcon.TransformToVisual(nullptr).TransformPoint({0, 0}).X - 4;
      NameBox const box = nameBoxOf(tile);
      // Half a pixel of slack absorbs layout rounding.
      EXPECT_LE(box.right, limit + 0.5) << when;
      // The drawn width is the whole width when it fits, else exactly the room left up to the
      // limit.
      EXPECT_NEAR(box.right - box.left, std::min(box.whole, limit - box.left), 0.5) << when;
      // A name counts as whole when the drawn width is within half a pixel of its whole width, and
      // that must agree with the case's expectation.
      EXPECT_EQ(box.right - box.left + 0.5 >= box.whole, whole) << when << ": " << box.whole << " wide, "
                                                                 << limit - box.left << " of room";
    }
  }
}

// ---- native state

std::vector<std::string> tileOrder(nativeui::Meeting const& m) {
  // Order comes from the view's items, matched to ids by card identity, so it follows what is
  // drawn rather than the map's key order.
  std::vector<std::string> order;
  for (auto const& item : m.call.videoTiles.Items())
    for (auto const& [id, tile] : m.call.tiles)
      if (tile.card == item) order.push_back(id);
  return order;
}

TEST_F(MeetingPageTest, NativeStateDrivesCountersTimerAndTiles) {
  openOffline();
  json state = {{"joined", true},
                {"room", "r1"},
                {"participants", {participant("b", "Bora"), participant("a", "Ayşe Yılmaz"), participant("c", "Cem")}}};
  owner->now = 100 * kSecond;
  meeting->applyNativeState(state);
  EXPECT_TRUE(meeting->call.callActive);
  EXPECT_EQ(meeting->call.callState.Text(), u"● Görüşme sürüyor");
  EXPECT_EQ(meeting->call.memberCount.Text(), u"3 / 8 katılımcı");
  EXPECT_EQ(meeting->call.elapsed.Text(), u"00:00");
  EXPECT_EQ(meeting->call.callButton.Visibility(), ui::Visibility::Collapsed);
  EXPECT_TRUE(meeting->call.leaveControl.IsEnabled());
  // The tile bar shows only the first name; the avatar keeps the full name.
  EXPECT_EQ(meeting->call.tiles.at("a").nameText.Text(), u"Ayşe");
  EXPECT_EQ(meeting->call.tiles.at("a").avatar.DisplayName(), u"Ayşe Yılmaz");
  EXPECT_EQ(meeting->call.tiles.at("c").nameText.Text(), u"Cem");
  EXPECT_EQ(meeting->call.focusedPeer, "a");
  // Counted from the first joined state.
  owner->now = 100 * kSecond + 125 * kSecond;
  state["participants"] = {participant("b", "Bora"), participant("c", "Cem")};
  meeting->applyNativeState(state);
  // 125 s after the first joined state, shown as minutes and seconds: 02:05.
  EXPECT_EQ(meeting->call.elapsed.Text(), u"02:05");
  EXPECT_THAT(tileOrder(*meeting), testing::ElementsAre("b", "c"));
  EXPECT_EQ(meeting->call.memberCount.Text(), u"2 / 8 katılımcı");
  // With "a" gone, focus moves to "b".
  EXPECT_EQ(meeting->call.focusedPeer, "b");
  // A returning participant goes to the end.
  state["participants"] = {participant("a", "Ayşe"), participant("b", "Bora"), participant("c", "Cem")};
  meeting->applyNativeState(state);
  EXPECT_THAT(tileOrder(*meeting), testing::ElementsAre("b", "c", "a"));
  // Leaving and joining again restarts the timer.
  meeting->applyNativeState({{"joined", false}});
  EXPECT_EQ(meeting->call.elapsed.Text(), u"00:00");
  EXPECT_EQ(meeting->call.callState.Text(), u"● Hazır");
  EXPECT_EQ(meeting->call.callButton.Visibility(), ui::Visibility::Visible);
  EXPECT_TRUE(meeting->call.tiles.empty());
  EXPECT_EQ(meeting->call.heroName.Text(), u"Henüz görüşme yok");
  owner->now = 1000 * kSecond;
  meeting->applyNativeState({{"joined", true}});
  owner->now = 1001 * kSecond;
  meeting->applyNativeState({{"joined", true}});
  // Joined at 1000 s and still joined at 1001 s, so one second shows.
  EXPECT_EQ(meeting->call.elapsed.Text(), u"00:01");
  // Off the meetings page a state without a call leaves the button hidden.
  meeting->showPage("contacts");
  // Off the meetings page the button stays hidden even with no call.
  meeting->applyNativeState({{"joined", false}});
  EXPECT_EQ(meeting->call.callButton.Visibility(), ui::Visibility::Collapsed);
}

TEST_F(MeetingPageTest, ScreenOwnerOpensTheStageBesideOneColumnOfTiles) {
  openOffline();
  json state = {{"joined", true}, {"screenOwner", "a"}, {"participants", {participant("a", "Ayşe"), participant("b", "Bora")}}};
  meeting->applyNativeState(state);
  auto media = named<ui::Grid>(*meeting, u"MediaArea");
  EXPECT_EQ(named<ui::Border>(*meeting, u"ScreenStage").Visibility(), ui::Visibility::Visible);
  // The tiles shrink to a 190-pixel column of one tile a row beside the stage; without a screen
  // owner four a row and a star column return.
  EXPECT_EQ(width(media.ColumnDefinitions().GetAt(1)), 190);
  EXPECT_EQ(unit(media.ColumnDefinitions().GetAt(1)), U::Pixel);
  EXPECT_EQ(meeting->call.videoTiles.MaximumRowsOrColumns(), 1);
  EXPECT_EQ(named<ui::TextBlock>(*meeting, u"EmptyTitle").Text(), u"Ekran paylaşımı hazırlanıyor…");
  EXPECT_EQ(meeting->call.heroName.Text(), u"Paylaşılan ekran");
  state.erase("screenOwner");
  meeting->applyNativeState(state);
  EXPECT_EQ(named<ui::Border>(*meeting, u"ScreenStage").Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(meeting->call.videoTiles.MaximumRowsOrColumns(), 4);
  EXPECT_EQ(unit(media.ColumnDefinitions().GetAt(1)), U::Star);
}

TEST_F(MeetingPageTest, BellShowsUnreadNotificationsAndUpdates) {
  openOffline();
  auto bell = named<ui::Button>(*meeting, u"MeetingBell");
  auto icon = [&] { return bell.Content().as<ui::TextBlock>().Text(); };
  EXPECT_EQ(icon(), u"bell");
  // A note without "read" counts as unread and shows the dot; with every note read the bell
  // returns, and an update pending shows the dot again.
  owner->notes = json::array({{{"id", "1"}, {"read", true}}, {{"id", "2"}}});
  meeting->applyNativeState({});
  EXPECT_EQ(icon(), u"dot");
  owner->notes = json::array({{{"id", "1"}, {"read", true}}});
  meeting->applyNativeState({});
  EXPECT_EQ(icon(), u"bell");
  owner->update = true;
  meeting->applyNativeState({});
  EXPECT_EQ(icon(), u"dot");
}

// ---- frames, decoding without a page

TEST(MeetingFrameDecoding, Base64IsStrict) {
  std::vector<std::uint8_t> out;
  struct Case {
    char const* text;
    bool ok;
    char const* bytes;
  } const cases[] = {{"", true, ""},       {"TWFu", true, "Man"},   {"TWE=", true, "Ma"}, {"TWE", true, "Ma"},
                     {"TQ==", true, "M"},  {"TQ", true, "M"},       {"T", false, ""},     {"TW!u", false, ""},
                     {"TWF u", false, ""}, {"TR==", false, ""},     {"TQ=", false, ""}};
  for (auto const& c : cases) {
    EXPECT_EQ(nativeui::fromBase64(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
}

TEST(MeetingFrameDecoding, PngAndJpegDecodeIntoTheBitmapLayout) {
  std::vector<std::uint8_t> scratch;
  nativeui::FramePixels pixels;
  // Colour files are decoded in place, grey ones and ones with an alpha
  // channel through a converted copy; each frame replaces the one before in the same buffer.
  struct Case {
    char const* format;
    QImage::Format layout;
    bool grey;
  } const cases[] = {{"png", QImage::Format_RGB32, false},
                     {"jpeg", QImage::Format_RGB32, false},
                     {"jpeg", QImage::Format_Grayscale8, true},
                     {"png", QImage::Format_ARGB32, false}};
  for (auto const& c : cases) {
    for (QColor const colour : {QColor(255, 0, 0), QColor(0, 0, 255)}) {
      // The grey case uses a grey fill so a one-channel JPEG is written.
      QImage picture = solid(16, 8, c.grey ? QColor(200, 200, 200) : colour).convertToFormat(c.layout);
      // Filled after converting so the file carries a real alpha channel.
      if (c.layout == QImage::Format_ARGB32) picture.fill(colour);
      auto text = base64(imageBytes(picture, c.format));
      std::string const label = std::string(c.format) + " " + std::to_string(int(c.layout)) + " " +
                                colour.name().toStdString();
      ASSERT_EQ(nativeui::decodeFrame(text, scratch, pixels), nativeui::FrameOutcome::Decoded) << label;
      EXPECT_EQ(pixels.width, 16);
      EXPECT_EQ(pixels.height, 8);
      ASSERT_EQ(pixels.bytes.size(), 16u * 8 * 4);
      std::uint8_t const* first = pixels.bytes.data();
      std::uint8_t const* last = first + pixels.bytes.size() - 4;
      for (std::uint8_t const* pixel : {first, last}) {
        if (c.grey) {
          EXPECT_NEAR(pixel[0], 200, 4) << label;
          EXPECT_NEAR(pixel[2], 200, 4) << label;
        } else {
          // Bitmap bytes are blue, green, red, alpha; the 16 tolerance allows for JPEG's colour
          // shifts.
          EXPECT_NEAR(pixel[0], colour.blue(), 16) << label;
          EXPECT_NEAR(pixel[2], colour.red(), 16) << label;
        }
        EXPECT_EQ(pixel[3], 0xFF) << label;  // no alpha in the bitmap
      }
    }
  }
  EXPECT_EQ(nativeui::decodeFrame(base64("GIF89a not a frame"), scratch, pixels), nativeui::FrameOutcome::BadPicture);
  EXPECT_EQ(nativeui::decodeFrame("@@@@", scratch, pixels), nativeui::FrameOutcome::BadText);
  // A valid header over broken data.
  auto png = imageBytes(solid(16, 8, Qt::red), "png");
  // 40 bytes keep the signature and the whole IHDR chunk (33 bytes) but none of the image data.
  png.resize(40);
  EXPECT_EQ(nativeui::decodeFrame(base64(png), scratch, pixels), nativeui::FrameOutcome::BadPicture);
}

TEST(MeetingFrameDecoding, TextLimitIsExactlyThirtyTwoMillionCharacters) {
  std::vector<std::uint8_t> scratch;
  nativeui::FramePixels pixels;
  // A picture followed by padding bytes, in exactly 32,000,000 characters.
  std::string bytes = imageBytes(solid(4, 4, Qt::green), "png");
  // 24,000,000 bytes is a multiple of 3, so base64 gives exactly 24,000,000 / 3 × 4 = 32,000,000
  // characters with no padding.
  bytes.resize(24'000'000, '\0');
  std::string text = base64(bytes);
  ASSERT_EQ(text.size(), nativeui::kMaxFrameText);
  EXPECT_EQ(nativeui::decodeFrame(text, scratch, pixels), nativeui::FrameOutcome::Decoded);
  // One character over the limit is refused as too large before any decoding.
  text += "A";
  EXPECT_EQ(nativeui::decodeFrame(text, scratch, pixels), nativeui::FrameOutcome::TooLarge);
}

TEST(MeetingFrameDecoding, DeclaredSizeIsRefusedBeforeDecoding) {
  std::vector<std::uint8_t> scratch;
  nativeui::FramePixels pixels;
  long const before = residentKb();
  struct Case {
    std::uint32_t w, h;
    nativeui::FrameOutcome outcome;
  } const cases[] = {{30000, 30000, nativeui::FrameOutcome::TooLarge},
                     {8193, 1, nativeui::FrameOutcome::TooLarge},
                     {1, 8193, nativeui::FrameOutcome::TooLarge},
                     {8192, 2049, nativeui::FrameOutcome::TooLarge}};
  for (auto const& c : cases) {
    auto png = declaredPng(c.w, c.h);
    ASSERT_LT(png.size(), 1024u);
    EXPECT_EQ(nativeui::decodeFrame(base64(png), scratch, pixels), c.outcome) << c.w << "x" << c.h;
  }
  // A 30000×30000 bitmap of 4 bytes a pixel would take 3.6 GB; growth under 8 MB shows the refusal
  // came from the header alone.
  EXPECT_LT(residentKb() - before, 8 * 1024);
  EXPECT_TRUE(pixels.bytes.empty());
  // JPEG headers are read the same way.
  auto jpeg = imageBytes(solid(8, 8, Qt::red), "jpeg");
  // ProbeImage reads width and height from the JPEG header without decoding it.
  auto header = ui::ProbeImage(std::span(reinterpret_cast<std::uint8_t const*>(jpeg.data()), jpeg.size()));
  EXPECT_EQ(header.format, ui::ImageFormat::Jpeg);
  EXPECT_EQ(header.width, 8);
  EXPECT_EQ(header.height, 8);
}

// ---- through the browser: commands, devices, frames

TEST_F(MeetingPageTest, CommandsBeforeTheReadyPageAreDroppedAndButtonsSendTheirs) {
  openOnline(false, u"ODA-7");
  ASSERT_TRUE(meeting->bridge.pageReady);
  uitest::click(owner->window, meeting->call.callButton);
  // Forced back to not joined so the microphone click takes the dialog path.
  meeting->call.joined = false;
  uitest::click(owner->window, meeting->call.micControl);  // not joined: the dialog, no command
  uitest::drain();
  EXPECT_TRUE(meeting->devices.settingsOpen);
  meeting->devices.settingsDialog.Hide();
  uitest::pumpUntil([&] { return !meeting->devices.settingsOpen; }, 10s);
  // Opening the dialog sends refresh-devices and hiding it stop-preview; with the join these are
  // the only three messages.
  auto received = hv::test::waitReceived(*meeting, 3);
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received[0], json({{"type", "native-control"}, {"action", "join"}, {"desktop", false}}));
  EXPECT_EQ(received[1]["action"], "refresh-devices");
  EXPECT_EQ(received[2]["action"], "stop-preview");
  EXPECT_EQ(received.size(), 3u);
}

// A start the user gave can be taken back until the page has it and has
// ended it: the leave control is offered meanwhile, whether the start waits
// for a browser that restarts or is already with the page, and goes back to
// following the call once the start has ended.
TEST_F(MeetingPageTest, TheLeaveControlTakesBackAStartUntilThePageHasEndedIt) {
  openOnline();
  auto leaveOffered = [&] { return meeting->call.leaveControl.IsEnabled(); };
  // A state as the page sends it, applied once it has come back.
  int states = 0;
  // Each state carries its own status mark, so the wait ends only once that very state has been
  // applied and the check that follows sees its effect.
  auto state = [&](json state) {
    std::string const mark = "durum " + std::to_string(++states);
    state["type"] = "native-state";
    state["status"] = mark;
    // Posted through the page's window.post, so the state takes the same route back as a real one.
    hv::test::pageValue(*meeting, "function (m) { window.post(m); }", state);
    EXPECT_TRUE(uitest::pumpUntil([&] { return meeting->layout.statusText == nativeui::fromUtf8(mark); }, 30s));
  };
  EXPECT_FALSE(leaveOffered());
  uitest::click(owner->window, meeting->call.callButton);
  EXPECT_TRUE(leaveOffered());
  // Sent before the start reached the page: it changes nothing.
  state({{"joined", false}, {"startsReceived", 0}, {"starting", false}});
  EXPECT_TRUE(leaveOffered());
  state({{"joined", false}, {"startsReceived", 1}, {"starting", true}});
  EXPECT_TRUE(leaveOffered());
  // The start has failed: nothing to leave.
  state({{"joined", false}, {"startsReceived", 1}, {"starting", false}});
  EXPECT_FALSE(leaveOffered());
  state({{"joined", true}, {"startsReceived", 1}, {"starting", false}});
  EXPECT_TRUE(leaveOffered());
  state({{"joined", false}, {"startsReceived", 1}, {"starting", false}});
  EXPECT_FALSE(leaveOffered());
  // Given to the page again and taken back with the control.
  ASSERT_EQ(meeting->call.callButton.Visibility(), ui::Visibility::Visible);
  uitest::drain();
  uitest::click(owner->window, meeting->call.callButton);
  EXPECT_TRUE(leaveOffered());
  uitest::click(owner->window, meeting->call.leaveControl);
  // The call's commands the page has, in order.
  auto calls = [&] {
    json actions = json::array();
    for (auto const& command : hv::test::pageReceived(*meeting))
      if (command.value("action", "") == "start" || command.value("action", "") == "leave") actions.push_back(command);
    return actions;
  };
  json sent = calls();
  // Polls for up to 300 × 50 ms, 15 s, until the two starts and the leave have all reached the
  // page.
  for (int i = 0; i < 300 && sent.size() < 3; ++i) {
    uitest::pumpUntil([] { return false; }, 50ms);
    sent = calls();
  }
  json const start = {{"type", "native-control"}, {"action", "start"}, {"desktop", false}};
  EXPECT_EQ(sent, json::array({start, start, {{"type", "native-control"}, {"action", "leave"}}}));

  // The browser died: the start waits for a new one, and the leave takes
  // it back before that one's page has it.
  ::kill(-meeting->bridge.webView->pid(), SIGKILL);
  ASSERT_TRUE(uitest::pumpUntil([&] { return meeting->bridge.engineStopped; }));
  EXPECT_FALSE(leaveOffered());
  uitest::click(owner->window, meeting->call.callButton);
  EXPECT_TRUE(leaveOffered());
  // With no engine the start is held in waitingControls for the next browser.
  EXPECT_EQ(meeting->bridge.waitingControls.size(), 1u);
  uitest::click(owner->window, meeting->call.leaveControl);
  EXPECT_TRUE(meeting->bridge.waitingControls.empty());
  EXPECT_FALSE(leaveOffered());
  ASSERT_TRUE(uitest::pumpUntil([&] { return meeting->bridge.pageReady; }, 120s));
  // The new page received no start or leave: the held start was taken back before it was
  // delivered.
  EXPECT_EQ(calls(), json::array());
  EXPECT_FALSE(leaveOffered());
}

TEST_F(MeetingPageTest, SettingsDialogSlidersSendAndSaveWholeNumbers) {
  owner->test = false;
  openOnline();
  std::filesystem::remove(nativeui::mediaSettingsPath());
  meeting->devices.devicePreferences = {{"volume", 150}, {"quality", 10}};
  meeting->devices.saveDevicePreferences();
  {
    std::ifstream file(nativeui::mediaSettingsPath());
    json const raw = json::parse(file);
    // A volume of 150 is stored as 100; the frame interval of 67 and echo are written though none
    // was given.
    EXPECT_EQ(raw["Volume"], 100);
    EXPECT_EQ(raw["VideoQuality"], 10);
    EXPECT_EQ(raw["FrameInterval"], 67);
    EXPECT_EQ(raw["Echo"], true);
  }
  meeting->settings();
  // A second call while the dialog is open opens nothing more.
  meeting->settings();  // already open: nothing more
  uitest::pumpUntil([&] { return ui::ContentDialog::IsAnyOpen(); }, 10s);
  std::vector<ui::Slider> sliders;
  // Collects sliders in visual tree order, which the expectations below rely on: volume first,
  // quality second.
  std::function<void(ui::DependencyObject const&)> walk = [&](ui::DependencyObject const& d) {
    if (auto s = d.try_as<ui::Slider>()) sliders.push_back(s);
    for (int32_t i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) walk(ui::VisualTreeHelper::GetChild(d, i));
  };
  walk(meeting->devices.settingsDialog.Content().as<ui::ScrollViewer>().Content().as<ui::StackPanel>());
  ASSERT_EQ(sliders.size(), 3u);
  EXPECT_EQ(sliders[0].Value(), 100);  // 150 held within the slider
  EXPECT_EQ(sliders[1].Value(), 20);
  // A half step lets the sliders take fractional values; the saved settings hold them truncated,
  // 87.5 as 87 and 42.5 as 42.
  sliders[1].StepFrequency(0.5);
  sliders[1].Value(87.5);
  sliders[0].StepFrequency(0.5);
  sliders[0].Value(42.5);
  auto saved = nativeui::readMediaSettings(nativeui::mediaSettingsPath());
  EXPECT_EQ(saved.videoQuality, 87);
  EXPECT_EQ(saved.volume, 42);
  meeting->devices.settingsDialog.Hide();
  uitest::pumpUntil([&] { return !meeting->devices.settingsOpen; }, 10s);
  auto received = hv::test::waitReceived(*meeting, 4);
  std::vector<std::string> actions;
  for (auto const& m : received) actions.push_back(m.value("action", ""));
  EXPECT_THAT(actions, testing::ElementsAre("refresh-devices", "video-settings", "volume", "stop-preview"));
  EXPECT_EQ(received[1]["quality"], 87);
  // The page is sent the volume as a float, 42.5, while the quality it gets is the whole 87.
  EXPECT_TRUE(received[2]["value"].is_number_float());
  EXPECT_EQ(received[2]["value"], 42.5);
}

TEST_F(MeetingPageTest, TestModeSlidersReachThePageButWriteNoFile) {
  openOnline();
  owner->test = true;
  std::filesystem::remove(nativeui::mediaSettingsPath());
  meeting->settings();
  uitest::pumpUntil([&] { return ui::ContentDialog::IsAnyOpen(); }, 10s);
  // Called directly: in test mode the page still gets the quality but no file is written.
  meeting->devices.onQualityChanged(55, nativeui::makeText(u"", 12, false, false));
  EXPECT_FALSE(std::filesystem::exists(nativeui::mediaSettingsPath()));
  meeting->devices.settingsDialog.Hide();
  uitest::pumpUntil([&] { return !meeting->devices.settingsOpen; }, 10s);
  auto received = hv::test::waitReceived(*meeting, 3);
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[1], json({{"type", "native-control"}, {"action", "video-settings"}, {"quality", 55}}));
}

// The page's own preferences are page-cam, quality 70 and volume 90, so any of these seen later
// came from the page and not the saved file.
json devicesMessage(json cameras, json microphones) {
  return {{"type", "native-devices"},
          {"cameras", std::move(cameras)},
          {"microphones", std::move(microphones)},
          {"preferences", {{"camera", "page-cam"}, {"quality", 70}, {"volume", 90}}}};
}

TEST_F(MeetingPageTest, SavedDevicesArePushedOnceInOrder) {
  owner->test = false;
  openOnline();
  writeSettingsFile(nativeui::mediaSettingsPath(),
                    {{"CameraDevice", "cam-2"}, {"MicrophoneDevice", "mic-9"}, {"Volume", 30}, {"VideoQuality", 60}});
  json const cameras = {{{"id", ""}, {"label", "Varsayılan"}}, {{"id", "cam-1"}, {"label", "Bir"}},
                        {{"id", "cam-2"}, {"label", "İki"}}};
  json const microphones = {{{"id", ""}, {"label", "Varsayılan"}}, {{"id", "mic-1"}, {"label", "Bir"}}};
  meeting->applyDevices(devicesMessage(cameras, microphones));
  // cam-2 is third in the list; mic-9 is not listed, so the default entry is selected.
  EXPECT_EQ(meeting->devices.cameraList.SelectedIndex(), 2);
  EXPECT_EQ(meeting->devices.microphoneList.SelectedIndex(), 0);  // unknown id
  auto received = hv::test::waitReceived(*meeting, 4);
  ASSERT_EQ(received.size(), 4u);
  // The saved choices go out once, in this order, and mic-9 is sent although the list lacks it.
  EXPECT_EQ(received[0], json({{"type", "native-control"}, {"action", "video-settings"}, {"quality", 60},
                               {"frameInterval", 67}}));
  EXPECT_EQ(received[1], json({{"type", "native-control"}, {"action", "camera-device"}, {"value", "cam-2"}}));
  EXPECT_EQ(received[2], json({{"type", "native-control"}, {"action", "mic-device"}, {"value", "mic-9"}}));
  EXPECT_EQ(received[3], json({{"type", "native-control"}, {"action", "volume"}, {"value", 30}}));
  // Refilling sends nothing. A report written before the page took the
  // saved choices keeps them; its other preferences are saved.
  meeting->applyDevices(devicesMessage(cameras, microphones));
  auto kept = nativeui::readMediaSettings(nativeui::mediaSettingsPath());
  EXPECT_EQ(kept.cameraDevice, "cam-2");
  EXPECT_EQ(kept.volume, 30);
  EXPECT_EQ(kept.videoQuality, 60);
  EXPECT_EQ(meeting->devices.cameraList.SelectedIndex(), 2);
  // Once the page reports a choice as its own, its later changes count.
  json taken = devicesMessage(cameras, microphones);
  taken["preferences"] = {{"camera", "cam-2"}, {"microphone", "mic-9"}, {"volume", 30}, {"quality", 60},
                          {"frameInterval", 67}};
  meeting->applyDevices(taken);
  // Once the page reports every saved choice as its own, none is left waiting for confirmation.
  EXPECT_TRUE(meeting->devices.unconfirmed.empty()) << meeting->devices.unconfirmed.dump();
  meeting->applyDevices(devicesMessage(cameras, microphones));
  // From then on the page's preferences are saved as they come.
  EXPECT_EQ(nativeui::readMediaSettings(nativeui::mediaSettingsPath()).cameraDevice, "page-cam");
  // Choosing an entry, then the default one, selects them in the page.
  EXPECT_EQ(meeting->devices.cameraList.SelectedIndex(), 0);
  // Each selection sends its id; the default entry sends the empty id and stores it.
  meeting->devices.cameraList.SelectedIndex(1);
  meeting->devices.cameraList.SelectedIndex(0);
  received = hv::test::waitReceived(*meeting, 6);
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[4], json({{"type", "native-control"}, {"action", "camera-device"}, {"value", "cam-1"}}));
  EXPECT_EQ(received[5], json({{"type", "native-control"}, {"action", "camera-device"}, {"value", ""}}));
  EXPECT_EQ(meeting->devices.devicePreferences["camera"], "");
}

TEST_F(MeetingPageTest, WithoutSavedFileThePagePreferencesAreWrittenAndEmptyListsDisabled) {
  owner->test = false;
  openOnline();
  std::filesystem::remove(nativeui::mediaSettingsPath());
  meeting->settings();
  uitest::pumpUntil([&] { return ui::ContentDialog::IsAnyOpen(); }, 10s);
  meeting->applyDevices(devicesMessage(json::array(), json::array()));
  EXPECT_EQ(meeting->devices.settingsStatus.Text(), u"Kamera veya mikrofon bulunamadı. Önizleme kapalı.");
  EXPECT_FALSE(meeting->devices.cameraList.IsEnabled());
  // An empty list leaves nothing selected.
  EXPECT_EQ(meeting->devices.microphoneList.SelectedIndex(), -1);
  auto saved = nativeui::readMediaSettings(nativeui::mediaSettingsPath());
  // With no saved file the page's preferences are written as they are.
  EXPECT_EQ(saved.cameraDevice, "page-cam");
  EXPECT_EQ(saved.videoQuality, 70);
  meeting->devices.settingsDialog.Hide();
  uitest::pumpUntil([&] { return !meeting->devices.settingsOpen; }, 10s);
}

json frame(std::string peer, json sequence, std::string data) {
  json f = {{"type", "video-frame"}, {"peer", std::move(peer)}, {"data", std::move(data)}};
  // A null sequence leaves the key out entirely.
  if (!sequence.is_null()) f["sequence"] = sequence;
  return f;
}

// Polls up to 300 × 50 ms, rebuilding the list of acknowledged sequences from everything the page
// received.
std::vector<json> acks(nativeui::Meeting& m, std::size_t count) {
  std::vector<json> list;
  for (int i = 0; i < 300; ++i) {
    list.clear();
    for (auto const& r : hv::test::pageReceived(m))
      if (r.value("type", "") == "video-frame-ack") list.push_back(r["sequence"]);
    if (list.size() >= count) break;
    uitest::pumpUntil([] { return false; }, 50ms);
  }
  return list;
}

TEST_F(MeetingPageTest, FramesFromThePageReachTilesAndStageAndAreAcknowledged) {
  openOnline();
  meeting->applyNativeState({{"joined", true},
                             {"screenOwner", "a"},
                             {"participants", {participant("a", "Ayşe", true), participant("b", "Bora", false)}}});
  std::string const red = base64(imageBytes(solid(32, 18, QColor(255, 0, 0)), "jpeg"));
  std::string const blue = base64(imageBytes(solid(64, 36, QColor(0, 0, 255)), "png"));
  auto post = [&](json f) { hv::test::pageValue(*meeting, "(m) => window.post(m)", f); };
  post(frame("a", 1, red));
  ASSERT_THAT(acks(*meeting, 1), testing::ElementsAre(1));
  auto& a = meeting->call.tiles.at("a");
  ASSERT_TRUE(a.bitmap);
  EXPECT_EQ(a.video.Source(), a.bitmap);
  EXPECT_EQ(a.avatar.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(a.bitmap.PixelWidth(), 32);
  // Byte 2 is red in blue-green-red order.
  EXPECT_GT(a.bitmap.PixelBuffer().data()[2], 200);  // red, blue-green-red order
  EXPECT_FALSE(a.frameBusy);
  post(frame("b", 2, red));             // camera off
  post(frame("screen:a", 3, blue));     // the owner's screen
  post(frame("screen:b", 4, red));      // not the owner
  post(frame("nobody", 5, red));        // no tile
  post(frame("a", 6, "not base64!"));   // refused
  post(frame("a", nullptr, red));       // no sequence
  post(frame("a", 8, base64(declaredPng(30000, 30000))));
  auto list = acks(*meeting, 8);
  // Every frame is acknowledged, shown or not; the one without a sequence is acknowledged as 0.
  EXPECT_THAT(list, testing::UnorderedElementsAre(1, 2, 3, 4, 5, 6, 0, 8));
  EXPECT_FALSE(meeting->call.tiles.at("b").video.Source());
  EXPECT_EQ(meeting->call.tiles.at("b").avatar.Visibility(), ui::Visibility::Visible);
  ASSERT_TRUE(meeting->call.heroBitmap);
  EXPECT_EQ(meeting->call.hero.Source(), meeting->call.heroBitmap);
  // 64 wide is the owner's blue screen; the 32-wide red screen of "b" never reached the stage.
  EXPECT_EQ(meeting->call.heroBitmap.PixelWidth(), 64);  // the other screen was not shown
  EXPECT_EQ(meeting->call.heroPlaceholder.Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(a.bitmap.PixelWidth(), 32);
  // Closed: neither shown nor acknowledged.
  auto const shownBefore = meeting->call.framesShown;
  // While closed a frame is neither drawn nor acknowledged, so the acknowledgements stay at eight.
  meeting->closed = true;
  meeting->showFrame(frame("a", 9, red));
  uitest::pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(meeting->call.framesShown, shownBefore);
  meeting->closed = false;
  EXPECT_EQ(acks(*meeting, 8).size(), 8u);
}


// The largest picture the program takes, of noise that compresses badly,
// goes through the browser's pipe and the decoder onto the stage whole.
TEST_F(MeetingPageTest, TheLargestFrameCrossesThePipeOntoTheStage) {
  openOnline();
  meeting->applyNativeState({{"joined", true}, {"screenOwner", "a"}, {"participants", {participant("a", "Ayşe", true)}}});
  // 5461 × 3071 = 16,770,731 pixels of pseudo-random colour with full alpha, JPEG-encoded at 0.85
  // and posted as base64 without the data URL prefix.
  json const length = hv::test::pageValue(*meeting, R"(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 5461;
    canvas.height = 3071;
    const context = canvas.getContext("2d");
    const image = context.createImageData(canvas.width, canvas.height);
    let seed = 1;
    for (let i = 0; i < image.data.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      image.data[i] = (i & 3) === 3 ? 255 : seed >>> 24;
    }
    context.putImageData(image, 0, 0);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.85));
    const text = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(",") + 1));
      reader.readAsDataURL(blob);
    });
    window.post({ type: "video-frame", peer: "screen:a", sequence: 1, data: text });
    return text.length;
  })");
  // Well within the text limit: JPEG keeps even noise under one byte a pixel.
  EXPECT_LT(length.get<std::size_t>(), nativeui::kMaxFrameText);
  ASSERT_THAT(acks(*meeting, 1), testing::ElementsAre(1));
  ASSERT_TRUE(meeting->call.heroBitmap);
  // The stage bitmap has the picture's full width.
  EXPECT_EQ(meeting->call.heroBitmap.PixelWidth(), 5461);
}
}  // namespace

namespace {

// ---- reuse of a page

TEST_F(MeetingPageTest, ReusedPageTakesTheInvitationAndJoins) {
  openOnline();
  meeting->layout.root.Visibility(ui::Visibility::Collapsed);
  nativeui::reuseMeeting(*meeting, u"ODA-42", true);
  // Reuse shows a hidden page again and sends the invitation before the join.
  EXPECT_EQ(meeting->layout.root.Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(meeting->call.inviteCode, u"ODA-42");
  EXPECT_EQ(ui::AutomationProperties::GetName(meeting->call.callButton), u"Katıl");
  auto received = hv::test::waitReceived(*meeting, 2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], json({{"type", "native-control"}, {"action", "invite"}, {"room", "ODA-42"}}));
  EXPECT_EQ(received[1], json({{"type", "native-control"}, {"action", "join"}}));
  EXPECT_FALSE(meeting->devices.settingsOpen);
}

TEST_F(MeetingPageTest, ReusedDesktopCallWithoutRoomOpensTheDeviceSettings) {
  openOnline(true);
  nativeui::reuseMeeting(*meeting, u"", false);
  // A desktop call reused without a room opens the device dialog, which asks the page for its
  // devices.
  EXPECT_TRUE(meeting->devices.settingsOpen);
  auto received = hv::test::waitReceived(*meeting, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["action"], "refresh-devices");
  meeting->devices.settingsDialog.Hide();
  uitest::pumpUntil([&] { return !meeting->devices.settingsOpen; }, 10s);
}

}  // namespace

namespace {

// ---- the self-check of a test run

std::string report(hv::test::UiOwner const& owner, char const* name) {
  // The whole file as bytes; a missing file reads as empty.
  std::ifstream in(owner.reportFolder() / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


TEST_F(MeetingPageTest, SelfCheckReportsTheEngineCapturesThePageAndCloses) {
  std::filesystem::remove(owner->reportFolder() / "cpp-meeting-smoke.txt");
  std::filesystem::remove(owner->reportFolder() / "cpp-meeting-preview.png");
  owner->switches = {"--meeting-only", "--camera-preview", "--camera-live-diagnostic"};
  owner->test = true;
  owner->pageListsDevices = true;
  openOnline();
  // The check ends by closing the page, which is what the wait looks for.
  ASSERT_TRUE(uitest::pumpUntil([&] { return meeting->closed; }, 60s));
  EXPECT_EQ(report(*owner, "cpp-meeting-smoke.txt"),
            "PASS: Native WinUI contacts, groups and video tiles; hidden media engine ready\n");
  EXPECT_TRUE(std::filesystem::file_size(owner->reportFolder() / "cpp-meeting-preview.png") > 0);
  EXPECT_THAT(owner->geometry, testing::ElementsAre("meeting"));
  EXPECT_EQ(report(*owner, "cpp-design-smoke.txt"),
            "PASS: Native device dialog opens/closes, lists 1 camera(s) and 1 microphone(s), without starting "
            "camera/microphone preview\n"
            "LIMIT: Camera/microphone hardware, permission denial and live media not tested\n");
  EXPECT_TRUE(std::filesystem::file_size(owner->reportFolder() / "cpp-devices-preview.png") > 0);
  // The test page sends no preview frame.
  EXPECT_EQ(report(*owner, "cpp-camera-live-diagnostic.txt"), "FAIL: Live camera frame did not reach native UI\n");
}

// Another self-test mode can open the page (the invitation's "Katıl"): it is
// shown, not checked, and the cloud is asked nothing.
TEST_F(MeetingPageTest, OtherTestModesOpenThePageWithoutItsCheckOrContacts) {
  std::filesystem::remove(owner->reportFolder() / "cpp-meeting-smoke.txt");
  owner->switches = {"--meeting-invite-only"};
  owner->test = true;
  openOnline();
  ASSERT_TRUE(meeting->bridge.pageReady) << nativeui::toUtf8(meeting->layout.statusText);
  // The check would report at once and close the window after a second.
  EXPECT_FALSE(uitest::pumpUntil([&] { return meeting->closed; }, 2s));
  EXPECT_FALSE(std::filesystem::exists(owner->reportFolder() / "cpp-meeting-smoke.txt"));
  // Calls may be appended from job threads, so the list is read under its lock.
  std::lock_guard lock(owner->callsLock);
  for (auto const& [handle, request, host] : owner->calls)
    EXPECT_NE(request.value("Kind", ""), "account") << request.dump();
}

TEST_F(MeetingPageTest, SelfCheckWithoutAPageReportsTheEngineAndGoesOn) {
  openOffline();
  owner->test = true;
  std::filesystem::remove(owner->reportFolder() / "cpp-meeting-preview.png");
  auto const start = std::chrono::steady_clock::now();
  meeting->selfCheck();
  ASSERT_TRUE(uitest::pumpUntil([&] { return meeting->closed; }, 60s));
  // With no page the check still takes at least 10 s before it closes the window.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(report(*owner, "cpp-meeting-smoke.txt"), "FAIL: Media engine did not load\n");
  // The page is captured even though its engine failed.
  EXPECT_TRUE(std::filesystem::exists(owner->reportFolder() / "cpp-meeting-preview.png"));
}

}  // namespace

namespace {

TEST_F(MeetingPageTest, StateOfTheWrongShapeKeepsWhatWasApplied) {
  openOnline();
  meeting->applyNativeState({{"joined", true}, {"participants", {participant("a", "Ayşe")}}});
  // Through the page: a state whose participants are text, then devices
  // whose lists are no lists; the page goes on.
  hv::test::pageValue(*meeting, "(m) => window.post(m)",
                      json({{"type", "native-state"}, {"joined", true}, {"participants", "x"}}));
  hv::test::pageValue(*meeting, "(m) => window.post(m)",
                      json({{"type", "native-devices"}, {"cameras", {{{"id", 5}}}}}));
  hv::test::pageValue(*meeting, "(m) => window.post(m)",
                      json({{"type", "native-state"}, {"joined", true},
                            {"participants", {participant("a", "Ayşe"), participant("b", "Bora")}}}));
  // The well-formed state after them still applies, so the page keeps handling messages.
  ASSERT_TRUE(uitest::pumpUntil([&] { return meeting->call.tiles.size() == 2; }, 30s));
  EXPECT_EQ(meeting->call.memberCount.Text(), u"2 / 8 katılımcı");
  // The failed devices message does not leave the device flag set.
  EXPECT_FALSE(meeting->devices.applyingDevices);
}

}  // namespace
