#include "browser/browser_process.h"
#include "browser/device_id_salts.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace browser {
namespace {

constexpr char const* kProfilePrefix = "MeetingBrowser-";

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The pid in "MeetingBrowser-<pid>-XXXXXX", or 0.
pid_t profileOwner(std::string const& name) {
  std::string_view rest(name);
  if (rest.substr(0, std::strlen(kProfilePrefix)) != kProfilePrefix) return 0;
  rest.remove_prefix(std::strlen(kProfilePrefix));
  pid_t pid = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-') return 0;
  return pid;
}

}  // namespace

bool processGroupRunning(pid_t group) {
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::string const name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    buffer[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold anything, so the
    // fields are counted from its last closing bracket.
    char const* close = std::strrchr(buffer, ')');
    char state = 0;
    int parent = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

std::filesystem::path browserProgram() {
  if (char const* path = std::getenv("HALVIO_BROWSER"); path && *path) return path;
  return "/usr/lib/chromium/chromium";
}

void removeStaleProfiles(std::filesystem::path const& productFolder) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(productFolder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    pid_t owner = profileOwner(it->path().filename().string());
    if (owner <= 0 || owner == ::getpid() || !processGone(owner)) continue;
    // A program killed in its first meeting kept no device ids yet: its
    // browser's are the ones its saved choices name.
    keepDeviceIdSalts(productFolder, it->path(), KeepSalts::unlessKept);
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

namespace {

// The login page in a small window of its own: no start-up calls of the
// browser's own services, nothing of the page outlives the profile (the
// host resolver flag of the hidden page would put a warning bar on this
// window).
std::vector<std::string> loginWindowArguments(LaunchOptions const& options, std::filesystem::path const& profile) {
  std::vector<std::string> arguments = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--password-store=basic",
      "--lang=tr",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-features=Translate,MediaRouter,PasswordManagerOnboarding",
      "--block-new-web-contents",
      // No warning bar about the flags themselves (--no-sandbox as root).
      "--test-type",
      "--window-size=520,720",
  };
  // Chromium honours the key list only with a profile folder of its own,
  // which this always is.
  if (!options.trustedServerKey.empty())
    arguments.push_back("--ignore-certificate-errors-spki-list=" + options.trustedServerKey);
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  for (auto const& extra : options.extraArguments) arguments.push_back(extra);
  arguments.push_back("--app=" + options.appUrl);
  return arguments;
}

}  // namespace

std::vector<std::string> browserArguments(LaunchOptions const& options, std::filesystem::path const& profile) {
  if (!options.appUrl.empty()) return loginWindowArguments(options, profile);
  std::vector<std::string> arguments = {
      // The page's media and timers run unattended in a hidden page.
      "--autoplay-policy=no-user-gesture-required",
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      "--disable-accelerated-video-decode",
      "--disable-accelerated-video-encode",
      "--disable-gpu",
      "--disable-zero-copy",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      // The one page is made over DevTools, not raced with a start page.
      "--no-startup-window",
      "--no-default-browser-check",
      "--password-store=basic",
      "--block-new-web-contents",
      // Peers on the same machine or network need real local candidates.
      "--disable-features=WebRtcHideLocalIpsWithMdns",
      // The browser calls outside hosts at start; nothing may leave.
      "--host-resolver-rules=MAP * ~NOTFOUND",
  };
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  if (options.headless) {
    arguments.push_back("--headless");
    arguments.push_back("--use-fake-device-for-media-stream");
    if (!options.fakeVideoFile.empty())
      arguments.push_back("--use-file-for-fake-video-capture=" + options.fakeVideoFile);
  } else {
    // A real window (screen capture needs one) that nobody sees.
    arguments.push_back("--window-position=-32000,-32000");
    arguments.push_back("--window-size=2,2");
    arguments.push_back("--auto-select-desktop-capture-source=Entire screen");
  }
  for (auto const& extra : options.extraArguments) arguments.push_back(extra);
  return arguments;
}

BrowserProcess::BrowserProcess(LaunchOptions const& options) {
  if (::access(options.program.c_str(), X_OK) != 0) throw StartError("Toplantı çalışma zamanı yüklenemedi.");
  {
    std::error_code error;
    std::filesystem::create_directories(options.productFolder, error);
    std::string pattern =
        (options.productFolder / (kProfilePrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (error || !::mkdtemp(pattern.data())) throw StartError("Toplantı çalışma zamanı hazırlanamadı.");
    profileFolder = pattern;  // mkdtemp makes it 0700
  }
  // The meeting page's device ids stay those of earlier runs; the login
  // window keeps nothing.
  if (options.appUrl.empty()) {
    saltsFolder = options.productFolder;
    seedDeviceIdSalts(saltsFolder, profileFolder);
  }

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> arguments = browserArguments(options, profileFolder);
  std::string program = options.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Chromium keeps its crash reports under the user's configuration folder
  // whatever --user-data-dir says; pointing that folder into the profile
  // keeps the browser's files inside the folder we remove.
  // The login window's own texts (error pages, form hints) in Turkish like
  // the program's: on Linux chromium takes its language from LANGUAGE. The
  // hidden meeting browser keeps its own language: nobody sees its texts,
  // and the screen it captures is picked by its (English) source name.
  bool const turkish = !options.appUrl.empty();
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view const variable(*entry);
    if (variable.rfind("XDG_CONFIG_HOME=", 0) != 0 && !(turkish && variable.rfind("LANGUAGE=", 0) == 0))
      environment.emplace_back(*entry);
  }
  environment.push_back("XDG_CONFIG_HOME=" + (profileFolder / "config").string());
  if (turkish) environment.push_back("LANGUAGE=tr");
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int toBrowser[2], fromBrowser[2], execError[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0) throw StartError("Toplantı çalışma zamanı yüklenemedi.");
  if (::pipe2(fromBrowser, O_CLOEXEC) != 0 || ::pipe2(execError, O_CLOEXEC) != 0) {
    ::close(toBrowser[0]);
    ::close(toBrowser[1]);
    throw StartError("Toplantı çalışma zamanı yüklenemedi.");
  }
  pid_t const parent = ::getpid();
  int const devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // posix_spawn cannot set the parent-death signal, which has to be asked
  // for by the child itself; hence fork and exec.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before prctl
    int const reportFd = ::fcntl(execError[1], F_DUPFD_CLOEXEC, 10);
    // Descriptors 3 and 4 may be any of ours: move the pipe ends clear first.
    int in = ::fcntl(toBrowser[0], F_DUPFD_CLOEXEC, 10);
    int out = ::fcntl(fromBrowser[1], F_DUPFD_CLOEXEC, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    // Nothing else of the program reaches the browser.
    for (int fd = 5; fd < 1024; ++fd)
      if (fd != reportFd) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    int code = errno;
    (void)!::write(reportFd, &code, sizeof code);
    ::_exit(127);
  }
  if (devNull >= 0) ::close(devNull);
  ::close(toBrowser[0]);
  ::close(fromBrowser[1]);
  ::close(execError[1]);
  if (pid < 0) {
    ::close(toBrowser[1]);
    ::close(fromBrowser[0]);
    ::close(execError[0]);
    std::error_code ignored;
    std::filesystem::remove_all(profileFolder, ignored);
    throw StartError("Toplantı çalışma zamanı yüklenemedi.");
  }
  child = pid;
  writeFd = toBrowser[1];
  readFd = fromBrowser[0];
  int code = 0;
  ssize_t n;
  do n = ::read(execError[0], &code, sizeof code);
  while (n < 0 && errno == EINTR);
  ::close(execError[0]);
  if (n > 0) {
    stop();
    throw StartError("Toplantı çalışma zamanı yüklenemedi.");
  }
}

BrowserProcess::~BrowserProcess() { stop(); }

int BrowserProcess::takeWriteFd() { return std::exchange(writeFd, -1); }
int BrowserProcess::takeReadFd() { return std::exchange(readFd, -1); }

void BrowserProcess::stop() {
  if (writeFd >= 0) ::close(std::exchange(writeFd, -1));
  if (readFd >= 0) ::close(std::exchange(readFd, -1));
  if (child > 0) {
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The group's other members (zygote, renderers) are not our children;
    // the profile is theirs until the last one has died. SIGKILL cannot be
    // refused, so this ends within moments; bounded all the same.
    for (int i = 0; i < 5000 && processGroupRunning(child); ++i) {
      ::kill(-child, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child = -1;
  }
  if (!profileFolder.empty()) {
    keepDeviceIdSalts(saltsFolder, profileFolder, KeepSalts::replacing);
    std::error_code ignored;
    std::filesystem::remove_all(profileFolder, ignored);
    profileFolder.clear();
  }
}

}  // namespace browser
