// The session page end to end: this process is the viewing program on an
// Xvfb of its own with the real core library; the sharing host runs on a
// synthetic desktop in a second process, over 127.0.0.1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <QTest>
#include <fstream>

#include "common.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/synthetic_desktop.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui_test_support.h"
#include "viewer/viewer.h"
#include "viewer/viewer_connect.h"

namespace {

using hv::test::ChildProcess;
using namespace std::chrono_literals;

// The display exists before the test environment starts the application.
hv::test::XvfbServer& display() {
  static hv::test::XvfbServer server(1920, 1080, 24);
  return server;
}
[[maybe_unused]] bool const displaySet = [] {
  setenv("DISPLAY", display().display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto home = hv::test::makeTempFolder("halvio-viewer-e2e-home");
  setenv("HOME", home.c_str(), 1);
  hv::test::isolateUserFolders();
  return true;
}();

int countEntries(char const* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Pages the allocator keeps free are given back first, so that the figure is
// what the process holds, not what its arenas happen to cache.
long residentKiB() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

class ViewerEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!coreLibrary) coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("Halvio.Core.so"));
  }
  void SetUp() override {
    main = std::make_unique<nativeui::Main>(true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return main->window.Visible(); }));
    // View, control and full file access.
    host = std::make_unique<ChildProcess>("halvio-test-host", std::vector<std::string>{"15", "800", "600"});
    code = host->expect("READY ");
  }
  void TearDown() override {
    main->window.Close();
    uitest::drain();
    joinJobs();
    // The jobs' last steps run before the window and its sessions go, as
    // they do before the program's event loop ends.
    uitest::drain();
    joinJobs();
    main.reset();
    host->writeLine("quit");
    host->expect("BYE");
    host->wait();
  }

  // The connect step: hv_connect on a job, then the page on the UI thread.
  nativeui::Viewer* connect() { return viewertest::connectThroughCore(*main, code); }

  bool showsDesktop(nativeui::Viewer* session, hv::test::SyntheticDesktop const& desktop) {
    if (!session->bitmap || session->frameWidth != 800) return false;
    auto const buffer = session->bitmap.PixelBuffer();
    for (int y : {0, 299, 599})
      for (int x : {0, 401, 799}) {
        uint8_t const* p = buffer.data() + (size_t(y) * 800 + x) * 4;
        uint32_t const want = desktop.pixel(x, y);
        if (p[0] != (want & 0xFF) || p[1] != ((want >> 8) & 0xFF) || p[2] != ((want >> 16) & 0xFF)) return false;
      }
    return true;
  }

  std::unique_ptr<nativeui::Main> main;
  std::unique_ptr<ChildProcess> host;
  std::string code;
};

TEST_F(ViewerEndToEnd, TheHostsColoursAreShownAndAClickLands) {
  nativeui::Viewer* session = connect();
  ASSERT_TRUE(session->connection);
  // Lossless, so the colours can be compared exactly.
  session->profileBox.SelectedIndex(0);
  hv::test::SyntheticDesktop const desktop(800, 600);
  ASSERT_TRUE(uitest::pumpUntil([&] { return showsDesktop(session, desktop); }, 30s));
  EXPECT_EQ(session->statusText.Text(), u"Kontrol açık · 800 × 600");
  // On screen: the image's own pixels, 1:1.
  uitest::drain();
  QImage const shown = uitest::widgetOf(session->image)->grab().toImage();
  ASSERT_EQ(shown.width(), 800);
  uint32_t const want = desktop.pixel(401, 299);
  QRgb const got = shown.pixel(401, 299);
  EXPECT_EQ(qRed(got), int((want >> 16) & 0xFF));
  EXPECT_EQ(qGreen(got), int((want >> 8) & 0xFF));
  EXPECT_EQ(qBlue(got), int(want & 0xFF));

  host->writeLine("input");
  host->expect("INPUT ");
  QTest::mouseClick(uitest::widgetOf(session->image), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  nlohmann::json clicks;
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        host->writeLine("input");
        for (auto const& e : nlohmann::json::parse(host->expect("INPUT ")))
          if (e.value("Type", "") == "mouse" && (e.value("Flags", 0) & 0x6)) clicks.push_back(e);
        return clicks.size() >= 2;
      },
      30s));
  // Left down, then left up, at the centre of the remote screen.
  EXPECT_TRUE(clicks[0].value("Flags", 0) & 0x2);
  EXPECT_TRUE(clicks[1].value("Flags", 0) & 0x4);
  EXPECT_NEAR(clicks[0].value("Dx", 0), 32767, 128);
  EXPECT_NEAR(clicks[0].value("Dy", 0), 32767, 128);
}

