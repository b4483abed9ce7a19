// The recent-computer cards of the main window over the scripted core: the
// file's list on the cards, the "devices" refresh and its failures, saving
// failures, renaming and removing, and the redraw that keeps the focus.
#include <QApplication>
#include <QWidget>
#include <QtTest/QTest>
#include <fstream>
#include <iterator>

#include "main_window/recent_computers.h"
#include "common.h"
#include "main_window_fixture.h"
#include "ui/ui_test_support.h"

namespace {

using mwtest::MainWindowTest;
using mwtest::Stub;
using nlohmann::json;

// A history element with an empty alias; owner and shown name come from the caller.
json entry(std::string const& id, std::string const& owner, std::string const& name) {
  return {{"Alias", ""}, {"Id", id}, {"Name", name}, {"Owner", owner}};
}

// Drives the main window's recent-computer cards through the scripted core's "devices" replies,
// the history file and the card elements.
class RecentComputersTest : public MainWindowTest {
 protected:
  // Runs one refresh and waits for its merge.
  void refresh() {
    // Counting devices requests before the call lets the wait tell this refresh's request from an
    // earlier one.
    size_t const before = Stub::requests("devices").size();
    main->refreshHistory();
    // The flag must be set at once. The wait then needs it cleared and a new request seen, so a
    // refresh that ends without asking the core does not pass.
    ASSERT_TRUE(main->parts().recent.historyRefreshing);
    ASSERT_TRUE(pumpUntil([&] { return !main->parts().recent.historyRefreshing && Stub::requests("devices").size() > before; }));
  }
  // Gives the card the keyboard focus; asked again until it arrives, since
  // the window may become active only later on a busy machine.
  bool focusCard(size_t index) {
    ui::Border const target = card(index);
    // A card's automation name ends with the nine-digit identifier, as in "İş yeri · 444444444";
    // its last nine bytes are compared with historyFocus.
    std::string const id = nativeui::toUtf8(ui::AutomationProperties::GetName(target)).substr(
        nativeui::toUtf8(ui::AutomationProperties::GetName(target)).size() - 9);
    return pumpUntil([&] {
      // Focus is requested only while historyFocus names another computer, so focus that has
      // already arrived is not disturbed.
      if (main->parts().recent.historyFocus != id) target.Focus(ui::FocusState::Keyboard);
      return main->parts().recent.historyFocus == id;
    });
  }
};

// The non-string Name and the bare string each drop only their own element. The other two become
// cards in file order, shown offline until a refresh answers.
TEST_F(RecentComputersTest, TheFileIsShownAndADamagedElementCostsOnlyItself) {
  std::filesystem::create_directories(historyFile().parent_path());
  std::ofstream(historyFile(), std::ios::binary) << R"([
    {"Id":"111111111","Name":"Salon","Owner":"u1"},
    {"Id":"222222222","Name":7},
    "333333333",
    {"Id":"444444444","Name":"Ofis","Alias":"İş yeri"}
  ])";
  // Holding devices keeps the refresh that opening starts in flight, so a second call can be made
  // during it.
  Stub::hold("devices", true);
  open();
  EXPECT_EQ(cards(), (std::vector<std::pair<std::u16string, std::u16string>>{
                         {u"Salon", u"111111111 · Çevrimdışı"}, {u"İş yeri", u"444444444 · Çevrimdışı"}}));
  EXPECT_EQ(main->parts().recent.HistoryEmpty.Visibility(), ui::Visibility::Collapsed);
  // The automation name is the shown name, here the alias rather than Name, followed by the
  // identifier.
  EXPECT_EQ(ui::AutomationProperties::GetName(card(1)), u"İş yeri · 444444444");
  // The root's Loaded started the first refresh; a tick meanwhile sends none.
  ASSERT_TRUE(Stub::waitHeld("devices"));
  EXPECT_TRUE(main->parts().recent.historyRefreshing);
  // A refresh called while one is running sends no request of its own; only one devices request is
  // counted after the release.
  main->refreshHistory();
  Stub::hold("devices", false);
  ASSERT_TRUE(pumpUntil([&] { return !main->parts().recent.historyRefreshing; }));
  EXPECT_EQ(Stub::requests("devices").size(), 1u);
  // The request lists the remembered identifiers in list order and has Host set to true.
  EXPECT_EQ(Stub::requests("devices")[0]["Request"]["Ids"], json::array({"111111111", "444444444"}));
  EXPECT_TRUE(Stub::requests("devices")[0]["Host"]);
}

