// The session page: monitor list, file access note, toolbar rows, display
// settings and their file, and the quality commands.
#include <fstream>

#include "shell/settings_files.h"
#include "support/temp_folder.h"
#include "viewer_fixture.h"

namespace viewertest {
namespace {

using nativeui::Viewer;

// Reads each item of the combo box as text, in list order, so a whole list can be compared at
// once.
std::vector<std::u16string> itemsOf(ui::ComboBox const& box) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < box.Items().Size(); ++i) out.push_back(ui::unbox_value<ui::hstring>(box.Items().GetAt(i)));
  return out;
}

TEST_F(ViewerTest, TheMonitorListFollowsTheWelcome) {
  struct Case {
    char const* welcome;
    std::vector<std::u16string> items;
    int32_t selected;
    bool enabled;
  };
  // First case: no monitor list, so only the all-screens entry shows and the box is disabled.
  // Second case: the primary monitor's label gets the extra "Ana" part, and welcome Monitor "B"
  // selects index 2. Third case: the unknown "Z" falls back to index 0, and a monitor without a
  // size shows 0 × 0.
  Case const cases[] = {
      {R"({"Kind":"welcome","Flag":true})", {u"Tüm ekranlar"}, 0, false},
      {R"({"Kind":"welcome","Monitor":"B","Monitors":[{"Id":"A","Number":1,"Width":2560,"Height":1440,"Primary":true},{"Id":"B","Number":2,"Width":1920,"Height":1080}]})",
       {u"Tüm ekranlar", u"Ekran 1 · Ana · 2560 × 1440", u"Ekran 2 · 1920 × 1080"}, 2, true},
      {R"({"Kind":"welcome","Monitor":"Z","Monitors":[{"Id":"A"}]})", {u"Tüm ekranlar", u"Ekran 1 · 0 × 0"}, 0, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.welcome);
    // Each case connects a new session, and the assertions read that session's own box.
    Viewer* session = connect(c.welcome);
    EXPECT_EQ(itemsOf(session->monitorBox), c.items);
    EXPECT_EQ(session->monitorBox.SelectedIndex(), c.selected);
    EXPECT_EQ(session->monitorBox.IsEnabled(), c.enabled);
  }
}

TEST_F(ViewerTest, FileRightsEnableTheFilesButtonOrShowTheNote) {
  for (int number : {0, 1, 2}) {
    SCOPED_TRACE(number);
    // Number in the welcome sets the file rights: 0 none, 1 files, 2 full access. Only 2 also
    // allows dropping files on the picture.
    std::string const welcome = R"({"Kind":"welcome","Flag":true,"Number":)" + std::to_string(number) + "}";
    Viewer* session = connect(welcome.c_str());
    EXPECT_EQ(findButton(session->pageRoot, u"⇄  Dosyalar").IsEnabled(), number > 0);
    EXPECT_EQ(session->filesAllowed, number > 0);
    EXPECT_EQ(session->fullFileAccess, number == 2);
    EXPECT_EQ(session->image.AllowDrop(), number == 2);
    bool note = false;
    // Walks the whole visual tree below the page and sets note if any text block shows the
    // no-file-access note.
    std::function<void(ui::DependencyObject const&)> walk = [&](ui::DependencyObject const& d) {
      if (auto t = d.try_as<ui::TextBlock>(); t && t.Text() == u"Cihaz sahibi dosya erişimine izin vermedi.") note = true;
      for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) walk(ui::VisualTreeHelper::GetChild(d, i));
    };
    walk(session->pageRoot);
    // The note shows only when file access is 0.
    EXPECT_EQ(note, number == 0);
  }
}

TEST_F(ViewerTest, TheToolbarTakesTwoRowsBelow900) {
  Viewer* session = connect();
  ui::Button const full = findButton(session->pageRoot, u"Tam ekran");
  auto widthTo = [&](double width) {
    // The window is made 1000 wider than the page, so only the page's own Width decides the
    // layout.
    main->window.AppWindow().Resize({int32_t(width + 1000), 992});
    session->pageRoot.Width(width);
    uitest::pumpUntil([&] { return session->pageRoot.ActualWidth() == width; });
    uitest::drain();
  };
  widthTo(1000);
  EXPECT_EQ(ui::Grid::GetRow(full), 0);
  EXPECT_EQ(ui::Grid::GetColumn(full), 2);
  // At 899 the full-screen button moves to the second row, column 0, and the settings button
  // follows it in column 1.
  widthTo(899);
  EXPECT_EQ(ui::Grid::GetRow(full), 1);
  EXPECT_EQ(ui::Grid::GetColumn(full), 0);
  EXPECT_EQ(ui::Grid::GetColumn(findButton(session->pageRoot, u"Ayarlar")), 1);
  // 900 is already wide enough for a single row, so the switch happens below 900, not at it.
  widthTo(900);
  EXPECT_EQ(ui::Grid::GetRow(full), 0);
  EXPECT_EQ(ui::Grid::GetColumn(full), 2);
}

