// The main window in this process, offscreen: its construction, the
// responsive layout and navigation, the sharing control and the host's
// events, against the real core library and the tests' back end (the
// recording stand-in where what is sent is the point).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "common.h"
#include "main_window_support.h"
#include "shell/core_library.h"
#include "shell/early_host.h"
#include "main_window/sharing_card.h"
#include "support/cloud_server.h"
#include "support/loopback.h"
#include "ui/ui_test_support.h"

namespace {

using namespace std::chrono_literals;
using mwtest::Core;
using nativeui::toUtf8;
namespace fs = std::filesystem;

class MainWindow : public mwtest::MainWindowTest {};

std::vector<std::u16string> logLines(nativeui::Main& main) {
  std::vector<std::u16string> lines;
  for (auto const& child : main.parts().connection.Logs.Children()) lines.push_back(std::u16string(child.as<ui::TextBlock>().Text()));
  return lines;
}

// ---------------------------------------------------------------- construction

TEST_F(MainWindow, ConstructionShowsTheFolderTheAddressAndTheFirstLine) {
  auto& window = open();
  fs::path const folder = home() / u"Halvio Paylaşım";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(window.parts().sharingCard.FolderText.Text(), folder.u16string());
  EXPECT_EQ(window.parts().sharingCard.shareFolder, folder.u16string());
  EXPECT_FALSE(window.parts().sharingCard.Address.Text().empty());
  auto const lines = logLines(window);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(toUtf8(lines[0]), std::regex(R"(\d\d:\d\d:\d\d   Hazır\. .*)"))) << toUtf8(lines[0]);
  EXPECT_EQ(lines[0].substr(11), u"Hazır. Erişim yalnızca paylaşım açıkken ve onayınızla sağlanır.");
  EXPECT_EQ(ui::unbox_value<ui::hstring>(window.parts().sharingCard.Share.Content()), u"Paylaşımı başlat");
  // The network lines come from the core's status.
  auto const info = std::u16string(window.parts().sharingCard.NetworkInfo.Text());
  EXPECT_EQ(std::count(info.begin(), info.end(), u'\n'), 2) << toUtf8(info);
  EXPECT_NE(window.parts().sharingCard.NetworkInfo.Text().find(u"Yerel: "), std::u16string::npos);
}

TEST_F(MainWindow, InfoWithoutLocalHostAdvertisesLoopback) {
  auto& window = open(true, Core::Stub);
  EXPECT_EQ(window.parts().sharingCard.Address.Text(), u"127.0.0.1");
  // The first status asks with the address in the box.
  EXPECT_NE(stubLog().find(R"(host_command {"Address":"127.0.0.1","Kind":"info"})"), std::string::npos) << stubLog();
}

TEST_F(MainWindow, ClosingStopsSharingOnceAndIgnoresLaterEvents) {
  auto& window = open(true, Core::Stub);
  window.window.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return window.closing.load(); }));
  window.log(u"after");
  nativeui::Main::callback(&window, uR"({"Kind":"status","Text":"late"})");
  uitest::drain();
  close();
  EXPECT_EQ(count(stubLog(), R"(host_command {"Kind":"stop"})"), 1u) << stubLog();
}

// ---------------------------------------------------------------- layout

struct ShellCase {
  int width;
  double sidebar;
  ui::Visibility labels;
  bool accountIcon;
  double heading;
  double target;
};

