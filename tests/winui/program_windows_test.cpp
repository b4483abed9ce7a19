// The desktop program ends with its main window, whatever other windows are
// open: played as a person on a desktop with a window manager. The program
// (its own copy, its own HOME, signed in to the tests' back end) connects to
// a sharing host with the code typed into its connect box, opens the
// session's file centre, minimises it and ends the session; then the
// program gets SIGTERM, or its main window is closed. Controls are found on
// the screen by what a person sees of them (the connect button's colour,
// the remote picture under the session's toolbar, the red end button).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "google_users.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/desktop_session.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(fs::path const& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Looks again every 100 ms until done holds; the limit only ends a wait for
// something that will never come.
bool waitFor(std::function<bool()> const& done, std::chrono::seconds limit = 120s) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  int centreX() const { return (left + right) / 2; }
  int centreY() const { return (top + bottom) / 2; }
  bool empty() const { return right < left || bottom < top; }
};

// What the X server shows: the root window's pixels, 0xRRGGBB.
class Screen {
 public:
  explicit Screen(std::string const& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(connection)) {
      xcb_screen_t const* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
      width = screen->width_in_pixels;
      height = screen->height_in_pixels;
      auto* image = xcb_get_image_reply(
          connection,
          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, uint16_t(width), uint16_t(height), ~0u),
          nullptr);
      if (image && xcb_get_image_data_length(image) >= width * height * 4) {
        pixels.resize(size_t(width) * size_t(height));
        std::memcpy(pixels.data(), xcb_get_image_data(image), pixels.size() * 4);
      }
      free(image);
    }
    xcb_disconnect(connection);
  }
  uint32_t at(int x, int y) const { return pixels.empty() ? 0 : pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF; }

  // The solid area of a colour (within 12 in each channel) with the widest
  // row inside columns [from, to): its width from that row, its height down
  // the column just inside its left edge (past rounded corners, before any
  // text on it).
  Box solid(uint32_t colour, int from = 0, int to = -1) const {
    if (pixels.empty()) return {};
    if (to < 0) to = width;
    auto const near = [colour](uint32_t c) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((c >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > 12) return false;
      return true;
    };
    Box best;
    for (int y = 0; y < height; ++y)
      for (int x = from; x < to;) {
        if (!near(at(x, y))) {
          ++x;
          continue;
        }
        int end = x;
        while (end < to && near(at(end, y))) ++end;
        if (end - x > best.right - best.left + 1) best = {x, y, end - 1, y};
        x = end;
      }
    if (best.empty()) return best;
    int const column = std::min(best.left + 6, best.right);
    while (best.top > 0 && near(at(column, best.top - 1))) --best.top;
    while (best.bottom + 1 < height && near(at(column, best.bottom + 1))) ++best.bottom;
    return best;
  }

  // The remote picture of a session: the first row vivid over more than
  // half the screen in every hue (the host's test desktop is all colours;
  // the program's pages are dark greys with buttons of one accent, the
  // window manager's title bar is of one hue), from its first vivid pixel.
  std::optional<std::pair<int, int>> pictureCorner() const {
    for (int y = 0; y < height; ++y) {
      int vivid = 0, first = -1;
      int hues[3] = {0, 0, 0};
      for (int x = 0; x < width; ++x) {
        uint32_t const c = at(x, y);
        int const channel[3] = {int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF)};
        int const strongest = int(std::max_element(channel, channel + 3) - channel);
        if (channel[strongest] - std::min({channel[0], channel[1], channel[2]}) > 60) {
          ++vivid;
          ++hues[strongest];
          if (first < 0) first = x;
        }
      }
      if (vivid > width / 2 && std::min({hues[0], hues[1], hues[2]}) > 50) return std::pair{first, y};
    }
    return std::nullopt;
  }

  // The picture as a PPM file (for a person reading a failed run).
  void save(fs::path const& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t c : pixels) out << char(c >> 16) << char(c >> 8) << char(c);
  }

  int width = 0, height = 0;

 private:
  std::vector<uint32_t> pixels;
};

constexpr uint32_t kConnectButton = 0x7652FF;  // "Bağlan", enabled
constexpr uint32_t kEndButton = 0x8D3045;      // "Oturumu kapat"