TEST_F(ViewerTest, FullScreenTogglesThePresenter) {
  Viewer* session = connect();
  ui::Button const full = findButton(session->pageRoot, u"Tam ekran");
  // The first click makes the presenter full screen, and the second click leaves full screen.
  uitest::click(main->window, full);
  EXPECT_EQ(main->window.AppWindow().PresenterKind(), ui::AppWindowPresenterKind::FullScreen);
  uitest::click(main->window, full);
  EXPECT_NE(main->window.AppWindow().PresenterKind(), ui::AppWindowPresenterKind::FullScreen);
}

TEST(DisplaySettings, TheFileIsReadKeyByKeyIntoItsRanges) {
  auto const folder = hv::test::makeTempFolder("halvio-display-settings");
  struct Case {
    char const* text;
    nlohmann::json expected;
  };
  // Each key is read on its own and kept in range. Profile 7 is pinned to 3, Quality 0 to 1, Zoom
  // -3 to 0, and IntervalMs 5000 to 1000. A non-numeric Quality falls back to 95, while true reads
  // as 1. Profile 2.9 is cut to 2. IntervalMs 5 is kept, 0.5 becomes 1, and a non-object or
  // unparsable file gives the defaults 1, 95, 0, 33.
  Case const cases[] = {
      {R"({"Profile":7,"Quality":0,"Zoom":-3,"IntervalMs":5000})",
       {{"Profile", 3}, {"Quality", 1}, {"Zoom", 0}, {"IntervalMs", 1000}}},
      {R"({"Profile":0,"Quality":"hoch","Zoom":1,"IntervalMs":5})",
       {{"Profile", 0}, {"Quality", 95}, {"Zoom", 0}, {"IntervalMs", 33}}},
      {R"({"Profile":2.9,"Quality":true,"Zoom":5,"IntervalMs":0.5})",
       {{"Profile", 2}, {"Quality", 1}, {"Zoom", 1}, {"IntervalMs", 1}}},
      {R"([1,2])", {{"Profile", 1}, {"Quality", 95}, {"Zoom", 0}, {"IntervalMs", 33}}},
      {"not json", {{"Profile", 1}, {"Quality", 95}, {"Zoom", 0}, {"IntervalMs", 33}}},
  };
  for (auto const& c : cases) {
    // The same file name is overwritten for every case.
    std::ofstream(folder / "display-settings.json", std::ios::trunc) << c.text;
    EXPECT_EQ(nativeui::loadDisplaySettings(folder / "display-settings.json"), c.expected) << c.text;
  }
  // A missing file and an empty path both give the defaults.
  EXPECT_EQ(nativeui::loadDisplaySettings(folder / "missing.json")["IntervalMs"], 33);
  EXPECT_EQ(nativeui::loadDisplaySettings({})["Quality"], 95);
  std::filesystem::remove_all(folder);
}

class QualityTest : public ViewerTest {
 protected:
  // Keeps the quality requests logged from index from onward, in their order.
  std::vector<nlohmann::json> qualities(int from) {
    std::vector<nlohmann::json> out;
    for (auto const& s : sent("request", from))
      if (s.request.value("Kind", "") == "quality") out.push_back(s.request);
    return out;
  }
};

TEST_F(QualityTest, OpeningSendsTheLoadedQualityAndProfilesSetTheirSlider) {
  int const from = fake->logSize();
  Viewer* session = connect();
  // The log index is taken before connecting, because the session sends the loaded quality as it
  // opens: JPEG at 95, X 0 and a 33 ms interval.
  ASSERT_TRUE(waitForLog([&](auto const&) { return qualities(from).size() == 1; }));
  EXPECT_EQ(qualities(from)[0],
            (nlohmann::json{{"Kind", "quality"}, {"Text", "jpeg"}, {"Number", 95}, {"X", 0}, {"IntervalMs", 33}}));
  struct Case {
    int profile;
    int quality;
    char const* text;
    int x;
    char16_t const* label;
  };
  // Profile 0 gives lossless PNG at 100, profile 2 JPEG at 85 with X 1600, and profile 3 JPEG at
  // 70 with X 1000.
  for (Case c : {Case{0, 100, "png", 0, u"Kalite · %100 · Kayıpsız"}, Case{2, 85, "jpeg", 1600, u"Kalite · %85 · JPEG"},
                 Case{3, 70, "jpeg", 1000, u"Kalite · %70 · JPEG"}}) {
    SCOPED_TRACE(c.profile);
    // Waits for the previous case's slider timer to stop, so its late command isn't counted as
    // this case's second one.
    uitest::pumpUntil([&] { return !session->qualityTimer.IsRunning(); }, std::chrono::seconds(2));
    int const before = fake->logSize();
    session->profileBox.SelectedIndex(c.profile);
    // At once, and again when the slider's timer fires.
    ASSERT_TRUE(waitForLog([&](auto const&) { return qualities(before).size() == 2; }));
    for (auto const& q : qualities(before)) {
      EXPECT_EQ(q["Text"], c.text);
      EXPECT_EQ(q["Number"], c.quality);
      EXPECT_EQ(q["X"], c.x);
    }
    EXPECT_EQ(session->qualityLabel.Text(), c.label);
  }
  // Profile 0 at 99 is JPEG at full width.
  int const zero = fake->logSize();
  session->profileBox.SelectedIndex(0);
  ASSERT_TRUE(waitForLog([&](auto const&) { return qualities(zero).size() == 2; }));
  int const before = fake->logSize();
  // After profile 0 chose PNG at 100, a slider value of 99 switches to JPEG and keeps X at 0.
  session->qualitySlider.Value(99);
  ASSERT_TRUE(waitForLog([&](auto const&) { return !qualities(before).empty(); }));
  EXPECT_EQ(qualities(before)[0]["Text"], "jpeg");
  EXPECT_EQ(qualities(before)[0]["X"], 0);
}

