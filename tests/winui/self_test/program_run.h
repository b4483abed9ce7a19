#pragma once
// The program as a subprocess for the self-test's tests: a copy of its
// folder, its own HOME and temporary folder, the suite's one Xvfb and the
// tests' halvio-cloud.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace selftest {

// Regular files below a folder, each with its size and a digest of its bytes:
// the program folder holds the 100 MB executable, and a failure must print
// which file changed, not the bytes of every file.
std::map<std::string, std::string> filesBelow(std::filesystem::path const& folder);

class ProgramFolder {
 public:
  // `programFolderName` names the folder the program lies in.
  explicit ProgramFolder(std::string const& programFolderName = "program");
  ~ProgramFolder();
  ProgramFolder(ProgramFolder const&) = delete;
  ProgramFolder& operator=(ProgramFolder const&) = delete;

  std::vector<std::string> environment() const;
  // Replaces the first `from` in the program's copy of the markup file `name`
  // with `to`; false when `from` is not there.
  bool editMarkup(std::string const& name, std::string const& from, std::string const& to) const;
  // One X server for the suite, on a number it chose itself.
  static std::string const& display();

  std::filesystem::path const folder = hv::test::makeTempFolder("halvio-self-test");
  std::filesystem::path const program;
  std::filesystem::path const out = folder / "out";
  std::filesystem::path const home = folder / "home";
  std::filesystem::path const temporary = folder / "tmp";
  std::filesystem::path const runtime = folder / "run";
  std::filesystem::path const cache = folder / "cache";
};

struct ProgramRun {
  int pid = -1;
  int exitCode = -1;
  std::string stderrText;
  // When the report appeared and when the program had ended.
  std::chrono::steady_clock::time_point reportSeen{};
  std::chrono::steady_clock::time_point ended{};
};

// Runs the program to its end (killed after a generous limit, which only a
// hung run reaches), watching for `watch` to appear.
ProgramRun runProgram(ProgramFolder const& where, std::vector<std::string> arguments, std::vector<std::string> env,
                      std::filesystem::path const& watch = {});

}  // namespace selftest
