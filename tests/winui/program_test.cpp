// The desktop program as a subprocess: its own copy in a fresh folder (so its
// diagnostic files and the library beside it are the test's), its own HOME,
// Qt's offscreen platform or the test's Xvfb.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Core { Real, Stub, StubWithoutFree, None };

std::string readAll(fs::path const& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

template <class F>
bool waitFor(F const& done, std::chrono::seconds limit = 60s) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A process that has ended (a zombie not yet reaped by init counts as ended).
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto const close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

std::vector<std::string> commandLineOf(pid_t pid) {
  std::string const text = readAll("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> parts;
  for (size_t start = 0; start < text.size();) {
    size_t const end = text.find('\0', start);
    parts.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return parts;
}

size_t occurrences(std::string const& text, std::string const& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Top-level windows the X server shows (mapped children of the root).
int viewableWindows(std::string const& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  int count = 0;
  if (!xcb_connection_has_error(connection)) {
    xcb_window_t const root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)) {
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) ++count;
        free(attributes);
      }
      free(tree);
    }
  }
  xcb_disconnect(connection);
  return count;
}

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The work area the window manager publishes (_NET_WORKAREA of the first
// desktop), else the screen; and the top-level frames on screen.
struct Desktop {
  Box workArea;
  std::vector<Box> frames;
  bool managed = false;  // a window manager announced itself
};

Desktop desktopOf(std::string const& display) {
  Desktop desktop;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return desktop;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  desktop.workArea = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
  auto const atom = [&](char const* name) {
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    xcb_atom_t const value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return value;
  };
  auto const cardinals = [&](xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    std::vector<uint32_t> values;
    auto* reply = xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 64),
                                         nullptr);
    if (reply && reply->format == 32) {
      auto const* data = static_cast<uint32_t const*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
  };
  desktop.managed = !cardinals(screen->root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty();
  if (auto const area = cardinals(screen->root, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL); area.size() >= 4)
    desktop.workArea = {int(area[0]), int(area[1]), int(area[2]), int(area[3])};
  if (auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr)) {
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attributes =
          xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      bool const viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      if (!viewable) continue;
      if (auto* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr)) {
        int const border = g->border_width;
        desktop.frames.push_back({g->x, g->y, g->width + 2 * border, g->height + 2 * border});
        free(g);
      }
    }
    free(tree);
  }
  xcb_disconnect(connection);
  return desktop;
}

class ProgramFolder {
 public:
  explicit ProgramFolder(Core core = Core::Real, bool mainXaml = true) {
    copy("Halvio", "Halvio");
    copy("halvio-cloud", "halvio-cloud");
    if (mainXaml) copy("Main.xaml", "Main.xaml");
    if (core == Core::Real) copy("Halvio.Core.so", "Halvio.Core.so");
    if (core == Core::Stub) copy("halvio-stub-core.so", "Halvio.Core.so");
    if (core == Core::StubWithoutFree) copy("halvio-stub-core-no-free.so", "Halvio.Core.so");
    fs::create_directories(home);
    fs::create_directories(temporary);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  ~ProgramFolder() { fs::remove_all(folder); }

  fs::path file(char const* name) const { return folder / name; }
  std::string trace() const { return readAll(folder / "cpp-startup.txt"); }
  std::string error() const { return readAll(folder / "cpp-error.txt"); }
  std::string stubLog() const { return readAll(folder / "stub.log"); }
  fs::path dataFolder() const { return home / ".local" / "share" / "halvio-cloud"; }

  // The environment of a run: nothing inherited but PATH.
  std::vector<std::string> environment(bool withCloud = true) const {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "TMPDIR=" + temporary.string(), "STUB_LOG=" + (folder / "stub.log").string(),
                                    "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen"};
    if (withCloud) env.push_back("HALVIO_CLOUD_CONFIG=" + hv::test::CloudServer::shared().configPath().string());
    return env;
  }

  fs::path const folder = hv::test::makeTempFolder("halvio-program");
  fs::path const home = folder / "home";
  fs::path const temporary = folder / "tmp";
  fs::path const runtime = folder / "run";

