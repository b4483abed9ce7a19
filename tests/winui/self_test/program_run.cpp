/*
 * Builds a throwaway copy of the program's folder, with its own home, temporary, runtime and cache
 * folders and some saved user files, and runs the program there as a subprocess. The ProgramFolder
 * constructor creates all of this before runProgram spawns anything. environment() points the
 * child at those folders and at one X server that display() starts on its first call and that
 * every folder then shares. runProgram polls the child, notes when a watched file first appears,
 * kills the child after 120 seconds, and puts the child's stderr file in front of any trace it
 * gathered. filesBelow sums up a tree as a size and a hash for each relative path, so a test can
 * compare the tree before and after a run.
 */
#include "program_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "png_file.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/xvfb_server.h"

namespace selftest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> filesBelow(fs::path const& folder) {
  std::map<std::string, std::string> files;
  for (auto const& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) {
      std::string const bytes = readFile(entry.path());
      // std::hash values are only comparable within one process, so compare maps built in the same
      // test run. A changed file of the same size still shows up through its digest.
      files[fs::relative(entry.path(), folder).string()] =
          std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
    }
  return files;
}

// program may use folder here because folder is declared before program in the class, and members
// are initialized in declaration order.
ProgramFolder::ProgramFolder(std::string const& programFolderName) : program(folder / programFolderName) {
  fs::create_directories(program);
  for (char const* name : {"Halvio", "Halvio.Core.so", "Main.xaml", "Files.xaml"})
    fs::copy_file(hv::test::binaryPath(name), program / name);
  for (fs::path const& made : {home, temporary, runtime, cache}) fs::create_directories(made);
  // Owner-only permissions (0700) on the folder the child gets as XDG_RUNTIME_DIR.
  fs::permissions(runtime, fs::perms::owner_all);
  // Saved user files that a test run must neither read into view nor touch.
  fs::create_directories(home / ".local" / "share" / "Halvio");
  std::ofstream(home / ".local" / "share" / "Halvio" / "recent-computers.json")
      << R"([{"Id":"123456789","Name":"Saved","Owner":"me","Online":false}])";
  std::ofstream(home / ".local" / "share" / "Halvio" / "media-settings.json") << R"({"Volume":40})";
}

// Removes everything below the temporary folder, including the stderr files of every run.
ProgramFolder::~ProgramFolder() { fs::remove_all(folder); }

bool ProgramFolder::editMarkup(std::string const& name, std::string const& from, std::string const& to) const {
  std::string markup = readFile(program / name);
  auto const at = markup.find(from);
  if (at == std::string::npos) return false;
  // Only the first occurrence is replaced. The binary write keeps the file's line endings as they
  // were.
  markup.replace(at, from.size(), to);
  std::ofstream(program / name, std::ios::binary | std::ios::trunc) << markup;
  return true;
}

std::vector<std::string> ProgramFolder::environment() const {
  return {"HOME=" + home.string(),
          "XDG_RUNTIME_DIR=" + runtime.string(),
          "XDG_CACHE_HOME=" + cache.string(),
          "TMPDIR=" + temporary.string(),
          "PATH=/usr/bin:/bin",
          // The host's invitation names loopback, never the machine's address.
          "HALVIO_LOCAL_ADDRESS=127.0.0.1",
          "DISPLAY=" + display(),
          "HALVIO_CLOUD_CONFIG=" + hv::test::CloudServer::shared().configPath().string()};
}

std::string const& ProgramFolder::display() {
  // One X server for the suite, on a number it chose itself.
  static hv::test::XvfbServer server(2560, 1600);
  return server.display();
}

ProgramRun runProgram(ProgramFolder const& where, std::vector<std::string> arguments, std::vector<std::string> env,
                      fs::path const& watch) {
  // Counts runs across all folders in the process, so each stderr file gets its own name; the
  // third run writes stderr-3.txt.
  static int runs = 0;
  fs::path const errors = where.folder / ("stderr-" + std::to_string(++runs) + ".txt");
  pid_t const pid =
      hv::test::spawnProgram((where.program / "Halvio").string(), std::move(arguments), std::move(env), "/dev/null",
                             errors.string());
  ProgramRun run;
  run.pid = pid;
  int status = 0;
  auto const limit = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    // With WNOHANG, waitpid returns 0 while the child still runs and returns pid only once the
    // child is reaped.
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > limit) {
      // What the hung run got to, for the failure message.
      run.stderrText += "startup trace at the kill:\n" + readFile(where.program / "cpp-startup.txt");
      // Stacks are dumped before the SIGKILL, while the process can still be attached to. The file
      // goes next to the temporary folder, so it outlives the folder's removal.
      if (getenv("SELF_TEST_STACKS"))
        std::system(("gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' >" +
                     (where.folder.parent_path() / ("stacks-" + std::to_string(pid) + ".txt")).string() + " 2>&1")
                        .c_str());
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    // A default time_point means the watched file has not been seen yet, so only its first
    // appearance is recorded. With 20 ms polling, that time can be up to about 20 ms late.
    if (!watch.empty() && run.reportSeen == std::chrono::steady_clock::time_point{} && fs::exists(watch))
      run.reportSeen = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20ms);
  }
  run.ended = std::chrono::steady_clock::now();
  // A normal exit(3) gives 3. A death by SIGKILL (signal 9) gives 1009, which keeps signal deaths
  // apart from exit codes 0 to 255.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  // The child's own stderr comes first, and the trace gathered at the kill follows it.
  run.stderrText = readFile(errors) + run.stderrText;
  return run;
}

}  // namespace selftest
