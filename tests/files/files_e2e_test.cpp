// The file centre end to end: this process is the viewing program on an
// Xvfb of its own with the real core library; the sharing host (full file
// access) runs in a second process, over 127.0.0.1. Both see this machine's
// files, so the test reads what arrived where.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>

#include "common.h"
#include "files/files.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/clipboard_files.h"
#include "ui/detail/element.h"
#include "ui_test_support.h"
#include "viewer/viewer.h"
#include "viewer/viewer_connect.h"

namespace {

using hv::test::ChildProcess;
using nativeui::Files;
using namespace std::chrono_literals;

// The function-local static starts one 1280x800 Xvfb, 24 bits deep, on first call and keeps it for
// the life of the process.
hv::test::XvfbServer& display() {
  static hv::test::XvfbServer server(1280, 800, 24);
  return server;
}
// A namespace-scope initializer runs before main, so DISPLAY, the xcb platform and a throwaway
// HOME are in place before any Qt object or test exists.
[[maybe_unused]] bool const displaySet = [] {
  setenv("DISPLAY", display().display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  auto home = hv::test::makeTempFolder("halvio-files-e2e-home");
  setenv("HOME", home.c_str(), 1);
  hv::test::isolateUserFolders();
  return true;
}();

// Writes the given count of 'h' bytes in 1 MiB blocks, for example 64 full blocks for 64<<20. A
// count that is not a multiple ends with one shorter block.
void writeFile(std::filesystem::path const& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string const block(1 << 20, 'h');
  for (size_t left = bytes; left > 0;) {
    size_t const n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A missing or unreadable file counts as size 0, so polling loops can call this before the file
// appears.
uintmax_t sizeOf(std::filesystem::path const& path) {
  std::error_code failed;
  uintmax_t const size = std::filesystem::file_size(path, failed);
  return failed ? 0 : size;
}

class FilesEndToEnd : public ::testing::Test {
 protected:
  // The core library is loaded once and kept for all later tests, since the pointer is only
  // created when empty.
  static void SetUpTestSuite() {
    if (!coreLibrary) coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("Halvio.Core.so"));
  }
  // The order matters. The main window must be visible before the host starts, and connecting
  // needs the code read from the host's READY line.
  void SetUp() override {
    work = hv::test::makeTempFolder("halvio-files-e2e");
    remote = work / "uzak";
    local = work / "yerel";
    std::filesystem::create_directories(remote);
    std::filesystem::create_directories(local);
    main = std::make_unique<nativeui::Main>(true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return main->window.Visible(); }));
    // View, control, files and full file access. The host makes its
    // staging folders in a temporary folder of the test's own.
    hostTemp = work / "host-tmp";
    std::filesystem::create_directories(hostTemp);
    {
      // ScopedEnv holds TMPDIR only while the host is spawned, so the child inherits hostTemp and
      // this process goes back to its own value.
      uitest::ScopedEnv tmp("TMPDIR", hostTemp.c_str());
      host = std::make_unique<ChildProcess>("halvio-test-host",
                                            std::vector<std::string>{"15", "800", "600", "--share", remote.string()});
    }
    code = host->expect("READY ");
    connect();
  }
  // Jobs are drained and joined twice, so work queued by the first round is also run and joined
  // before Main is destroyed. Only then is the host told to quit, awaited, and the folder removed.
  void TearDown() override {
    main->window.Close();
    uitest::drain();
    joinJobs();
    uitest::drain();
    joinJobs();
    main.reset();
    host->writeLine("quit");
    host->expect("BYE");
    host->wait();
    std::filesystem::remove_all(work);
  }

  void connect() {
    session = viewertest::connectThroughCore(*main, code);
    ASSERT_TRUE(session->connection);
    ASSERT_TRUE(session->fullFileAccess);
  }
  // The file centre, showing the remote folder.
  Files* openFiles() {
    if (!session->fileCentre) session->fileCentre.reset(nativeui::makeFiles(session).release());
    Files* files = session->fileCentre.get();
    files->open();
    EXPECT_TRUE(uitest::pumpUntil([&] { return files->window.Visible() && !files->busy; }, 30s));
    files->pathBox.Text(nativeui::fromUtf8(remote.string()));
    files->refresh();
    idle(files);
    return files;
  }
  static void idle(Files* files, std::chrono::milliseconds limit = 60s) {
    EXPECT_TRUE(uitest::pumpUntil([&] { return !files->busy; }, limit));
    uitest::drain();
  }
  // At most three rounds. Each round sends Escape to every ContentDialog element in the file
  // centre's window, then waits up to 2 s for all dialogs to go.
  static void closeDialogs(Files* files) {
    for (int i = 0; i < 3 && ui::ContentDialog::IsAnyOpen(); ++i) {
      for (QWidget* child : uitest::topWidget(files->window)->findChildren<QWidget*>()) {
        auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
        if (!element || !element->owner || element->owner->typeName() != "ContentDialog") continue;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(child, &escape);
      }
      uitest::pumpUntil([] { return !ui::ContentDialog::IsAnyOpen(); }, 2s);
    }
  }
  // What another program reads from the clipboard as that type.
  std::vector<std::string> clipboardAs(char const* type) {
    ChildProcess xclip("/usr/bin/xclip", {"-selection", "clipboard", "-t", type, "-o"});
    std::vector<std::string> lines;
    bool ended = false;
    // This process owns the selection: it answers while the loop runs.
    uitest::pumpUntil(
        [&] {
          while (auto line = xclip.readLine(2ms)) {
            if (!line->empty() && line->back() == '\r') line->pop_back();
            if (!line->empty()) lines.push_back(*line);
          }
          ended = ::kill(xclip.pid(), 0) != 0 || !lines.empty();
          return ended && !lines.empty();
        },
        20s);
    xclip.wait();
    return lines;
  }

  std::filesystem::path work, remote, local, hostTemp;
  std::unique_ptr<nativeui::Main> main;
  std::unique_ptr<ChildProcess> host;
  std::string code;
  nativeui::Viewer* session = nullptr;
};

// A folder named like the copy folder and a symlink to another folder are planted in TMPDIR first.
// The copy must make a new folder of its own rather than reuse or follow either one.
TEST_F(FilesEndToEnd, CopiedFilesReachTheClipboardFromAFreshPrivateFolder) {
  auto const temp = work / "temp";
  std::filesystem::create_directories(temp / "Halvio-Pano-1234");
  std::filesystem::create_directories(work / "elsewhere");
  std::filesystem::create_directory_symlink(work / "elsewhere", temp / "Halvio-Pano-5678");
  uitest::ScopedEnv tmp("TMPDIR", temp.c_str());
  std::ofstream(remote / "bir.txt") << "bir";
  std::ofstream(remote / "iki.txt") << "iki";
  Files* files = openFiles();
  ASSERT_EQ(files->fileList.Items().Size(), 2u);
  files->fileList.SelectAll();
  uitest::drain();
  uitest::click(files->window, files->buttons.at(u"Copy"));
  idle(files);
  ASSERT_EQ(files->statusText.Text(), u"İşlem tamamlandı");

  std::vector<std::filesystem::path> made;
  for (auto const& e : std::filesystem::directory_iterator(temp))
    if (e.path().filename() != "Halvio-Pano-1234" && e.path().filename() != "Halvio-Pano-5678") made.push_back(e.path());
  // Exactly one entry besides the planted pair is new. lstat does not follow links, so a symlink
  // would fail the directory check, and the mode must be exactly 0700.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].filename().string().rfind("Halvio-Pano-", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::lstat(made[0].c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(temp / "Halvio-Pano-1234"));
  EXPECT_TRUE(std::filesystem::is_empty(work / "elsewhere"));
  std::ifstream copied(made[0] / "iki.txt");
  std::string text;
  copied >> text;
  EXPECT_EQ(text, "iki");

  // Files are offered as file URIs in list order, bir.txt before iki.txt. The GNOME target must
  // start with the copy verb.
  auto const uris = clipboardAs("text/uri-list");
  EXPECT_EQ(uris, (std::vector<std::string>{"file://" + (made[0] / "bir.txt").string(),
                                            "file://" + (made[0] / "iki.txt").string()}));
  auto const gnome = clipboardAs("x-special/gnome-copied-files");
  ASSERT_FALSE(gnome.empty());
  EXPECT_EQ(gnome[0], "copy");

  // A newer copy takes the clipboard; the older folder stays whole, as a
  // paste of its files may still be reading them.
  files->fileList.SelectedIndex(0);
  uitest::drain();
  uitest::click(files->window, files->buttons.at(u"Copy"));
  idle(files);
  EXPECT_EQ(files->statusText.Text(), u"İşlem tamamlandı");
  std::ifstream older(made[0] / "iki.txt");
  std::string olderText;
  older >> olderText;
  EXPECT_EQ(olderText, "iki");
  EXPECT_TRUE(std::filesystem::is_directory(temp / "Halvio-Pano-1234"));
  EXPECT_TRUE(std::filesystem::is_symlink(temp / "Halvio-Pano-5678"));
}

// Each file is 64 MiB, so the second is still under way when a.bin reaches its full size and
// Cancel is pressed. b.bin is not checked, while c.bin must never have been started.
TEST_F(FilesEndToEnd, CancelInTheSecondOfThreeUploadsKeepsTheFirstAndListsNothing) {
  size_t const size = size_t(64) << 20;
  for (char const* name : {"a.bin", "b.bin", "c.bin"}) writeFile(local / name, size);
  Files* files = openFiles();
  ASSERT_EQ(files->fileList.Items().Size(), 0u);
  files->upload({local / "a.bin", local / "b.bin", local / "c.bin"});
  ASSERT_TRUE(files->busy);
  // The first file is whole on the remote side: the second is under way.
  ASSERT_TRUE(uitest::pumpUntil([&] { return sizeOf(remote / "a.bin") == size; }, 120s));
  uitest::click(files->window, files->buttons.at(u"Cancel"));
  idle(files, 120s);
  EXPECT_EQ(files->statusText.Text(), u"Aktarım iptal edildi.");
  EXPECT_EQ(sizeOf(remote / "a.bin"), size);
  EXPECT_FALSE(std::filesystem::exists(remote / "c.bin"));
  // No listing followed: the rows are those of the empty folder.
  EXPECT_EQ(files->fileList.Items().Size(), 0u);
  // Dismisses the dialogs the cancel left open before TearDown closes the main window.
  closeDialogs(files);
}

TEST_F(FilesEndToEnd, ClosingTheWindowLeavesThePagesTransferAndTheNextOneWhole) {
  size_t const size = size_t(48) << 20;
  writeFile(local / "sayfa.bin", size);
  std::ofstream(local / "sonra.txt") << "sonra";
  Files* files = openFiles();
  // The session page's own transfer holds the session's slot.
  void* const handle = session->connection.get();
  (void)handle;
  // The transfer runs on its own thread and returns its error text, empty on success, so the
  // result reaches the test thread as a plain value.
  auto pageTransfer = std::async(std::launch::async, [&] {
    try {
      session->transfer(nativeui::TransferOwner::Drop,
                        {{"Kind", "upload"}, {"Local", (local / "sayfa.bin").string()}, {"Remote", (remote / "sayfa.bin").string()}});
      return std::string();
    } catch (std::exception const& e) {
      return std::string(e.what());
    }
  });
  // Waits until the file centre shows progress from the page's transfer, or until that transfer
  // has already finished, before closing the window under it.
  ASSERT_TRUE(uitest::pumpUntil([&] { return files->progressBar.Value() > 0 || pageTransfer.wait_for(0s) == std::future_status::ready; }, 60s));
  files->window.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return files->windowClosed; }));
  ASSERT_TRUE(uitest::pumpUntil([&] { return pageTransfer.wait_for(0s) == std::future_status::ready; }, 120s));
  EXPECT_EQ(pageTransfer.get(), "");
  EXPECT_EQ(sizeOf(remote / "sayfa.bin"), size);

  // openFiles reuses the closed file centre. The new upload must complete, and the refreshed list
  // then shows both sayfa.bin and sonra.txt.
  files = openFiles();
  files->upload({local / "sonra.txt"});
  idle(files);
  EXPECT_EQ(files->statusText.Text(), u"İşlem tamamlandı");
  EXPECT_EQ(sizeOf(remote / "sonra.txt"), 5u);
  EXPECT_EQ(files->fileList.Items().Size(), 2u);
}

