// The protection key in a running Secret Service: a private session bus and
// gnome-keyring started by the test. Skipped where gnome-keyring is not
// installed. Shows that a keyring that went away makes data "unavailable",
// never "damaged", and that it opens again once the keyring is back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/protect.h"

namespace {

using hv::platform::UnprotectStatus;

// If either program is absent, suite setup returns early and every test is skipped.
constexpr char keyringProgram[] = "/usr/bin/gnome-keyring-daemon";
constexpr char busProgram[] = "/usr/bin/dbus-daemon";

// Starts a program with the given environment; its standard input and output
// go to the returned pipe ends (-1 when not wanted). Dies with the test.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int* input,
            int* output) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // O_CLOEXEC keeps these pipes out of other children; the dup2 copies in the child do not carry
  // the flag, so they survive execve.
  if ((input && ::pipe2(in, O_CLOEXEC) != 0) || (output && ::pipe2(out, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe");
  // The argument and environment arrays are built before fork, so the child only duplicates
  // descriptors and executes.
  std::vector<char*> argv, envp;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect; a different parent pid shows that, and
    // the child quits.
    if (::getppid() != parent) ::_exit(127);
    if (input) ::dup2(in[0], STDIN_FILENO);
    if (output) ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    if (!input) ::dup2(null, STDIN_FILENO);
    if (!output) ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent closes the child's pipe ends so that EOF and broken pipes are seen once the child
  // exits.
  if (input) {
    ::close(in[0]);
    *input = in[1];
  }
  if (output) {
    ::close(out[1]);
    *output = out[0];
  }
  return child;
}

// SIGTERM first, then up to 5000 ms via a pidfd before SIGKILL; without a pidfd it kills at once.
// Setting pid to -1 makes a second call, as in TearDownTestSuite after stopKeyring, do nothing.
void endProcess(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd entry{fd, POLLIN, 0};
  if (fd < 0 || ::poll(&entry, 1, 5000) == 0) ::kill(pid, SIGKILL);
  if (fd >= 0) ::close(fd);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Reports whether anything on the session bus owns the Secret Service name. Failing to connect, an
// error or passing the 1000 ms call timeout all count as not owned.
bool secretsOwned() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(bus);
  g_clear_error(&error);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The bus and keyring processes are shared by all tests in the suite and live until
// TearDownTestSuite.
class KeyringSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(keyringProgram) || !std::filesystem::exists(busProgram)) return;
    char pattern[] = "/tmp/halvio-keyring-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "local");
    ::chmod((folder_ / "run").c_str(), 0700);

    int output = -1;
    // --print-address=1 writes the address to standard output, here the pipe. It is read one byte
    // at a time up to the newline, each wait bounded by 5 s.
    bus_ = spawn({busProgram, "--session", "--nofork", "--address=unix:path=" + (folder_ / "run" / "bus").string(),
                  "--print-address=1"},
                 {}, nullptr, &output);
    std::string address;
    char c;
    pollfd entry{output, POLLIN, 0};
    while (::poll(&entry, 1, 5000) > 0 && ::read(output, &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(output);
    // Before the library reads any of them, and before any thread starts.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
    ::setenv("LOCALAPPDATA", (folder_ / "local").c_str(), 1);
    startKeyring();
  }

  static void TearDownTestSuite() {
    endProcess(keyring_);
    endProcess(bus_);
    // Removal errors are ignored so that suite teardown cannot fail.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  void SetUp() override {
    if (bus_ <= 0) GTEST_SKIP() << "gnome-keyring is not installed";
  }

  static void startKeyring() {
    int input = -1;
    keyring_ = spawn({keyringProgram, "--foreground", "--components=secrets", "--unlock"},
                     {"DBUS_SESSION_BUS_ADDRESS=" + std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
                      "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "HOME=" + (folder_ / "home").string(),
                      "XDG_DATA_HOME=" + (folder_ / "home").string()},
                     &input, nullptr);
    // The login keyring's password, then end of input: it is created and unlocked.
    [[maybe_unused]] const auto written = ::write(input, "halvio", 6);
    ::close(input);
    // The daemon gives no readiness signal of its own: ask the bus, bounded.
    for (int i = 0; i < 100 && !secretsOwned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This ASSERT only leaves startKeyring; the calling test goes on and fails on its later
    // checks.
    ASSERT_TRUE(secretsOwned());
  }

  static void stopKeyring() { endProcess(keyring_); }

  static inline std::filesystem::path folder_;
  static inline pid_t bus_ = -1;
  static inline pid_t keyring_ = -1;
};

TEST_F(KeyringSession, KeyLivesInTheKeyringAndSurvivesItsAbsence) {
  const auto blob = hv::platform::protectData(std::string_view("secret"), "test");
  ASSERT_GT(blob.size(), 13u);
  // Byte 4 marks the key source: 1 for the Secret Service key, 2 for the key file (see the
  // fallback below).
  EXPECT_EQ(blob[4], 1) << "made with the Secret Service key";
  EXPECT_FALSE(std::filesystem::exists(folder_ / "local" / "Halvio" / "data-protection.key"));
  const auto again = hv::platform::protectData(std::string_view("other"), "test");
  // Bytes 4 to 12 match across the two blobs, so both were made with the same stored key.
  EXPECT_TRUE(std::equal(blob.begin() + 4, blob.begin() + 13, again.begin() + 4)) << "one key, reused";
  auto opened = hv::platform::unprotectData(blob, "test");
  ASSERT_EQ(opened.status, UnprotectStatus::ok);
  EXPECT_EQ(opened.plain.view(), "secret");

  stopKeyring();
  opened = hv::platform::unprotectData(blob, "test");
  // Without the keyring the blob is reported as unavailable, with a nonzero code, rather than
  // damaged, so callers can try again later.
  EXPECT_EQ(opened.status, UnprotectStatus::unavailable);
  EXPECT_NE(opened.code, 0);
  // New data falls back to the key file meanwhile.
  const auto fallback = hv::platform::protectData(std::string_view("later"), "test");
  EXPECT_EQ(fallback[4], 2);

  // The keyring restarts with the same home folder, so the stored key is back and the older blob
  // opens again.
  startKeyring();
  opened = hv::platform::unprotectData(blob, "test");
  ASSERT_EQ(opened.status, UnprotectStatus::ok);
  EXPECT_EQ(opened.plain.view(), "secret");
  EXPECT_EQ(hv::platform::unprotectData(fallback, "test").status, UnprotectStatus::ok);
}

TEST_F(KeyringSession, ForeignKeyIdIsDamage) {
  auto blob = hv::platform::protectData(std::string_view("secret"), "test");
  // Flipping a bit within the bytes compared as key identity makes the blob name a key that does
  // not exist, which reads as damage, not absence.
  blob[7] ^= 0x20;
  EXPECT_EQ(hv::platform::unprotectData(blob, "test").status, UnprotectStatus::damaged);
}

}  // namespace