TEST_F(RecentComputersTest, RefreshShowsTheStatesAndAFailureMakesThemAllUnknown) {
  writeHistoryFile(json::array({entry("111111111", "u1", "A"), entry("222222222", "u2", "B"), entry("333333333", "", "C")}));
  open();
  // Waits out the refresh that opening starts, so the next reply is the one the checks see.
  ASSERT_TRUE(pumpUntil([&] { return !main->parts().recent.historyRefreshing; }));

  // 222222222 reports another owner, so its card reads unknown. 333333333 is not in the reply, so
  // its card stays offline.
  Stub::reply("devices", R"({"Devices":[{"Id":"111111111","Online":true,"Owner":"u1"},
                                        {"Id":"222222222","Online":true,"Owner":"someone-else"}]})");
  refresh();
  EXPECT_EQ(cards()[0].second, u"111111111 · Çevrimiçi · Paylaşım açık");
  EXPECT_EQ(cards()[1].second, u"222222222 · Durum alınamadı");
  EXPECT_EQ(cards()[2].second, u"333333333 · Çevrimdışı");
  // The online card's dot pulses; the others do not.
  ASSERT_EQ(main->parts().recent.onlinePulses.size(), 1u);
  EXPECT_TRUE(main->parts().recent.onlinePulses[0].IsRunning());

  // A reply without "Devices" changes nothing but ends the refresh.
  Stub::reply("devices", "{}");
  refresh();
  EXPECT_EQ(cards()[0].second, u"111111111 · Çevrimiçi · Paylaşım açık");

  // An Error reply marks every card unknown and leaves no pulse.
  Stub::reply("devices", R"({"Error":"Dizin okunamadı."})");
  refresh();
  for (auto const& [name, state] : cards()) EXPECT_TRUE(state.ends_with(u" · Durum alınamadı")) << state.size();
  EXPECT_TRUE(main->parts().recent.onlinePulses.empty());
  // The merged states stay out of the file.
  EXPECT_FALSE(readFile(historyFile())[0].contains("Online"));
}

TEST_F(RecentComputersTest, AnUnchangedTickKeepsTheCardsFocusAndMenuAndAChangeRefocusesTheSameComputer) {
  writeHistoryFile(json::array({entry("111111111", "u1", "A"), entry("222222222", "u2", "B")}));
  Stub::reply("devices", R"({"Devices":[{"Id":"111111111","Online":true,"Owner":"u1"}]})");
  open();
  ASSERT_TRUE(pumpUntil([&] { return !main->parts().recent.historyRefreshing; }));
  // The second card's element is kept to check, after the refresh, that it is the same object.
  ui::Border const second = card(1);
  ASSERT_TRUE(focusCard(1));
  // The card's own focused widget, compared once the menu has closed.
  QWidget* const cardWidget = QApplication::focusWidget();
  ASSERT_NE(cardWidget, nullptr);
  second.ContextFlyout().ShowAt(second);
  uitest::drain();
  ASSERT_TRUE(second.ContextFlyout().IsOpen());
  // The menu holds the focus while it is open.
  QWidget* const focused = QApplication::focusWidget();
  // The pulse is kept to check the refresh leaves the same storyboard rather than making a new
  // one.
  ui::Storyboard const pulse = main->parts().recent.onlinePulses.at(0);

  // The same reply again changes no state. The card element, its open menu, the focus and the
  // pulse all stay the same objects.
  refresh();
  EXPECT_TRUE(card(1) == second);
  EXPECT_TRUE(second.ContextFlyout().IsOpen());
  EXPECT_EQ(QApplication::focusWidget(), focused);
  ASSERT_EQ(main->parts().recent.onlinePulses.size(), 1u);
  EXPECT_TRUE(main->parts().recent.onlinePulses[0] == pulse);
  second.ContextFlyout().Hide();
  uitest::drain();
  ASSERT_TRUE(focusCard(1));
  EXPECT_EQ(QApplication::focusWidget(), cardWidget);

  // The other computer goes offline: the cards are drawn again and the
  // focus stays with the computer it was on.
  Stub::reply("devices", R"({"Devices":[{"Id":"111111111","Online":false,"Owner":"u1"}]})");
  // A state change redraws the cards, so card(1) is a new element. The focus follows identifier
  // 222222222 onto it within 10 s.
  refresh();
  EXPECT_EQ(cards()[0].second, u"111111111 · Çevrimdışı");
  EXPECT_FALSE(card(1) == second);
  QWidget* const redrawn = uitest::widgetOf(card(1));
  EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == redrawn; }, std::chrono::seconds(10)));
  EXPECT_EQ(main->parts().recent.historyFocus, "222222222");
  EXPECT_TRUE(main->parts().recent.onlinePulses.empty());
}