TEST_F(QualityTest, ASliderDragSendsOneCommandWithTheFinalValue) {
  Viewer* session = connect();
  uitest::drain();
  int const from = fake->logSize();
  // Ten quick slider values. The label follows each one at once, but no command is sent until the
  // timer fires.
  for (int v = 50; v < 60; ++v) session->qualitySlider.Value(v);
  EXPECT_EQ(session->qualityLabel.Text(), u"Kalite · %59 · JPEG");
  EXPECT_TRUE(qualities(from).empty());
  ASSERT_TRUE(waitForLog([&](auto const&) { return !qualities(from).empty(); }));
  // Waits until the timer has stopped and its work is drained, so any second command would already
  // be in the log.
  uitest::pumpUntil([&] { return !session->qualityTimer.IsRunning(); });
  uitest::drain();
  auto const sentNow = qualities(from);
  ASSERT_EQ(sentNow.size(), 1u);
  // One command for the whole drag, carrying the last value, 59.
  EXPECT_EQ(sentNow[0]["Number"], 59);
}

TEST_F(QualityTest, TheIntervalBoxStoresWholeMillisecondsInRange) {
  Viewer* session = connect();
  // Typed values are cut to whole milliseconds and pinned to at least 1: 0.5 gives 1, 1000.9 gives
  // 1000 and 250.7 gives 250. Each change sends a quality command with the stored value.
  for (auto [typed, stored] : {std::pair{0.5, 1}, {1000.9, 1000}, {250.7, 250}}) {
    int const from = fake->logSize();
    session->intervalBox.Value(typed);
    EXPECT_EQ(session->intervalMs, stored) << typed;
    ASSERT_TRUE(waitForLog([&](auto const&) { return !qualities(from).empty(); }));
    EXPECT_EQ(qualities(from).back()["IntervalMs"], stored);
  }
  int const from = fake->logSize();
  // A NaN (an empty box) is ignored. The last stored 250 stays and no command goes out.
  session->intervalBox.Value(std::numeric_limits<double>::quiet_NaN());
  uitest::drain();
  EXPECT_EQ(session->intervalMs, 250);
  EXPECT_TRUE(qualities(from).empty());
}

TEST_F(QualityTest, TheSettingsDialogOpensOnceAndShowsThePanel) {
  Viewer* session = connect();
  ui::Button const settings = findButton(session->pageRoot, u"Ayarlar");
  uitest::click(main->window, settings);
  ASSERT_TRUE(uitest::pumpUntil([] { return ui::ContentDialog::IsAnyOpen(); }));
  auto const texts = dialogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Görüntü ayarları"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Ekran yakalama aralığı (ms)"), texts.end());
  // The open dialog is kept to check that asking again does not make a new one.
  auto const dialog = session->settingsDialog;
  // Called while the dialog is open, this leaves it as it is.
  session->showDisplaySettings();
  EXPECT_EQ(session->settingsDialog, dialog);
  closeDialog();
  // Closing clears the dialog's content, and the test waits for that before showing the panel
  // again.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !session->settingsDialog.Content(); }));
  // The panel can be shown again.
  session->showDisplaySettings();
  ASSERT_TRUE(uitest::pumpUntil([] { return ui::ContentDialog::IsAnyOpen(); }));
  // After the close, showing the panel again builds a new dialog.
  EXPECT_NE(session->settingsDialog, dialog);
  closeDialog();
}

}  // namespace
}  // namespace viewertest