 private:
  void copy(char const* built, char const* as) {
    fs::copy_file(hv::test::binaryPath(built), folder / as, fs::copy_options::overwrite_existing);
  }
};

class Program {
 public:
  Program(ProgramFolder const& where, std::vector<std::string> arguments, std::vector<std::string> env)
      : errorFile(where.folder / ("stderr-" + std::to_string(++runs) + ".txt")) {
    pid = hv::test::spawnProgram((where.folder / "Halvio").string(), std::move(arguments), std::move(env), "/dev/null",
                                 errorFile.string());
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The wait status; a program still running after the limit is killed and
  // reported as killed.
  int wait(std::chrono::seconds limit = 60s) {
    int status = 0;
    bool const ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
    return status;
  }
  std::string stderrText() const { return readAll(errorFile); }

  pid_t pid = -1;

 private:
  static inline int runs = 0;
  fs::path errorFile;
};

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

std::string const kStartLines =
    "Application created\r\nUnhandled handler registered\r\nOnLaunched\r\nFluent resources loaded\r\n";
std::string const kShutdownLines =
    "Application returned\r\nJobs joined\r\nMeetings released\r\nMain released\r\nApartment released\r\n";
std::string const kAllLines = kStartLines + "Main window created\r\n" + kShutdownLines;

bool started(ProgramFolder const& where) {
  return waitFor([&] { return where.trace().find("Main window created") != std::string::npos; });
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::CloudServer::shared(); }
};

TEST_F(ProgramTest, StartAndSigtermTraceTheTenStepsAfterEarlierRuns) {
  ProgramFolder where(Core::Real);
  std::ofstream(where.file("cpp-startup.txt"), std::ios::binary) << "earlier run\r\n";
  Program program(where, {}, where.environment());
  ASSERT_TRUE(started(where)) << program.stderrText();
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0) << program.stderrText();
  EXPECT_EQ(where.trace(), "earlier run\r\n" + kAllLines);
  EXPECT_FALSE(fs::exists(where.file("cpp-error.txt")));
}

// A desktop session's usual soft limit of 1,024 descriptors is raised to the
// hard limit as the program starts: the sharing host's connections, the
// meeting browser and the back end share what the program may open.
TEST_F(ProgramTest, StartsWithEveryDescriptorTheSystemAllows) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 1024) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  ProgramFolder where(Core::Real);
  rlimit desktop = own;
  desktop.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
  Program program(where, {}, where.environment());
  ::setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_TRUE(started(where)) << program.stderrText();
  rlimit running{};
  ASSERT_EQ(::prlimit(program.pid, RLIMIT_NOFILE, nullptr, &running), 0);
  EXPECT_EQ(running.rlim_cur, own.rlim_max);
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0) << program.stderrText();
}

TEST_F(ProgramTest, SigintClosesTheWindowToo) {
  ProgramFolder where(Core::Stub);
  Program program(where, {}, where.environment());
  ASSERT_TRUE(started(where)) << program.stderrText();
  ::kill(program.pid, SIGINT);
  EXPECT_EQ(exitCode(program.wait()), 0);
  EXPECT_EQ(where.trace(), kAllLines);
  // Closing stops sharing once, in the background; the host is closed last.
  std::string const log = where.stubLog();
  EXPECT_EQ(occurrences(log, "host_command {\"Kind\":\"stop\"}\n"), 1u) << log;
  EXPECT_LT(log.find("host_command {\"Kind\":\"stop\"}"), log.find("close")) << log;
  EXPECT_TRUE(log.ends_with("close\n")) << log;
}

TEST_F(ProgramTest, FirewallSwitchWithoutItsBlankIsAnOrdinaryStart) {
  ProgramFolder where(Core::Stub);
  Program program(where, {"--configure-firewall"}, where.environment());
  ASSERT_TRUE(started(where)) << program.stderrText();
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0);
  EXPECT_EQ(where.stubLog().find("configure"), std::string::npos);
}

struct EntryCase {
  char const* name;
  Core core;
  std::vector<std::string> arguments;
  std::string reply;  // the stub's answer to every text call
  int exit;
  std::string error;  // "cpp-error.txt"; "" = not written
};