TEST_F(MainWindow, ShellLayoutFollowsTheRootWidth) {
  auto& window = open();
  for (auto const& c : {ShellCase{1099, 76, ui::Visibility::Collapsed, true, 28, 26},
                        ShellCase{1100, 284, ui::Visibility::Visible, false, 44, 30},
                        ShellCase{900, 76, ui::Visibility::Collapsed, true, 28, 26}}) {
    SCOPED_TRACE(c.width);
    resize(c.width, 900);
    auto root = window.root.as<ui::Grid>();
    EXPECT_EQ(root.ColumnDefinitions().GetAt(0).Width().Value, c.sidebar);
    EXPECT_EQ(named<ui::TextBlock>(u"BrandName").Visibility(), c.labels);
    EXPECT_EQ(named<ui::StackPanel>(u"AccountIdentity").Visibility(), c.labels);
    EXPECT_EQ(named<ui::TextBlock>(u"AccountStatus").Visibility(), c.labels);
    EXPECT_EQ(named<ui::TextBlock>(u"ConnectionHeading").FontSize(), c.heading);
    EXPECT_EQ(window.parts().connection.Target.FontSize(), c.target);
    auto account = named<ui::Button>(u"Account");
    EXPECT_EQ(bool(account.ContentTemplate()), c.accountIcon);
    if (c.accountIcon) {
      auto icon = account.ContentTemplate().LoadContent().as<ui::FontIcon>();
      EXPECT_EQ(icon.Glyph(), u"\uE77B");
      EXPECT_EQ(icon.FontSize(), 22);
    }
    EXPECT_EQ(ui::unbox_value<ui::hstring>(ui::ToolTipService::GetToolTip(account)), u"Google hesabı");
    auto gear = named<ui::Button>(u"AccountGear");
    EXPECT_EQ(ui::Grid::GetRow(gear), c.accountIcon ? 1 : 0);
    for (auto const* name : {u"Home", u"Meetings", u"Contacts", u"Messenger", u"Support", u"DesktopSession"}) {
      auto button = named<ui::Button>(name);
      auto label = button.Content().as<ui::Panel>().Children().GetAt(1).as<ui::TextBlock>();
      EXPECT_EQ(label.Visibility(), c.labels);
      // A compact button keeps its name for the tooltip and screen readers.
      EXPECT_EQ(ui::unbox_value<ui::hstring>(ui::ToolTipService::GetToolTip(button)), label.Text());
      EXPECT_EQ(ui::AutomationProperties::GetName(button), label.Text());
    }
  }
}

TEST_F(MainWindow, LocalCardAndCardsBreakpoints) {
  auto& window = open();
  resize(1584, 992);
  auto localCard = named<ui::Border>(u"LocalCard");
  auto stop = named<ui::Button>(u"Stop");
  struct LocalCase {
    double width, code;
    int column, row, span;
  };
  for (auto const& c : {LocalCase{559, 26, 0, 1, 2}, LocalCase{560, 36, 2, 0, 1}}) {
    SCOPED_TRACE(c.width);
    localCard.Width(c.width);
    ASSERT_TRUE(uitest::pumpUntil([&] { return window.parts().sharingCard.Code.FontSize() == c.code; }));
    EXPECT_EQ(ui::Grid::GetColumn(stop), c.column);
    EXPECT_EQ(ui::Grid::GetRow(stop), c.row);
    EXPECT_EQ(ui::Grid::GetColumnSpan(stop), c.span);
    EXPECT_EQ(named<ui::Grid>(u"ShareActions").ColumnDefinitions().GetAt(2).Width().Value, c.width < 560 ? 0 : 1);
    EXPECT_EQ(ui::Grid::GetRow(named<ui::Border>(u"FolderPathFrame")), c.width < 560 ? 1 : 0);
  }
  localCard.Width(std::nan(""));

  auto cards = named<ui::Grid>(u"Cards");
  auto remote = named<ui::Border>(u"RemoteCard");
  for (double width : {759.0, 760.0}) {
    SCOPED_TRACE(width);
    bool const narrow = width < 760;
    cards.Width(width);
    ASSERT_TRUE(uitest::pumpUntil([&] { return ui::Grid::GetRow(remote) == (narrow ? 1 : 0); }));
    EXPECT_EQ(ui::Grid::GetColumn(remote), narrow ? 0 : 1);
    EXPECT_EQ(cards.RowSpacing(), narrow ? 20 : 0);
    EXPECT_EQ(cards.ColumnDefinitions().GetAt(1).Width().Value, narrow ? 0 : 1);
    // Below the breakpoint the remote card lies under the local one.
    uitest::drain();
    auto const local = uitest::boundsInWindow(named<ui::Border>(u"LocalCard"));
    auto const other = uitest::boundsInWindow(remote);
    if (narrow)
      EXPECT_GE(other.Y, local.Y + local.Height + 20);
    else
      EXPECT_GT(other.X, local.X + local.Width);
  }
}