TEST_F(RecentComputersTest, EnterOrADoubleTapOnACardConnectsToThatComputer) {
  writeHistoryFile(json::array({entry("111111111", "u1", "A"), entry("222222222", "", "B")}));
  open();
  // Every connect fails with this message, so each attempt ends in an error dialog that the test
  // closes before the next.
  Stub::connectFails("Bilgisayar çevrimdışı veya paylaşımı kapalı.");
  ASSERT_TRUE(focusCard(1));
  // Return on the focused second card puts its identifier in the target box. With no owner
  // remembered, the bare identifier is what the core gets.
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(main->parts().connection.Target.Text(), u"222222222");
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled() && mwtest::openDialog(main->window); }));
  EXPECT_EQ(Stub::requests("connect").at(0)["Request"]["Target"], "222222222");
  mwtest::openDialog(main->window).Hide();
  ASSERT_TRUE(pumpUntil([&] { return !mwtest::openDialog(main->window); }));

  // The double click goes to the Qt child under the first card's centre, or to the top widget if
  // there is none, in that widget's coordinates.
  ui::Rect const bounds = uitest::boundsInWindow(card(0));
  QPoint const centre(static_cast<int>(bounds.X + bounds.Width / 2), static_cast<int>(bounds.Y + bounds.Height / 2));
  QWidget* const top = uitest::topWidget(main->window);
  QWidget* const target = top->childAt(centre) ? top->childAt(centre) : top;
  QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(top, centre));
  EXPECT_EQ(main->parts().connection.Target.Text(), u"111111111");
  // Two connect requests mean the double click reached the core as well.
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled() && Stub::requests("connect").size() == 2; }));
  // Remembered with an owner: the core is told whose computer it must be.
  EXPECT_EQ(Stub::requests("connect").at(1)["Request"]["Target"], R"({"DeviceId":"111111111","ExpectedOwner":"u1"})");
}

TEST_F(RecentComputersTest, RenameTrimsRefusesBlankAndRemoveEmptiesTheList) {
  writeHistoryFile(json::array({entry("111111111", "u1", "Salon")}));
  open();
  // The dialog opens filled with the shown name and limits input to 80 characters.
  main->renameHistory("111111111");
  uitest::drain();
  auto dialog = mwtest::openDialog(main->window);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Bilgisayarın ismini değiştir");
  auto const box = dialog.Content().as<ui::TextBox>();
  EXPECT_EQ(box.Text(), u"Salon");
  EXPECT_EQ(box.MaxLength(), 80);
  EXPECT_EQ(box.PlaceholderText(), u"Hatırlayacağınız bir isim");
  // Blank text disables Save. Padded text enables it and is stored trimmed, both on the card and
  // in the file.
  box.Text(u"   ");
  uitest::drain();
  EXPECT_FALSE(dialog.IsPrimaryButtonEnabled());
  box.Text(u" Ev ");
  uitest::drain();
  EXPECT_TRUE(dialog.IsPrimaryButtonEnabled());
  uitest::click(main->window, mwtest::dialogButton(dialog, u"Kaydet"));
  ASSERT_TRUE(pumpUntil([&] { return !mwtest::openDialog(main->window); }));
  EXPECT_EQ(cards()[0].first, u"Ev");
  EXPECT_EQ(readFile(historyFile())[0]["Alias"], "Ev");

  // Renaming in code: too long or blank changes nothing.
  EXPECT_FALSE(main->setHistoryAlias("111111111", std::u16string(81, u'x')));
  // Exactly 80 characters are accepted. The file still holds that alias after the 81-character and
  // blank attempts are refused.
  EXPECT_TRUE(main->setHistoryAlias("111111111", std::u16string(80, u'x')));
  EXPECT_FALSE(main->setHistoryAlias("111111111", u"\t\r\n "));
  EXPECT_EQ(readFile(historyFile())[0]["Alias"], std::string(80, 'x'));

  // Removing the last computer empties the cards, shows HistoryEmpty and writes an empty array.
  main->removeHistory("111111111");
  EXPECT_TRUE(cards().empty());
  EXPECT_EQ(main->parts().recent.HistoryEmpty.Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(readFile(historyFile()), json::array());
}

TEST_F(RecentComputersTest, AFailedSaveShowsWhyAndKeepsTheList) {
  writeHistoryFile(json::array({entry("111111111", "u1", "Salon"), entry("222222222", "", "Ofis")}));
  open();
  std::filesystem::remove(historyFile());
  // A folder where the file should be: the move over it fails.
  std::filesystem::create_directories(historyFile() / "inside");
  // Saving after the removal fails on the folder. A dialog titled "Liste kaydedilemedi" shows the
  // error text, and both computers stay in memory and on the cards.
  main->removeHistory("111111111");
  ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(mwtest::openDialog(main->window)); }));
  auto const dialog = mwtest::openDialog(main->window);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Liste kaydedilemedi");
  EXPECT_EQ(mwtest::dialogText(dialog), u"Görüntü ayarları kaydedilemedi.");
  EXPECT_EQ(main->parts().recent.historyItems.size(), 2u);
  EXPECT_EQ(cards().size(), 2u);
}