class EntryTest : public ProgramTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, ExitCodeAndErrorText) {
  EntryCase const& c = GetParam();
  ProgramFolder where(c.core);
  auto env = where.environment();
  env.push_back("STUB_REPLY=" + c.reply);
  Program program(where, c.arguments, env);
  EXPECT_EQ(exitCode(program.wait()), c.exit);
  if (c.error.empty()) {
    EXPECT_FALSE(fs::exists(where.file("cpp-error.txt")));
  } else {
    EXPECT_EQ(where.error(), c.error);
    EXPECT_NE(program.stderrText().find("Halvio: " + c.error), std::string::npos) << program.stderrText();
  }
  // Neither a failed binding nor the firewall mode starts the UI.
  EXPECT_FALSE(fs::exists(where.file("cpp-startup.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryTest,
    ::testing::Values(
        EntryCase{"NoLibrary", Core::None, {}, "{}", 1, "Halvio.Core.so yüklenemedi."},
        EntryCase{"NoLibraryFirewall", Core::None, {"--configure-firewall", "47831"}, "{}", 1,
                  "Halvio.Core.so yüklenemedi."},
        EntryCase{"LibraryWithoutFree", Core::StubWithoutFree, {}, "{}", 1, "C++ çekirdek sürümü uyumsuz."},
        EntryCase{"FirewallCode", Core::Stub, {"--configure-firewall", "47831"}, R"({"Code":4})", 4, ""},
        EntryCase{"FirewallCodeZero", Core::Stub, {"--configure-firewall", "47831"}, R"({"Code":0})", 0, ""},
        EntryCase{"FirewallWithoutCode", Core::Stub, {"--configure-firewall", "47831"}, "{}", 1, ""},
        EntryCase{"FirewallLetters", Core::Stub, {"--configure-firewall", "abc"}, R"({"Code":0})", 1, "stoi"},
        EntryCase{"FirewallOutOfRange", Core::Stub, {"--configure-firewall", "99999999999"}, R"({"Code":0})", 1,
                  "stoi"},
        EntryCase{"FirewallError", Core::Stub, {"--configure-firewall", "47831"},
                  R"({"Error":"Port 1–65535 arasında olmalı."})", 1, "Port 1–65535 arasında olmalı."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, FirewallModeSendsTheConfigureCommandAndClosesTheHost) {
  ProgramFolder where(Core::Stub);
  auto env = where.environment();
  env.push_back(R"(STUB_REPLY={"Code":4})");
  Program program(where, {"--configure-firewall", " 47831"}, env);
  EXPECT_EQ(exitCode(program.wait()), 4);
  std::string const log = where.stubLog();
  EXPECT_NE(log.find("host_command {\"Kind\":\"configure\",\"Port\":47831}\nclose\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(where.file("cpp-startup.txt")));
}

TEST_F(ProgramTest, WithoutDisplayExitsWithTwoAndNoCoreDump) {
  ProgramFolder where(Core::Stub);
  std::vector<std::string> env = where.environment();
  std::erase_if(env, [](std::string const& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
  {
    Program program(where, {"--ui-smoke-test"}, env);
    int const status = program.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(program.stderrText(), "Halvio: X11 ekranı açılamadı (DISPLAY=).\n");
    EXPECT_EQ(readAll(where.file("cpp-winui-smoke.txt")), "FAIL: X11 display unavailable");
  }
  fs::remove(where.file("cpp-winui-smoke.txt"));
  env.push_back("DISPLAY=:65000");
  Program program(where, {"--ui-smoke-test", "--other"}, env);
  EXPECT_EQ(exitCode(program.wait()), 2);
  EXPECT_EQ(program.stderrText(), "Halvio: X11 ekranı açılamadı (DISPLAY=:65000).\n");
  EXPECT_FALSE(fs::exists(where.file("cpp-winui-smoke.txt")));
  EXPECT_FALSE(fs::exists(where.file("cpp-startup.txt")));
}

TEST_F(ProgramTest, MissingMainXamlFailsTheStartWithItsShutdownLines) {
  ProgramFolder where(Core::Stub, /*mainXaml=*/false);
  Program program(where, {}, where.environment());
  EXPECT_EQ(exitCode(program.wait()), 1);
  EXPECT_EQ(where.error(), "Main.xaml pakette bulunamadı.");
  EXPECT_EQ(where.trace(), kStartLines + kShutdownLines);
  EXPECT_NE(program.stderrText().find("Halvio: Main.xaml pakette bulunamadı."), std::string::npos);
}

// The window is shown before the sharing host exists; a host that cannot be
// made still ends the start with the window's error, once the window is up.
TEST_F(ProgramTest, AHostThatCannotBeMadeFailsTheStartAfterTheWindowIsUp) {
  ProgramFolder where(Core::Stub);
  auto env = where.environment();
  env.push_back("STUB_HOST_FAILS=TLS anahtarı üretilemedi.");
  Program program(where, {}, env);
  EXPECT_EQ(exitCode(program.wait()), 1);
  EXPECT_EQ(where.error(), "C++ paylaşım çekirdeği başlatılamadı.");
  EXPECT_EQ(where.trace(), kAllLines);
  EXPECT_NE(program.stderrText().find("Halvio: C++ paylaşım çekirdeği başlatılamadı."), std::string::npos)
      << program.stderrText();
  // Nothing was asked of a host that is not there.
  EXPECT_EQ(where.stubLog().find("host_command"), std::string::npos) << where.stubLog();
}

TEST_F(ProgramTest, TestModeKeepsTheCoreIdentityInAThrowAwayFolder) {
  ProgramFolder where(Core::Stub);
  Program program(where, {"--ui-smoke-test", "--keep-open"}, where.environment());
  ASSERT_TRUE(started(where)) << program.stderrText();
  // The host may be made after the window is shown.
  ASSERT_TRUE(waitFor([&] { return where.stubLog().find("host ") != std::string::npos; }));
  std::string const log = where.stubLog();
  std::string const prefix = "LOCALAPPDATA=" + (where.temporary / "Halvio-UI-Identity-").string() +
                             std::to_string(program.pid) + "-";
  auto const at = log.find(prefix);
  ASSERT_NE(at, std::string::npos) << log;
  fs::path const identity = log.substr(at + 13, log.find(' ', at) - at - 13);
  struct stat info {};
  ASSERT_EQ(::stat(identity.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0);
  EXPECT_FALSE(fs::exists(identity));
}

TEST_F(ProgramTest, EmbeddedBackEndRunsAsAChildAndEndsWithTheProgram) {
  ProgramFolder where(Core::Stub);
  fs::path const clientConfig = where.dataFolder() / "client.json";
  pid_t cloud = -1;
  {
    Program program(where, {}, where.environment(/*withCloud=*/false));
    ASSERT_TRUE(started(where)) << program.stderrText();
    // The window is shown before the host exists; the host is handed over
    // (and asked for the card's state) once the back end listens.
    ASSERT_TRUE(waitFor([&] { return where.stubLog().find(R"("Kind":"info")") != std::string::npos; }));
    auto const children = childrenOf(program.pid);
    ASSERT_EQ(children.size(), 1u);
    cloud = children[0];
    auto const command = commandLineOf(cloud);
    EXPECT_EQ(command, (std::vector<std::string>{(where.folder / "halvio-cloud").string(), "--data",
                                                 where.dataFolder().string(), "--port", "0", "--write-config",
                                                 clientConfig.string()}));
    // The core saw the back end's configuration, which points at loopback.
    EXPECT_NE(where.stubLog().find("HALVIO_CLOUD_CONFIG=" + clientConfig.string() + " "), std::string::npos);
    auto const config = nlohmann::json::parse(readAll(clientConfig));
    EXPECT_NE(config.dump().find("127.0.0.1"), std::string::npos) << config.dump();
    ::kill(program.pid, SIGTERM);
    EXPECT_EQ(exitCode(program.wait()), 0) << program.stderrText();
    EXPECT_TRUE(processGone(cloud));
  }
  {
    // Killed outright, the program takes its back end with it...
    Program program(where, {}, where.environment(false));
    ASSERT_TRUE(waitFor([&] { return occurrences(where.trace(), "Main window created") == 2; }));
    ASSERT_EQ(childrenOf(program.pid).size(), 1u);
    cloud = childrenOf(program.pid)[0];
    ::kill(program.pid, SIGKILL);
    program.wait();
    EXPECT_TRUE(waitFor([&] { return processGone(cloud); }, 30s));
  }
  // ...and the next start gets a back end of its own again.
  fs::remove(where.file("stub.log"));
  Program program(where, {}, where.environment(false));
  ASSERT_TRUE(waitFor([&] { return where.stubLog().find("host ") != std::string::npos; }));
  EXPECT_NE(where.stubLog().find("HALVIO_CLOUD_CONFIG=" + clientConfig.string() + " "), std::string::npos);
  EXPECT_EQ(childrenOf(program.pid).size(), 1u);
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0);
}

TEST_F(ProgramTest, BackEndFolderInUseIsSharedNotStartedTwice) {
  ProgramFolder where(Core::Stub);
  fs::path const clientConfig = where.dataFolder() / "client.json";
  hv::test::ChildProcess running("halvio-cloud", {"--data", where.dataFolder().string(), "--port", "0",
                                                  "--write-config", clientConfig.string()});
  running.expect("halvio-cloud listening on");
  Program program(where, {}, where.environment(false));
  ASSERT_TRUE(started(where)) << program.stderrText();
  // The host is handed to the window once the back end is settled.
  ASSERT_TRUE(waitFor([&] { return where.stubLog().find(R"("Kind":"info")") != std::string::npos; }));
  EXPECT_NE(where.stubLog().find("HALVIO_CLOUD_CONFIG=" + clientConfig.string() + " "), std::string::npos);
  EXPECT_TRUE(childrenOf(program.pid).empty());
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0);
  running.kill(SIGTERM);
  running.wait();
}

TEST_F(ProgramTest, ConfiguredCloudStartsNoBackEnd) {
  ProgramFolder where(Core::Stub);
  Program program(where, {}, where.environment(/*withCloud=*/true));
  ASSERT_TRUE(started(where)) << program.stderrText();
  EXPECT_TRUE(childrenOf(program.pid).empty());
  EXPECT_FALSE(fs::exists(where.dataFolder()));
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0);
}

// The core's firewall question reaches the program through the permission
// callback. Offscreen nobody can answer it (-1) and the answer comes at once;
// any other label is a viewer waiting for approval, which the program's end
// refuses (0) at once instead of after the dialog's 30 s.
struct QuestionCase {
  char const* name;
  char const* label;
  char const* logged;
  bool answeredAlone;
};

class QuestionTest : public ProgramTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(QuestionTest, OffscreenAnswer) {
  ProgramFolder where(Core::Stub);
  auto env = where.environment();
  env.push_back(std::string("STUB_ASK=") + GetParam().label);
  Program program(where, {}, env);
  ASSERT_TRUE(started(where)) << program.stderrText();
  if (GetParam().answeredAlone)
    ASSERT_TRUE(waitFor([&] { return where.stubLog().find("asked ") != std::string::npos; }));
  else
    EXPECT_EQ(where.stubLog().find("asked "), std::string::npos) << where.stubLog();
  auto const ending = std::chrono::steady_clock::now();
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0);
  // Far below the dialog's 30 s, also on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - ending, 20s);
  EXPECT_NE(where.stubLog().find(std::string("asked ") + GetParam().logged + "\n"), std::string::npos)
      << where.stubLog();
}

INSTANTIATE_TEST_SUITE_P(
    Labels, QuestionTest,
    ::testing::Values(
        QuestionCase{"FirewallQuestion", R"({"Kind":"firewall-question","Text":"Ağ izni eklensin mi?","Title":"Halvio"})",
                     "-1", true},
        QuestionCase{"ApprovalLabel", "TCP bağlantısı", "0", false},
        QuestionCase{"OtherJson", R"({"Kind":"other","Text":"x","Title":"y"})", "0", false}),
    [](::testing::TestParamInfo<QuestionCase> const& info) { return std::string(info.param.name); });

// On a real display the question is a box of its own beside the main window;
// a program that quits while it shows answers No and does not hang.
TEST_F(ProgramTest, FirewallQuestionBoxUnderXvfbAnswersNoWhenTheProgramQuits) {
  hv::test::XvfbServer xvfb(1280, 800);
  ProgramFolder where(Core::Stub);
  auto env = where.environment();
  std::erase_if(env, [](std::string const& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
  env.push_back("DISPLAY=" + xvfb.display());
  env.push_back(R"(STUB_ASK={"Kind":"firewall-question","Text":"Ağ izni eklensin mi?","Title":"Halvio"})");
  Program program(where, {}, env);
  ASSERT_TRUE(started(where)) << program.stderrText();
  ASSERT_TRUE(waitFor([&] { return viewableWindows(xvfb.display()) == 2; }, 20s)) << viewableWindows(xvfb.display());
  EXPECT_EQ(where.stubLog().find("asked "), std::string::npos);
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 0) << program.stderrText();
  // Answered before the host is closed (the background "stop" may come either side).
  std::string const log = where.stubLog();
  EXPECT_LT(log.find("asked 0\n"), log.find("close")) << log;
  EXPECT_NE(log.find("close"), std::string::npos) << log;
}

// Under a real X server: the display probe passes, the window shows, and a
// start that fails leaves its message box open until it is closed.
TEST_F(ProgramTest, UnderXvfb) {
  hv::test::XvfbServer xvfb(1280, 800);
  {
    ProgramFolder where(Core::Real);
    auto env = where.environment();
    std::erase_if(env, [](std::string const& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
    env.push_back("DISPLAY=" + xvfb.display());
    Program program(where, {}, env);
    ASSERT_TRUE(started(where)) << program.stderrText();
    EXPECT_TRUE(waitFor([&] { return viewableWindows(xvfb.display()) == 1; }));
    ::kill(program.pid, SIGTERM);
    EXPECT_EQ(exitCode(program.wait()), 0) << program.stderrText();
    EXPECT_EQ(where.trace(), kAllLines);
    EXPECT_EQ(viewableWindows(xvfb.display()), 0);
  }
  ProgramFolder where(Core::Stub, /*mainXaml=*/false);
  auto env = where.environment();
  std::erase_if(env, [](std::string const& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
  env.push_back("DISPLAY=" + xvfb.display());
  Program program(where, {}, env);
  ASSERT_TRUE(waitFor([&] { return where.trace().ends_with("Apartment released\r\n"); }));
  ASSERT_TRUE(waitFor([&] { return program.stderrText().find("Main.xaml") != std::string::npos; }));
  // The box waits for its button; a signal closes it as well.
  ASSERT_TRUE(waitFor([&] { return viewableWindows(xvfb.display()) == 1; }, 20s)) << viewableWindows(xvfb.display()) << program.stderrText();
  std::this_thread::sleep_for(200ms);
  int status = 0;
  EXPECT_EQ(::waitpid(program.pid, &status, WNOHANG), 0);
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(exitCode(program.wait()), 1);
}

// The processes of a process group, zombies not counted.
std::vector<pid_t> groupMembers(pid_t group) {
  std::vector<pid_t> members;
  for (auto const& entry : fs::directory_iterator("/proc")) {
    std::string const name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string const stat = readAll(entry.path() / "stat");
    auto const close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') members.push_back(std::stoi(name));
  }
  return members;
}

// The desktop session ends under the program (its X server goes away) while
// the meetings page's browser runs and the program's own back end serves it:
// the program ends by itself, not by a signal, and has ended the back end
// and the browser by the time it is gone.
TEST_F(ProgramTest, AnXServerThatGoesAwayEndsTheProgramWithItsBackEndAndBrowser) {
  hv::test::XvfbServer xvfb(1584, 992);
  ProgramFolder where(Core::Real);
  auto env = where.environment(/*withCloud=*/false);
  std::erase_if(env, [](std::string const& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
  env.push_back("DISPLAY=" + xvfb.display());
  // The meetings page of a test run keeps its window and browser open once
  // its checks have run (their report written) when a drag fixture is asked
  // for.
  Program program(where, {"--ui-smoke-test", "--meeting-only", "--contact-drag-fixture"}, env);
  pid_t cloud = -1, browser = -1;
  auto const bothRun = [&] {
    if (!fs::exists(where.file("cpp-meeting-smoke.txt"))) return false;
    cloud = browser = -1;
    for (pid_t child : childrenOf(program.pid)) {
      auto const command = commandLineOf(child);
      if (!command.empty() && command[0] == (where.folder / "halvio-cloud").string())
        cloud = child;
      else if (!command.empty() && command[0].find("chromium") != std::string::npos)
        browser = child;
    }
    return cloud > 0 && browser > 0;
  };
  ASSERT_TRUE(waitFor(bothRun, 120s)) << "back end " << cloud << ", browser " << browser << "\n"
                                      << program.stderrText();
  // The browser's helpers (zygote, renderers) are the browser's children, in
  // its process group.
  ASSERT_FALSE(groupMembers(browser).empty());

  xvfb.stop();
  int const status = program.wait(120s);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << program.stderrText();
  EXPECT_EQ(program.stderrText().find("terminate called"), std::string::npos) << program.stderrText();
  // Looked at the moment the program is gone: a child it had left to the
  // parent-death signal could still be alive now.
  EXPECT_TRUE(processGone(cloud)) << cloud;
  EXPECT_THAT(groupMembers(browser), testing::IsEmpty());
  std::string const trace = where.trace();
  for (char const* step : {"Application returned", "Jobs joined", "Meetings released", "Main released"})
    EXPECT_NE(trace.find(step), std::string::npos) << step << "\n" << trace;
  // The back end's data stays for the next start.
  EXPECT_TRUE(fs::exists(where.dataFolder() / "client.json"));
}

// On a screen smaller than the window's first size, under a window manager,
// the whole window, frame included, lies inside the work area.
TEST_F(ProgramTest, TheFirstWindowFitsTheWorkAreaUnderAWindowManager) {
  if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed (scripts/setup-deps)";
  for (auto const& [width, height] : {std::pair{1600, 900}, std::pair{1366, 768}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    hv::test::XvfbServer xvfb(width, height);
    ProgramFolder where(Core::Real);
    pid_t const manager = hv::test::spawnProgram("/usr/bin/openbox", {"--sm-disable"},
                                                 {"DISPLAY=" + xvfb.display(), "HOME=" + where.home.string(),
                                                  "PATH=/usr/bin:/bin"});
    struct Reap {
      pid_t pid;
      ~Reap() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    } reap{manager};
    ASSERT_TRUE(waitFor([&] { return desktopOf(xvfb.display()).managed; }));
    auto env = where.environment();
    std::erase_if(env, [](std::string const& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
    env.push_back("DISPLAY=" + xvfb.display());
    Program program(where, {}, env);
    ASSERT_TRUE(started(where)) << program.stderrText();
    Desktop shown;
    bool const fits = waitFor([&] {
      shown = desktopOf(xvfb.display());
      Box const& area = shown.workArea;
      bool big = false;
      for (Box const& frame : shown.frames) {
        if (frame.width < 400 || frame.height < 300) continue;
        big = true;
        if (frame.x < area.x || frame.y < area.y || frame.x + frame.width > area.x + area.width ||
            frame.y + frame.height > area.y + area.height)
          return false;
      }
      return big;
    });
    std::string frames;
    for (Box const& frame : shown.frames)
      frames += " " + std::to_string(frame.x) + "," + std::to_string(frame.y) + " " + std::to_string(frame.width) +
                "x" + std::to_string(frame.height);
    EXPECT_TRUE(fits) << "work area " << shown.workArea.width << "x" << shown.workArea.height << ", frames" << frames;
    ::kill(program.pid, SIGTERM);
    EXPECT_EQ(exitCode(program.wait()), 0) << program.stderrText();
  }
}

}  // namespace