// Ctrl+V of a 1 GB file on the session page; the file centre, open beside
// it, cancels the paste. The paste ends as cancelled, and the host keeps no
// file under the pasted name. The stop time is printed, not asserted.
TEST_F(FilesEndToEnd, AGigabytePasteCancelledFromTheFileCentreStopsAndLeavesNoFile) {
  // resize_file makes a 1 GiB sparse file, so the paste has a large source without writing it to
  // disk first.
  auto const big = local / "büyük.bin";
  std::ofstream(big, std::ios::binary).close();
  std::filesystem::resize_file(big, uintmax_t(1) << 30);  // sparse: nothing is written
  Files* files = openFiles();
  ASSERT_TRUE(ui::SetClipboardFiles({nativeui::fromUtf8(big.string())}));
  session->paste(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return files->progressBar.Value() > 0; }, 60s));
  ASSERT_TRUE(files->buttons.at(u"Cancel").IsEnabled());
  auto const pressed = std::chrono::steady_clock::now();
  uitest::click(files->window, files->buttons.at(u"Cancel"));
  std::chrono::steady_clock::time_point ended{};
  // The stop time runs from the Cancel click until the session's active job count first reads
  // zero.
  ASSERT_TRUE(uitest::pumpUntil(
      [&] {
        if (session->activeJobs.load() != 0) return false;
        ended = std::chrono::steady_clock::now();
        return true;
      },
      120s));
  std::cout << "[ stop time ] paste cancelled after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended - pressed).count() << " ms\n";
  ASSERT_TRUE(uitest::pumpUntil([] { return ui::ContentDialog::IsAnyOpen(); }, 10s));
  std::vector<std::u16string> texts;
  // Walks the visual tree under each ContentDialog of the main window and collects the text of
  // every TextBlock, so the cancel message can be found wherever it sits.
  std::function<void(ui::DependencyObject const&)> collect = [&](ui::DependencyObject const& d) {
    if (auto t = d.try_as<ui::TextBlock>()) texts.push_back(t.Text());
    for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) collect(ui::VisualTreeHelper::GetChild(d, i));
  };
  for (QWidget* child : uitest::topWidget(main->window)->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    if (element && element->owner && element->owner->typeName() == "ContentDialog")
      collect(ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()));
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Aktarım iptal edildi."), texts.end());
  std::vector<std::filesystem::path> left;
  // The host stages pasted files under its own TMPDIR, so any file found there with the pasted
  // name means a partial copy was kept.
  for (auto const& entry : std::filesystem::recursive_directory_iterator(hostTemp))
    if (entry.path().filename() == big.filename()) left.push_back(entry.path());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(files->buttons.at(u"Cancel").IsEnabled());
}

}  // namespace