// Viewport minus header minus cards minus 72, at least 220: with a header of
// 150 and cards of H, a viewport of 150 + H + 150 leaves 78 (so 220) and one
// of 150 + H + 450 leaves 378.
TEST_F(MainWindow, HistoryCardTakesTheRestOfTheViewportButAtLeast220) {
  open();
  resize(1584, 1200);
  auto content = named<ui::ScrollViewer>(u"ConnectionContent");
  auto header = named<ui::Grid>(u"ConnectionHeader");
  auto cards = named<ui::Grid>(u"Cards");
  header.Height(150);
  ASSERT_TRUE(uitest::pumpUntil([&] { return header.ActualHeight() == 150; }));
  double const cardsHeight = cards.ActualHeight();
  auto history = named<ui::Border>(u"HistoryCard");
  for (auto [rest, expected] : {std::pair{150.0, 220.0}, std::pair{450.0, 378.0}}) {
    SCOPED_TRACE(rest);
    content.Height(150 + cardsHeight + rest);
    EXPECT_TRUE(uitest::pumpUntil([&] { return history.Height() == expected; }))
        << history.Height() << " viewport " << content.ActualHeight() << " cards " << cards.ActualHeight();
  }
}

TEST_F(MainWindow, NavigateMarksExactlyTheNamedButton) {
  auto& window = open();
  auto marked = [&] {
    std::vector<std::u16string> names;
    for (auto const* name : {u"Home", u"Meetings", u"Contacts", u"Messenger", u"Support", u"DesktopSession"}) {
      auto button = named<ui::Button>(name);
      auto const background = button.Background().as<ui::SolidColorBrush>().Color();
      bool const border = button.BorderThickness().Left == 4;
      bool const highlight = background == nativeui::argb(0xFF2B254E);
      EXPECT_EQ(border, highlight) << toUtf8(name);
      if (border) names.push_back(name);
    }
    return names;
  };
  EXPECT_EQ(marked(), std::vector<std::u16string>{u"Home"});
  window.navigate(u"Support");
  EXPECT_EQ(marked(), std::vector<std::u16string>{u"Support"});
  window.navigate(u"support");
  EXPECT_TRUE(marked().empty());
}

// ---------------------------------------------------------------- sharing

TEST_F(MainWindow, BadPortOrAddressShowsTheMessageAndSendsNothing) {
  struct Case {
    char16_t const* address;
    char16_t const* port;
  };
  auto& window = open(true, Core::Stub);
  for (auto const& c : {Case{u"127.0.0.1", u"1023"}, Case{u"127.0.0.1", u"65536"}, Case{u"127.0.0.1", u"abc"},
                        Case{u"127.0.0.1", u""}, Case{u"", u"5000"}}) {
    SCOPED_TRACE(toUtf8(c.port));
    window.parts().sharingCard.Address.Text(c.address);
    window.parts().sharingCard.Port.Text(c.port);
    uitest::drain();
    clearStubLog();
    window.toggle(false);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !mwtest::openDialogs(window.window).empty(); }));
    auto dialog = mwtest::openDialogs(window.window).front();
    EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Paylaşım başlatılamadı");
    EXPECT_NE(mwtest::textsOf(dialog).find(u"Geçerli adres ve 1024–65535 arasında port girin."), std::u16string::npos);
    dialog.Hide();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !ui::ContentDialog::IsAnyOpen(); }));
    EXPECT_EQ(stubLog().find("start"), std::string::npos) << stubLog();
    EXPECT_FALSE(window.parts().sharingCard.toggleBusy);
  }
}

TEST_F(MainWindow, BoundaryPortsStartAndTwoQuickClicksSendOneStart) {
  auto& window = open(true, Core::Stub);
  for (auto const* port : {u"1024", u"65535"}) {
    window.parts().sharingCard.Port.Text(port);
    clearStubLog();
    window.toggle(false);
    window.toggle(false);
    EXPECT_TRUE(window.parts().sharingCard.toggleBusy);
    EXPECT_FALSE(window.parts().sharingCard.Share.IsEnabled());
    EXPECT_FALSE(window.parts().sharingCard.Copy.IsEnabled());
    ASSERT_TRUE(uitest::pumpUntil([&] { return !window.parts().sharingCard.toggleBusy; }));
    std::string const log = stubLog();
    std::string const number = toUtf8(port);
    EXPECT_EQ(count(log, R"("Kind":"start")"), 1u) << log;
    EXPECT_NE(log.find(R"("Kind":"start","Port":)" + number), std::string::npos) << log;
    EXPECT_TRUE(window.parts().sharingCard.Share.IsEnabled());
  }
}