// Asks the window manager to close a window, as its close button does.
void closeThroughWindowManager(std::string const& display, unsigned long window) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  xcb_window_t const root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  char const name[] = "_NET_CLOSE_WINDOW";
  auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window);
  message.type = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
  message.data.data32[0] = XCB_CURRENT_TIME;
  message.data.data32[1] = 2;  // from a pager or the user's own action
  free(atom);
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<char const*>(&message));
  xcb_flush(connection);
  xcb_disconnect(connection);
}

class ProgramWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hv::test::CloudServer::shared(); }

  void SetUp() override {
    for (fs::path const& made : {program, home, temporary, runtime, share / "Belgeler"}) fs::create_directories(made);
    fs::permissions(runtime, fs::perms::owner_all);
    for (char const* name : {"Halvio", "Halvio.Core.so", "Main.xaml", "Files.xaml", "Halvio.png"})
      fs::copy_file(hv::test::binaryPath(name), program / name);
    std::ofstream(share / "Belgeler" / "not.txt") << "merhaba";
    xvfb = std::make_unique<hv::test::XvfbServer>(1366, 768);
    desktop = std::make_unique<hv::test::WindowManager>(xvfb->display());
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    host.reset();
    desktop.reset();
    xvfb.reset();
    fs::remove_all(folder);
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + home.string(),
            "XDG_RUNTIME_DIR=" + runtime.string(),
            "TMPDIR=" + temporary.string(),
            "PATH=/usr/bin:/bin",
            "DISPLAY=" + xvfb->display(),
            "HALVIO_CLOUD_CONFIG=" + hv::test::CloudServer::shared().configPath().string()};
  }

  void signIn() {
    auto const user = hv::test::newGoogleUser(hv::test::CloudServer::shared(), "Ayşe Yılmaz");
    std::vector<std::string> env = environment();
    env.push_back("LOCALAPPDATA=" + (home / ".local" / "share").string());
    pid_t const signing = hv::test::spawnProgram(hv::test::binaryPath("halvio-test-sign-in"), {user.record().dump()},
                                                 env, "/dev/null", (folder / "sign-in.txt").string());
    int status = 0;
    ASSERT_EQ(::waitpid(signing, &status, 0), signing);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(folder / "sign-in.txt");
  }

  void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"DISPLAY=" + xvfb->display(), "xdotool"});
    hv::test::programOutput(arguments);
  }
  void clickAt(int x, int y) { xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}); }

  // With HALVIO_TEST_CAPTURES naming a folder, the screen there, as the
  // person sees it at this step.
  void captureIfAsked(std::string const& name) const {
    char const* captures = std::getenv("HALVIO_TEST_CAPTURES");
    if (captures == nullptr || *captures == 0) return;
    fs::create_directories(captures);
    Screen(xvfb->display()).save(fs::path(captures) / (name + ".ppm"));
  }

  std::optional<unsigned long> windowTitled(std::string const& title, bool mapped) const {
    for (unsigned long window : desktop->windowsOf(pid, mapped))
      if (desktop->title(window) == title) return window;
    return std::nullopt;
  }

  // Signed in, connected by the code typed into the connect box, the file
  // centre opened and minimised, the session ended with "Oturumu kapat".
  void leaveAMinimisedFileCentreOfAnEndedSession() {
    ASSERT_NO_FATAL_FAILURE(signIn());
    host = std::make_unique<hv::test::ChildProcess>(
        "halvio-test-host", std::vector<std::string>{"15", "1280", "800", "--share", share.string()});
    std::string const code = host->expect("READY ");
    pid = hv::test::spawnProgram((program / "Halvio").string(), {}, environment(), "/dev/null",
                                 (folder / "stderr.txt").string());
    // The connect button turns bright once the account is signed in.
    Box connect;
    ASSERT_TRUE(waitFor([&] {
      connect = Screen(xvfb->display()).solid(kConnectButton, 683);
      return connect.right - connect.left > 200;
    })) << readAll(folder / "stderr.txt");
    captureIfAsked("1-signed-in");
    // The connect box lies just above it.
    clickAt(connect.centreX(), connect.top - 30);
    xdotool({"type", "--delay", "2", code});
    clickAt(connect.centreX(), connect.centreY());
    std::optional<std::pair<int, int>> picture;
    ASSERT_TRUE(waitFor([&] { return (picture = Screen(xvfb->display()).pictureCorner()).has_value(); }))
        << readAll(folder / "stderr.txt");
    captureIfAsked("2-session");
    // "⇄  Dosyalar", first on the session's toolbar right above the picture.
    clickAt(picture->first + 100, picture->second - 30);
    std::optional<unsigned long> files;
    bool const opened = waitFor([&] { return (files = windowTitled("Halvio · Dosya merkezi", true)).has_value(); });
    captureIfAsked("3-file-centre");
    ASSERT_TRUE(opened) << "clicked at " << picture->first + 100 << "," << picture->second - 30;
    xdotool({"windowminimize", "--sync", std::to_string(*files)});
    ASSERT_TRUE(waitFor([&] { return !windowTitled("Halvio · Dosya merkezi", true); }));
    ASSERT_TRUE(windowTitled("Halvio · Dosya merkezi", false));
    Box end;
    ASSERT_TRUE(waitFor([&] { return !(end = Screen(xvfb->display()).solid(kEndButton)).empty(); }));
    clickAt(end.centreX(), end.centreY());
    // The host lets go of the session and the connection centre is back.
    host->expect("EVENT {\"Kind\":\"status\",\"Text\":\"● Paylaşım açık · Bağlantı bekleniyor\"}", 60s);
    ASSERT_TRUE(waitFor([&] { return Screen(xvfb->display()).solid(kConnectButton, 683).right > 0; }));
    captureIfAsked("4-session-ended");
    ASSERT_TRUE(windowTitled("Halvio · Dosya merkezi", false)) << "the file centre was meant to stay open";
  }

  // Waits for the program's end (the limit is the test's own, generous one).
  int programEnd() {
    int status = 0;
    bool const ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 240s);
    if (!ended) return -1;
    pid = -1;
    return status;
  }

  fs::path const folder = hv::test::makeTempFolder("halvio-program-windows");
  fs::path const program = folder / "program";
  fs::path const home = folder / "home";
  fs::path const temporary = folder / "tmp";
  fs::path const runtime = folder / "run";
  fs::path const share = folder / "paylasim";
  std::unique_ptr<hv::test::XvfbServer> xvfb;
  std::unique_ptr<hv::test::WindowManager> desktop;
  std::unique_ptr<hv::test::ChildProcess> host;
  pid_t pid = -1;
};

