// The application object traces its creation and keeps a failing UI handler
// from ending the program. It writes beside the executable, so the test runs
// a copy of itself from a folder of its own.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "shell/app.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(fs::path const& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs only inside the copy started by the test below.
TEST(AppTest, CopyBody) {
  if (!std::getenv("SHELL_APP_COPY")) GTEST_SKIP() << "runs inside AppTest.UnhandledErrorIsReportedAndTheWindowStays";
  int argc = 1;
  char name[] = "app_test";
  char* argv[] = {name, nullptr};
  ui::Application application(argc, argv);
  nativeui::App app;
  ui::Window window;
  window.Activate();
  auto queue = application.DispatcherQueue();
  bool stillOpen = false;
  queue.TryEnqueue([] { throw std::runtime_error("Bir düğme çalışmadı."); });
  queue.TryEnqueue([&] {
    stillOpen = window.Visible();
    window.Close();
  });
  application.Run();
  EXPECT_TRUE(stillOpen);
}

TEST(AppTest, UnhandledErrorIsReportedAndTheWindowStays) {
  fs::path const folder = hv::test::makeTempFolder("halvio-app-test");
  fs::copy_file("/proc/self/exe", folder / "app_test");
  fs::permissions(folder / "app_test", fs::perms::owner_all);
  fs::create_directories(folder / "run");
  fs::permissions(folder / "run", fs::perms::owner_all);
  pid_t const pid = hv::test::spawnProgram(
      (folder / "app_test").string(), {"--gtest_filter=AppTest.CopyBody"},
      {"SHELL_APP_COPY=1", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (folder / "run").string(),
       "HOME=" + folder.string()},
      (folder / "out.txt").string(), (folder / "err.txt").string());
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(folder / "out.txt");
  EXPECT_EQ(readAll(folder / "cpp-startup.txt"), "Application created\r\nUnhandled handler registered\r\n");
  EXPECT_EQ(readAll(folder / "cpp-error.txt"), "Bir düğme çalışmadı.");
  fs::remove_all(folder);
}

}  // namespace