TEST_F(MainWindow, SigningInGatesSharingOutsideTestMode) {
  auto& window = open(false, Core::Stub);
  clearStubLog();
  window.parts().account.signedIn = false;
  window.toggle(false);
  uitest::drain();
  ASSERT_TRUE(window.parts().account.accountFlyout);
  EXPECT_TRUE(window.parts().account.accountFlyout.IsOpen());
  EXPECT_TRUE(mwtest::buttonLabelled(window.parts().account.accountFlyout.Content(), u"Google ile giriş"));
  EXPECT_EQ(stubLog().find("start"), std::string::npos) << stubLog();
  EXPECT_FALSE(window.parts().sharingCard.toggleBusy);
}

// Outside test mode the loaded window asks the core for the account's
// profile (nobody is signed in here) and for the public address.
TEST_F(MainWindow, LoadedOutsideTestModeReadsTheAccountAndThePublicAddress) {
  auto& window = open(false);
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        auto const lines = logLines(window);
        return !window.parts().account.accountBusy &&
               std::any_of(lines.begin(), lines.end(), [](auto const& l) { return l.find(u"Public IP") != l.npos; });
      },
      30s));
  EXPECT_FALSE(window.parts().account.signedIn);
  EXPECT_TRUE(window.parts().account.accountError.empty()) << toUtf8(window.parts().account.accountError);
  EXPECT_EQ(window.parts().account.AccountStatus.Text(), u"Google hesabıyla giriş yapın.");
  auto const lines = logLines(window);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto const& l) { return l.ends_with(u"Public IP otomatik alındı."); }))
      << toUtf8(lines.front());
}

// The back end away at the start: the failed lookup of the public address is
// said once and tried again, and its warning goes once the back end is back.
TEST_F(MainWindow, AFailedPublicAddressLookupIsTriedAgainAndItsWarningGoesOnceItWorks) {
  nativeui::setPublicAddressRetry(200ms);
  struct Restore {
    ~Restore() { nativeui::setPublicAddressRetry(30s); }
  } restore;
  hv::test::CloudServer::shared().addFault({{"prefix", "/ip"}, {"status", 503}, {"count", 3}, {"body", "{}"}});
  auto& window = open(false);
  auto const& bar = window.parts().connection.problemBar;
  ASSERT_TRUE(uitest::pumpUntil([&] { return bar && bar.IsOpen(); }, 30s));
  EXPECT_EQ(bar.Title(), u"Public IP alınamadı");
  ASSERT_TRUE(uitest::pumpUntil([&] { return !bar.IsOpen(); }, 30s));
  auto const lines = logLines(window);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.find(u"Public IP alınamadı") != l.npos; }), 1);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto const& l) { return l.ends_with(u"Public IP otomatik alındı."); }));
}