TEST_F(RecentComputersTest, TheFileKeepsItsKeysInOrderWithCrLf) {
  open();
  // saveHistory writes whatever it is given, Online included. Keys are sorted, indentation is two
  // spaces, lines end with CR LF, and there is no final newline.
  ASSERT_TRUE(main->saveHistory(json::array({{{"Owner", "u"}, {"Online", true}, {"Name", "N"}, {"Id", "123456789"},
                                              {"Alias", ""}}})));
  std::ifstream file(historyFile(), std::ios::binary);
  std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[\r\n  {\r\n    \"Alias\": \"\",\r\n    \"Id\": \"123456789\",\r\n    \"Name\": \"N\",\r\n"
                  "    \"Online\": true,\r\n    \"Owner\": \"u\"\r\n  }\r\n]");
}

TEST_F(RecentComputersTest, WithoutAJobTheRefreshIsNotBusyForGood) {
  writeHistoryFile(json::array({entry("111111111", "u1", "A")}));
  open();
  ASSERT_TRUE(pumpUntil([&] { return !main->parts().recent.historyRefreshing; }));
  size_t const lines = logLines().size();
  // With no new thread allowed, the refresh cannot start its job. It clears the flag at once and
  // logs one line, and a later refresh still works.
  mwtest::withoutNewThreads([&] { main->refreshHistory(); });
  EXPECT_FALSE(main->parts().recent.historyRefreshing);
  EXPECT_EQ(logLines().size(), lines + 1);
  Stub::reply("devices", R"({"Devices":[{"Id":"111111111","Online":true,"Owner":"u1"}]})");
  refresh();
  EXPECT_EQ(cards()[0].second, u"111111111 · Çevrimiçi · Paylaşım açık");
}

TEST_F(RecentComputersTest, TestModeReadsNoFileWritesNoneAndNeverRefreshes) {
  writeHistoryFile(json::array({entry("111111111", "u1", "Salon")}));
  // Test mode reads no history and does not start the refresh timer.
  open(true);
  EXPECT_TRUE(main->parts().recent.historyItems.empty());
  EXPECT_FALSE(main->parts().recent.historyTimer.IsRunning());
  // Even with items set by hand, a refresh sends nothing. A save reports success while the file
  // keeps its one element.
  main->parts().recent.historyItems = json::array({entry("222222222", "", "X")});
  main->refreshHistory();
  EXPECT_FALSE(main->parts().recent.historyRefreshing);
  EXPECT_TRUE(main->saveHistory(json::array()));
  EXPECT_EQ(readFile(historyFile()).size(), 1u);
  EXPECT_TRUE(Stub::requests("devices").empty());
}

}  // namespace