TEST_F(ViewerEndToEnd, FilesDraggedFromAnotherProgramAreTakenByThePicture) {
  nativeui::Viewer* session = connect();
  ASSERT_TRUE(session->connection);
  ASSERT_TRUE(session->fullFileAccess);
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->frameWidth == 800; }, 30s));
  uitest::drain();
  auto const folder = hv::test::makeTempFolder("halvio-viewer-drag");
  std::ofstream(folder / "bırak.txt") << "x";
  QPoint const at = uitest::widgetOf(session->image)->mapToGlobal(QPoint(400, 300));

  ChildProcess source("halvio-ui-drop-source", {display().display(), std::to_string(at.x()), std::to_string(at.y()),
                                            (folder / "bırak.txt").string()});
  std::optional<std::string> result;
  ASSERT_TRUE(uitest::pumpUntil([&] { return (result = source.readLine(5ms)).has_value(); }, 30s));
  EXPECT_EQ(*result, "drop copied");
  source.wait();
  // The page took the files and started their transfer to the host.
  EXPECT_TRUE(uitest::pumpUntil(
      [&] { return session->statusText.Text() == u"Dosyalar uzak konuma gönderiliyor…" || ui::ContentDialog::IsAnyOpen(); },
      30s));
  std::filesystem::remove_all(folder);
}

TEST_F(ViewerEndToEnd, FiftySessionsLeaveThreadsDescriptorsAndMemoryFlat) {
  int threadsAfterWarmUp = 0, descriptorsAfterWarmUp = 0;
  long residentAfterWarmUp = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle > 0) {
      host->writeLine("code");
      code = host->expect("CODE ");
    }
    nativeui::Viewer* session = connect();
    ASSERT_TRUE(session->connection);
    ASSERT_TRUE(uitest::pumpUntil([&] { return session->frameWidth == 800; }, 30s));
    // "Oturumu kapat"
    session->endSession();
    if (session->pageRoot) session->pageRoot.Visibility(ui::Visibility::Collapsed);
    void* const handle = session->connection.get();
    session->startJob([handle] { callCore(*coreLibrary, handle, {{"Kind", "disconnect"}}, false, false); }, nullptr);
    ASSERT_TRUE(uitest::pumpUntil([&] { return session->retired; }, 30s));
    joinJobs();
    uitest::drain();
    // The first thirty sessions also fill Qt's caches and the allocator's
    // arenas (7-15 MB after ten, more on a busy machine); after them a
    // session adds about a hundred KiB.
    if (cycle == 29) {
      threadsAfterWarmUp = countEntries("/proc/self/task");
      descriptorsAfterWarmUp = countEntries("/proc/self/fd");
      residentAfterWarmUp = residentKiB();
    }
  }
  // Qt's own pooled threads come and go; a session's would add twenty.
  EXPECT_LE(countEntries("/proc/self/task"), threadsAfterWarmUp + 2);
  EXPECT_LE(countEntries("/proc/self/fd"), descriptorsAfterWarmUp + 2);
  // Twenty more sessions of an 800 x 600 picture (two copies of 1.9 MB each
  // when kept) may not add more than a few allocator pages.
  EXPECT_LT(residentKiB() - residentAfterWarmUp, 16 * 1024);
  EXPECT_EQ(main->parts().connection.viewers.size(), 50u);
}

}  // namespace