TEST_F(MainWindow, RunningSharingLocksTheFieldsAndShowsThreeNetworkLines) {
  auto& window = open();
  window.parts().sharingCard.Address.Text(u"127.0.0.1");
  window.parts().sharingCard.Port.Text(ui::widen(std::to_string(hv::test::freeLoopbackPort())));
  uitest::drain();
  // Copy with sharing off starts it and copies the identifier once it runs.
  uitest::click(window.window, window.parts().sharingCard.Copy);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !window.parts().sharingCard.toggleBusy; }, 60s));
  ASSERT_FALSE(ui::ContentDialog::IsAnyOpen()) << toUtf8(mwtest::textsOf(mwtest::openDialogs(window.window).front()));
  // The host's own status lines (WebRTC ready) may come after it.
  auto const lines = logLines(window);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](std::u16string const& line) { return line.substr(11) == u"Cihaz kimliği kopyalandı."; }))
      << toUtf8(lines.empty() ? std::u16string() : lines.front());
  EXPECT_EQ(ui::Clipboard::GetText(), window.parts().sharingCard.Code.Text());
  EXPECT_TRUE(window.parts().sharingCard.sharing);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(window.parts().sharingCard.Share.Content()), u"Paylaşımı durdur");
  EXPECT_FALSE(window.parts().sharingCard.Address.IsEnabled());
  EXPECT_FALSE(window.parts().sharingCard.Port.IsEnabled());
  EXPECT_FALSE(window.parts().sharingCard.Folder.IsEnabled());
  EXPECT_FALSE(window.parts().sharingCard.Code.Text().empty());
  auto const info = window.parts().sharingCard.NetworkInfo.Text();
  EXPECT_EQ(std::count(info.begin(), info.end(), u'\n'), 2) << toUtf8(info);

  window.toggle(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !window.parts().sharingCard.toggleBusy; }, 60s));
  EXPECT_FALSE(window.parts().sharingCard.sharing);
  EXPECT_EQ(window.parts().sharingCard.State.Text(), u"Paylaşım kapalı");
  EXPECT_TRUE(window.parts().sharingCard.Address.IsEnabled());
  EXPECT_EQ(ui::unbox_value<ui::hstring>(window.parts().sharingCard.Share.Content()), u"Paylaşımı başlat");
}

TEST_F(MainWindow, ACoreErrorOnStartIsShownAndTheButtonsComeBack) {
  auto& window = open();
  window.parts().sharingCard.Address.Text(u"127.0.0.1");
  // Taken by a listener of the test's own.
  hv::test::LoopbackListener taken;
  window.parts().sharingCard.Port.Text(ui::widen(std::to_string(taken.port())));
  window.toggle(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !window.parts().sharingCard.toggleBusy; }, 60s));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !mwtest::openDialogs(window.window).empty(); }));
  auto dialog = mwtest::openDialogs(window.window).front();
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Paylaşım başlatılamadı");
  EXPECT_NE(mwtest::textsOf(dialog).find(u"Port kullanılıyor; paylaşım başlatılamadı."), std::u16string::npos)
      << toUtf8(mwtest::textsOf(dialog));
  EXPECT_TRUE(window.parts().sharingCard.Share.IsEnabled());
  EXPECT_TRUE(window.parts().sharingCard.Renew.IsEnabled());
  EXPECT_FALSE(window.parts().sharingCard.sharing);
  // The failure replaces the line that said what was under way, and stays
  // once the dialog is gone.
  EXPECT_EQ(window.parts().sharingCard.State.Text(), u"Paylaşım kapalı · Port kullanılıyor; paylaşım başlatılamadı.");
  dialog.Hide();
  uitest::drain();
  EXPECT_EQ(window.parts().sharingCard.State.Text(), u"Paylaşım kapalı · Port kullanılıyor; paylaşım başlatılamadı.");

  // With the port free again the start goes through, and the host's own
  // line takes the failure's place.
  window.parts().sharingCard.Port.Text(ui::widen(std::to_string(hv::test::freeLoopbackPort())));
  window.toggle(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !window.parts().sharingCard.toggleBusy; }, 60s));
  ASSERT_TRUE(window.parts().sharingCard.sharing);
  EXPECT_TRUE(std::u16string(window.parts().sharingCard.State.Text()).starts_with(u"● Paylaşım açık"))
      << toUtf8(window.parts().sharingCard.State.Text());
}

// ---------------------------------------------------------------- host events

