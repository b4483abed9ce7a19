#pragma once
// The browser as a child process: Debian's chromium started directly (not
// its wrapper script) in a process group of its own, killed by the kernel
// when the starting thread dies, speaking DevTools on descriptors 3 and 4,
// with a profile folder of its own that is removed once the group is gone
// (the meeting browser's device id salts are kept beside it).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace browser {

// The browser program's path: $HALVIO_BROWSER when set (tests point it at
// a missing file), else Debian's chromium binary.
std::filesystem::path browserProgram();

// Thrown with the user's text when the browser cannot be started.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct LaunchOptions {
  std::filesystem::path program = browserProgram();
  // The per-user product folder; profiles are made inside it.
  std::filesystem::path productFolder;
  // Tests: headless, fake camera and microphone (this y4m file when given).
  bool headless = false;
  std::string fakeVideoFile;
  std::vector<std::string> extraArguments;
  // A window of its own showing this address (the web login page) in
  // place of the hidden meeting page; with trustedServerKey (the base64
  // SHA-256 of a server's public key) the one server with that key is
  // trusted even though its CA is not a public one.
  std::string appUrl;
  std::string trustedServerKey;
  // How long the browser may take to give its first DevTools answer; the
  // page's set-up afterwards has a minute of its own. A cold start on a busy
  // machine (profile creation, GPU process, fonts) can take tens of seconds,
  // so the limit is generous: it only has to catch a browser that hangs.
  std::chrono::milliseconds answerLimit = std::chrono::minutes(1);
};

// Whether a process of the group still runs. A member that has died but
// is not reaped yet (its new parent reaps it when it gets to it) no longer
// runs and writes nothing.
bool processGroupRunning(pid_t group);

// Removes "MeetingBrowser-<pid>-*" folders in productFolder whose process
// no longer exists (left by a program that was killed). Errors are skipped.
void removeStaleProfiles(std::filesystem::path const& productFolder);

// The argument vector given to the browser (without the program itself).
std::vector<std::string> browserArguments(LaunchOptions const& options, std::filesystem::path const& profile);

class BrowserProcess {
 public:
  // Makes the profile and starts the browser. Throws StartError with
  // "Toplantı çalışma zamanı hazırlanamadı." (profile) or
  // "Toplantı çalışma zamanı yüklenemedi." (no browser to run).
  explicit BrowserProcess(LaunchOptions const& options);
  // stop().
  ~BrowserProcess();
  BrowserProcess(BrowserProcess const&) = delete;
  BrowserProcess& operator=(BrowserProcess const&) = delete;

  // Our ends of the DevTools pipes, handed over once (-1 afterwards).
  int takeWriteFd();
  int takeReadFd();
  pid_t pid() const { return child; }
  std::filesystem::path const& profile() const { return profileFolder; }

  // Kills the whole group, waits until no process of it is left, then
  // removes the profile. Idempotent.
  void stop();

 private:
  pid_t child = -1;
  int writeFd = -1;
  int readFd = -1;
  std::filesystem::path profileFolder;
  // Where the profile's device id salts are kept after the run (the
  // meeting browser's product folder); empty: nowhere.
  std::filesystem::path saltsFolder;
};

}  // namespace browser