std::string const kShutdownLines =
    "Application returned\r\nJobs joined\r\nMeetings released\r\nMain released\r\nApartment released\r\n";

TEST_F(ProgramWindowsTest, SigtermEndsTheProgramWithAMinimisedFileCentreOpen) {
  ASSERT_NO_FATAL_FAILURE(leaveAMinimisedFileCentreOfAnEndedSession());
  ::kill(pid, SIGTERM);
  int const status = programEnd();
  ASSERT_NE(status, -1) << "still running with: " << desktop->windowsOf(pid, false).size() << " windows";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readAll(folder / "stderr.txt");
  EXPECT_TRUE(readAll(program / "cpp-startup.txt").ends_with(kShutdownLines));
}

TEST_F(ProgramWindowsTest, ClosingTheMainWindowEndsTheProgramWithAMinimisedFileCentreOpen) {
  ASSERT_NO_FATAL_FAILURE(leaveAMinimisedFileCentreOfAnEndedSession());
  std::optional<unsigned long> const main = windowTitled("Halvio", true);
  ASSERT_TRUE(main);
  // A request the window manager lets pass (seen right after a session
  // ended, before the mend too) is made again, as a person clicks again.
  for (int request = 0; request < 10 && windowTitled("Halvio", true); ++request) {
    closeThroughWindowManager(xvfb->display(), *main);
    waitFor([&] { return !windowTitled("Halvio", true); }, 10s);
  }
  ASSERT_FALSE(windowTitled("Halvio", true)) << "the main window did not close";
  int const status = programEnd();
  ASSERT_NE(status, -1) << "still running with: " << desktop->windowsOf(pid, false).size() << " windows, "
                        << desktop->windowsOf(pid, true).size() << " of them shown, the main window "
                        << (windowTitled("Halvio", true) ? "among them" : "not");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readAll(folder / "stderr.txt");
  EXPECT_TRUE(readAll(program / "cpp-startup.txt").ends_with(kShutdownLines));
}

}  // namespace