TEST_F(MainWindow, HostEventsThroughTheCallback) {
  auto& window = open();
  auto send = [&](char16_t const* json) {
    nativeui::Main::callback(&window, json);
    uitest::drain();
  };
  // Without a bar nothing is set and nothing fails.
  send(uR"({"Kind":"audio-level","Local":true,"Level":0.5})");
  window.parts().audio.localLevelMeter = ui::ProgressBar();
  window.parts().audio.remoteLevelMeter = ui::ProgressBar();
  struct LevelCase {
    char16_t const* event;
    double local, remote;
  };
  for (auto const& c : {LevelCase{uR"({"Kind":"audio-level","Local":true,"Level":1.7})", 100, 0},
                        LevelCase{uR"({"Kind":"audio-level","Local":false,"Level":0.25})", 100, 25},
                        LevelCase{uR"({"Kind":"audio-level","Local":true,"Level":-0.2})", 0, 25},
                        LevelCase{uR"({"Kind":"audio-level","Level":1})", 0, 100},
                        LevelCase{uR"({"Kind":"audio-level","Local":true,"Level":"x"})", 0, 100},
                        LevelCase{uR"({"Kind":"audio-level","Local":"yes","Level":1})", 0, 100}}) {
    SCOPED_TRACE(toUtf8(c.event));
    send(c.event);
    EXPECT_EQ(window.parts().audio.localLevelMeter.Value(), c.local);
    EXPECT_EQ(window.parts().audio.remoteLevelMeter.Value(), c.remote);
  }

  auto const before = window.parts().connection.Logs.Children().Size();
  send(uR"({"Kind":"status","Text":"● Bağlı · TCP bağlantısı"})");
  EXPECT_EQ(window.parts().sharingCard.State.Text(), u"● Bağlı · TCP bağlantısı");
  EXPECT_EQ(window.parts().connection.Logs.Children().Size(), before + 1);
  for (auto const* ignored : {uR"({"Kind":"status","Text":""})", uR"({"Kind":"status","Text":5})", u"not json",
                              uR"(["Kind","status"])", uR"({"Kind":5,"Text":"x"})"}) {
    SCOPED_TRACE(toUtf8(ignored));
    send(ignored);
    EXPECT_EQ(window.parts().sharingCard.State.Text(), u"● Bağlı · TCP bağlantısı");
    EXPECT_EQ(window.parts().connection.Logs.Children().Size(), before + 1);
  }
  send(uR"({"Kind":"audio-error","Local":true,"Text":"Mikrofon yok"})");
  EXPECT_EQ(window.parts().audio.audioRevision, 1);
  EXPECT_EQ(logLines(window).front().substr(11), u"Ses aygıtı · Mikrofon yok · Kaydedilmiş tercih korundu.");
  // Not only in the collapsed log: the connection page's warning bar.
  ASSERT_TRUE(window.parts().connection.problemBar);
  EXPECT_TRUE(window.parts().connection.problemBar.IsOpen());
  EXPECT_EQ(window.parts().connection.problemBar.Title(), u"Ses aygıtı");
  EXPECT_EQ(window.parts().connection.problemBar.Message(), u"Mikrofon yok · Kaydedilmiş tercih korundu.");
  auto const body = nativeui::findControl<ui::StackPanel>(window.root, u"ConnectionBody");
  uint32_t at = 0;
  EXPECT_TRUE(body.Children().IndexOf(window.parts().connection.problemBar, at));
  EXPECT_EQ(at, 1u);
  send(uR"({"Kind":"audio-error","Text":"Hoparlör yok"})");
  EXPECT_EQ(window.parts().audio.audioRevision, 1);
  send(uR"({"Kind":"media-invite","Room":"ABC"})");
  EXPECT_EQ(logLines(window).front().substr(11),
            u"Kamera ve mikrofon görüşmesi daveti geldi. Katıl düğmesiyle onaylayabilirsiniz.");
}

TEST_F(MainWindow, TheLogKeepsTheThirtyNewestLinesNewestFirst) {
  auto& window = open();
  for (int i = 1; i <= 31; ++i) window.log(u"satır " + ui::widen(std::to_string(i)));
  auto const lines = logLines(window);
  ASSERT_EQ(lines.size(), 30u);
  std::regex const line(R"(\d\d:\d\d:\d\d   satır (\d+))");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    std::string const text = toUtf8(lines[i]);
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    EXPECT_EQ(std::stoi(match[1]), 31 - int(i));
  }
}

TEST_F(MainWindow, RenewAndTheDesktopSessionButtonWithoutASession) {
  auto& window = open();
  uitest::click(window.window, window.parts().sharingCard.Renew);
  ASSERT_TRUE(uitest::pumpUntil([&] { return logLines(window).size() == 2; }));
  EXPECT_EQ(logLines(window).front().substr(11), u"Kod yenilendi; önceki kod yeni bağlantılar için geçersiz.");
  uitest::click(window.window, named<ui::Button>(u"DesktopSession"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !mwtest::openDialogs(window.window).empty(); }));
  auto dialog = mwtest::openDialogs(window.window).front();
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Uzak masaüstü");
  EXPECT_NE(mwtest::textsOf(dialog).find(u"Önce bağlantı merkezinden bir bilgisayara bağlanın."), std::u16string::npos);
  dialog.Hide();
}

// ---------------------------------------------------------------- a host made before the window

// The usual start: the host is made while the UI starts and is there before
// the window is built. What the sharing card shows of it is then in the
// window before its first paint, and the public address is asked for at
// once, not only after the window's first layout.
TEST_F(MainWindow, AHostMadeBeforeTheWindowIsInItBeforeItsFirstPaint) {
  auto& window = buildAfterHost(false, Core::Stub);
  // No event of the window has run yet.
  EXPECT_NE(window.hostHandle.load(), nullptr);
  auto& card = window.parts().sharingCard;
  EXPECT_EQ(card.Address.Text(), u"127.0.0.1");
  EXPECT_TRUE(std::u16string(card.NetworkInfo.Text()).starts_with(u"Kimlik internet eşleştirmesi hazırlanıyor.\nYerel: "));
  // The public address, the last text of the first screen, is asked for by
  // the thread that made the host, beside the window's start; the window
  // takes that answer (below) instead of asking again.
  bool loaded = false;
  window.root.Loaded([&loaded](auto&&, auto&&) { loaded = true; });
  EXPECT_TRUE(uitest::pumpUntil([&] { return loaded; }));
  // The stub's answer has no address: the window says so once and tries
  // again later, not at once, so the core was asked once.
  auto const& bar = window.parts().connection.problemBar;
  EXPECT_TRUE(uitest::pumpUntil([&] { return bar && bar.IsOpen() && bar.Title() == u"Public IP alınamadı"; }));
  uitest::drain();
  EXPECT_EQ(count(stubLog(), R"("Kind":"public")"), 1u) << stubLog();
}

// The lookup of the public address runs on the host's thread after the host
// was handed over. A start that ends meanwhile (here: no window took the
// host) closes the host only once that call has returned.
TEST_F(MainWindow, AnEarlyHostIsClosedOnlyAfterItsAddressLookupReturned) {
  ::setenv("STUB_PUBLIC_DELAY_MS", "300", 1);
  struct Unset {
    ~Unset() { ::unsetenv("STUB_PUBLIC_DELAY_MS"); }
  } unset;
  useCore(Core::Stub);
  expectEarlyHost();
  std::thread maker([] { makeEarlyHost(*coreLibrary, true); });
  for (int i = 0; i < 3000 && stubLog().find(R"("Kind":"public")") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  closeUntakenEarlyHost(*coreLibrary);
  maker.join();
  std::string const log = stubLog();
  size_t const answered = log.find("public answered");
  ASSERT_NE(answered, std::string::npos) << log;
  EXPECT_LT(answered, log.find("\nclose")) << log;
}

// ---------------------------------------------------------------- a host that comes after the window

// The program shows the window before its host exists. A click on the
// sharing control meanwhile is kept: nothing reaches the core before the
// host is made, and once it is the click starts sharing, once.
TEST_F(MainWindow, AShareClickBeforeTheHostExistsStartsSharingOnceItArrives) {
  auto& window = openBeforeHost(true, Core::Stub);
  EXPECT_EQ(window.hostHandle.load(), nullptr);
  EXPECT_TRUE(window.parts().sharingCard.Address.Text().empty());
  EXPECT_EQ(window.parts().sharingCard.State.Text(), u"Paylaşım kapalı");
  uitest::click(window.window, window.parts().sharingCard.Share);
  uitest::drain();
  EXPECT_FALSE(window.parts().sharingCard.toggleBusy);
  EXPECT_EQ(stubLog(), "");

  makeEarlyHost(*coreLibrary, false);
  ASSERT_TRUE(uitest::pumpUntil(
      [&] { return count(stubLog(), R"("Kind":"start")") > 0 && !window.parts().sharingCard.toggleBusy; }));
  std::string const log = stubLog();
  EXPECT_EQ(count(log, R"("Kind":"start")"), 1u) << log;
  // The host first, then the card's state, then the click.
  size_t const host = log.find("host HALVIO_CLOUD_CONFIG=");
  size_t const info = log.find(R"(host_command {"Kind":"info"})");
  size_t const start = log.find(R"("Kind":"start")");
  ASSERT_NE(host, std::string::npos) << log;
  EXPECT_LT(host, info) << log;
  EXPECT_LT(info, start) << log;
  EXPECT_NE(window.hostHandle.load(), nullptr);
  EXPECT_EQ(window.parts().sharingCard.Address.Text(), u"127.0.0.1");
}

// An address the user typed while the host was still being made is theirs:
// the host's local address does not replace it, and it is what the host is
// asked to advertise.
TEST_F(MainWindow, AnAddressTypedBeforeTheHostExistsIsKept) {
  auto& window = openBeforeHost(true, Core::Stub);
  auto& card = window.parts().sharingCard;
  card.Address.Text(u"192.0.2.10");
  makeEarlyHost(*coreLibrary, false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return window.hostHandle.load() && count(stubLog(), R"("Kind":"info")") > 1; }))
      << stubLog();
  uitest::drain();
  EXPECT_EQ(card.Address.Text(), u"192.0.2.10");
  EXPECT_NE(stubLog().find(R"(host_command {"Address":"192.0.2.10","Kind":"info"})"), std::string::npos) << stubLog();
  EXPECT_EQ(stubLog().find(R"("Address":"127.0.0.1")"), std::string::npos) << stubLog();
}

// Signed out, the card's fields stay shut by the sign-in gate also when the
// host's first status comes after the gate was applied.
TEST_F(MainWindow, AHostThatComesAfterTheSignInGateLeavesTheFieldsShut) {
  auto& window = openBeforeHost(false, Core::Stub);
  ASSERT_FALSE(window.parts().account.signedIn);
  EXPECT_FALSE(window.parts().sharingCard.Address.IsEnabled());
  makeEarlyHost(*coreLibrary, false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return window.parts().sharingCard.Address.Text() == u"127.0.0.1"; }));
  uitest::drain();
  // Any later status (the public address's job ends with one) as well.
  window.parts().sharingCard.refreshStatus();
  EXPECT_FALSE(window.parts().sharingCard.Address.IsEnabled());
  EXPECT_FALSE(window.parts().sharingCard.Port.IsEnabled());
  EXPECT_FALSE(window.parts().sharingCard.Folder.IsEnabled());
}

// A host that cannot be made fails the start after the window is up, as a
// window that could not be built does: the core's error is shown, the
// start ends with the window's text, and a click kept meanwhile is dropped.
TEST_F(MainWindow, AHostThatCannotBeMadeFailsTheStartAfterTheWindowIsUp) {
  ::setenv("STUB_HOST_FAILS", "TLS anahtarı üretilemedi.", 1);
  struct Unset {
    ~Unset() { ::unsetenv("STUB_HOST_FAILS"); }
  } unset;
  auto& window = openBeforeHost(true, Core::Stub);
  std::optional<std::string> failure;
  window.startFailed = [&failure](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (std::exception const& e) {
      failure = e.what();
    }
  };
  uitest::click(window.window, window.parts().sharingCard.Share);
  uitest::drain();

  makeEarlyHost(*coreLibrary, false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return failure.has_value(); }));
  EXPECT_EQ(*failure, "C++ paylaşım çekirdeği başlatılamadı.");
  EXPECT_TRUE(window.closing.load());
  EXPECT_EQ(window.hostHandle.load(), nullptr);
  // The core's own error reached the card before the start failed.
  EXPECT_EQ(window.parts().sharingCard.State.Text(), u"TLS anahtarı üretilemedi.");
  uitest::drain();
  EXPECT_FALSE(window.parts().sharingCard.toggleBusy);
  EXPECT_EQ(stubLog().find("host_command"), std::string::npos) << stubLog();
}

}  // namespace
