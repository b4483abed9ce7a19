// What an open session costs while the screen stands still and while text
// scrolls, next to TigerVNC's x0vncserver with libvncclient on the same
// Xvfb, in one run. Windows take turns: the scene alone (the floor both pay),
// then Halvio's host and viewer (PNG tiles, the default), then the VNC pair
// (Tight). A session's CPU is what its window costs over the scene alone:
// the processes of the pair and the X server they read from. Bytes are what
// the server side sent, read from the kernel's count for its socket; pictures
// per second are the viewers' finished updates (Halvio's frame events, the
// VNC client's finished framebuffer updates), so a stream that falls behind
// shows.
//
//   session_cpu_bench [seconds per window] [rounds] [still|scrolling]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <rfb/rfbclient.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utilities.h"
#include "bench/support/desktop_picture.h"
#include "bench/support/figures.h"
#include "halvio_core.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "support/loopback.h"
#include "support/program_arguments.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;
const char* const kUsage = "usage: session_cpu_bench [seconds per window] [rounds] [still|scrolling]";

// Processor seconds a process has used, 0 when it is gone.
double cpuOf(pid_t pid) {
  clockid_t clock;
  if (clock_getcpuclockid(pid, &clock) != 0) return 0;
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0;
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Bytes this process's TCP socket bound to localPort has sent (sent = true)
// or received, summed over such sockets.
std::uint64_t socketBytes(int localPort, bool sent) {
  std::uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != localPort)
      continue;
    tcp_info info{};
    socklen_t infoSize = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) != 0) continue;
    total += sent ? info.tcpi_bytes_acked : info.tcpi_bytes_received;
  }
  return total;
}

// The benchmark's own X connection: a desktop-like background and, when
// scrolling, a terminal-sized window whose text moves up one line and gains a
// new one 40 times a second, as a terminal printing a log does.
class Scene {
 public:
  explicit Scene(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    const int screen = DefaultScreen(display);
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight);
    hv::bench::paintDesktopLike(pixels.data(), kWidth, kHeight, 3);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, 0);
    XPutImage(display, DefaultRootWindow(display), DefaultGC(display, screen), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;
    XDestroyImage(image);
    terminal = XCreateSimpleWindow(display, DefaultRootWindow(display), 200, 150, kTermWidth, kTermHeight, 0,
                                   BlackPixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, terminal);
    gc = XCreateGC(display, terminal, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    XSetBackground(display, gc, WhitePixel(display, screen));
    font = XLoadQueryFont(display, "fixed");
    if (font) XSetFont(display, gc, font->fid);
    XSync(display, False);
  }
  ~Scene() {
    stopScrolling();
    if (font) XFreeFont(display, font);
    XFreeGC(display, gc);
    XDestroyWindow(display, terminal);
    XCloseDisplay(display);
  }
  void startScrolling() {
    running = true;
    scroller = std::thread([this] {
      auto next = Clock::now();
      unsigned line = 0;
      const int step = font ? font->ascent + font->descent : 13;
      while (running.load()) {
        XCopyArea(display, terminal, terminal, gc, 0, step, kTermWidth, kTermHeight - step, 0, 0);
        XClearArea(display, terminal, 0, kTermHeight - step, kTermWidth, step, False);
        char text[160];
        const int length = std::snprintf(text, sizeof text,
                                          "%06u  2026-12-13 12:%02u:%02u.%03u  worker-%u: processed batch %u of "
                                          "records, %u ms, queue %u",
                                          line, line / 60 % 60, line % 60, line * 25 % 1000, line % 7, line * 13,
                                          line * 7 % 900, line % 41);
        XDrawImageString(display, terminal, gc, 4, kTermHeight - step + (font ? font->ascent : 10), text, length);
        XSync(display, False);
        ++line;
        next += 25ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stopScrolling() {
    running = false;
    if (scroller.joinable()) scroller.join();
  }

 private:
  static constexpr int kTermWidth = 980, kTermHeight = 640;
  Display* display;
  Window terminal;
  GC gc;
  XFontStruct* font = nullptr;
  std::atomic<bool> running{false};
  std::thread scroller;
};

struct Span {
  double cpu = 0;          // seconds of processor per second
  double bytesPerSecond = 0;
};

// The processes whose processor time a window counts.
struct Counted {
  std::vector<pid_t> pids;
  double total() const {
    double sum = 0;
    for (const pid_t pid : pids) sum += cpuOf(pid);
    return sum;
  }
};

Span measureWindow(const Counted& counted, std::chrono::seconds length, const std::function<std::uint64_t()>& bytes) {
  const double cpu0 = counted.total();
  const std::uint64_t bytes0 = bytes ? bytes() : 0;
  const auto start = Clock::now();
  std::this_thread::sleep_for(length);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Span w;
  w.cpu = (counted.total() - cpu0) / seconds;
  w.bytesPerSecond = bytes ? double(bytes() - bytes0) / seconds : 0;
  return w;
}

std::string command(void* handle, char16_t* (*function)(void*, const char16_t*), const std::string& json) {
  char16_t* reply = function(handle, hv::toWide(json).c_str());
  std::string text = reply != nullptr ? hv::toUtf8(reply) : "";
  hv_free(reply);
  return text;
}

// Halvio's host and viewer in this process; the viewer takes each picture as
// the program's window does, when its frame event comes.
struct OurSession {
  void* host = nullptr;
  void* viewer = nullptr;
  int port = 0;
  std::mutex lock;
  std::condition_variable arrived;
  unsigned frames = 0;
  bool stopping = false;
  unsigned framesSoFar() {
    std::lock_guard guard(lock);
    return frames;
  }
  std::thread puller;

  static void onEvent(void* context, const char16_t* text) {
    if (std::u16string_view(text).find(u"\"Kind\":\"frame\"") == std::u16string_view::npos) return;
    auto* self = static_cast<OurSession*>(context);
    {
      std::lock_guard guard(self->lock);
      ++self->frames;
    }
    self->arrived.notify_all();
  }

  bool open() {
    port = hv::test::freeLoopbackPort();
    host = hv_host(nullptr, [](void*, const char16_t*) { return 3; }, nullptr, u"");
    command(host, hv_host_command, R"({"Kind":"start","Port":)" + std::to_string(port) + "}");
    auto status = nlohmann::json::parse(command(host, hv_host_command, R"({"Kind":"info","Address":"127.0.0.1"})"));
    status["Invitation"]["LocalHost"] = "127.0.0.1";
    viewer = hv_connect(hv::toWide(hv::base64Encode(status["Invitation"].dump())).c_str(), &OurSession::onEvent, this);
    if (viewer == nullptr) return false;
    puller = std::thread([this] {
      std::vector<std::uint8_t> picture(kFrameBytes);
      unsigned seen = 0;
      std::unique_lock guard(lock);
      while (!stopping) {
        arrived.wait(guard, [&] { return stopping || frames != seen; });
        if (stopping) break;
        seen = frames;
        guard.unlock();
        std::int32_t width = 0, height = 0;
        hv_frame(viewer, picture.data(), std::int32_t(picture.size()), &width, &height);
        guard.lock();
      }
    });
    return true;
  }
  ~OurSession() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    arrived.notify_all();
    if (puller.joinable()) puller.join();
    if (viewer) hv_close(viewer);
    if (host) hv_close(host);
  }
};

void quietLog(const char*, ...) {}

std::atomic<unsigned> vncUpdates{0};

struct VncPair {
  pid_t pid = -1;
  int port = 0;
  rfbClient* client = nullptr;
  std::atomic<bool> running{true};
  std::thread reader;

  explicit VncPair(const std::string& display) {
    port = hv::test::freeLoopbackPort();
    std::vector<std::string> arguments = {"X0tigervnc",   "-display",       display,
                                          "-rfbport",     std::to_string(port), "-SecurityTypes",
                                          "None",         "-interface",     "127.0.0.1",
                                          "-localhost=1", "-AlwaysShared=1"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "X0tigervnc", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    bool listening = false;
    for (int attempt = 0; pid > 0 && attempt < 250 && !listening; ++attempt) {
      listening = hv::test::acceptsOnLoopback(port);
      if (!listening) std::this_thread::sleep_for(20ms);
    }
    if (!listening) return;
    rfbClientLog = rfbClientErr = quietLog;
    client = rfbGetClient(8, 3, 4);
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = port;
    client->appData.encodingsString = "tight";
    client->FinishedFrameBufferUpdate = [](rfbClient*) { ++vncUpdates; };
    if (!rfbInitClient(client, nullptr, nullptr)) {
      client = nullptr;  // rfbInitClient frees it on failure
      return;
    }
    // The client sleeps in its own wait until the server speaks; a second
    // is only how often it looks at the flag that ends it.
    reader = std::thread([this] {
      while (running.load()) {
        const int ready = WaitForMessage(client, 1000000);
        if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client))) break;
      }
    });
  }
  bool ok() const { return client != nullptr; }
  std::uint64_t receivedBytes() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(client->sock, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    return info.tcpi_bytes_received;
  }
  ~VncPair() {
    running = false;
    if (reader.joinable()) reader.join();
    if (client) rfbClientCleanup(client);
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, kUsage, 0, 3);
  hv::test::flushEveryLine();
  const int seconds = argc > 1 ? std::max(2, hv::test::integerArgument(argv[1], kUsage)) : 10;
  const int rounds = argc > 2 ? std::max(1, hv::test::integerArgument(argv[2], kUsage)) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  if (!only.empty() && only != "still" && only != "scrolling") hv::test::usageError(kUsage);
  char scratch[] = "/tmp/hvbench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  setenv("LOCALAPPDATA", scratch, 1);  // the host's device identity stays out of the user's folder
  hv::test::XvfbServer xvfb(kWidth, kHeight);
  auto desktop = hv::platform::x11::openDesktop(xvfb.display());
  if (!desktop) return 1;
  hv::platform::useDesktop(desktop);
  const pid_t xserver = xvfb.processId();
  const std::chrono::seconds window(seconds);
  std::printf("Xvfb %s, %d x %d; %d s windows, %d rounds; CPU in %% of one core over the scene alone\n",
              xvfb.display().c_str(), kWidth, kHeight, seconds, rounds);
  int failures = 0;
  for (const bool scrolling : {false, true}) {
    if (!only.empty() && scrolling != (only == "scrolling")) continue;
    Scene scene(xvfb.display());
    if (scrolling) scene.startScrolling();
    std::printf("\n=== %s ===\n", scrolling ? "text scrolling, 40 lines a second" : "still screen");
    std::printf("%-6s %10s %12s %12s %8s %12s %12s %10s %10s\n", "round", "scene %", "Halvio %", "VNC %", "ratio",
                "Halvio KB/s", "VNC KB/s", "Halvio p/s", "VNC p/s");
    std::vector<double> ours, theirs, ratios, ourBytes, theirBytes;
    for (int round = 0; round < rounds; ++round) {
      const Span floor = measureWindow(Counted{{getpid(), xserver}}, window, nullptr);
      Span halvio, vnc;
      double ourPictures = 0, theirPictures = 0;
      {
        OurSession session;
        if (!session.open()) {
          std::printf("the viewer could not connect\n");
          ++failures;
          break;
        }
        std::this_thread::sleep_for(3s);  // the first picture, then quiet
        const unsigned pictures = session.framesSoFar();
        halvio = measureWindow(Counted{{getpid(), xserver}}, window,
                               [&] { return socketBytes(session.port, true); });
        ourPictures = double(session.framesSoFar() - pictures) / double(seconds);
      }
      {
        VncPair pair(xvfb.display());
        if (!pair.ok()) {
          std::printf("the VNC pair did not start (packages tigervnc-scraping-server, libvncclient)\n");
          ++failures;
          break;
        }
        std::this_thread::sleep_for(3s);
        const unsigned updates = vncUpdates.load();
        vnc = measureWindow(Counted{{getpid(), xserver, pair.pid}}, window, [&] { return pair.receivedBytes(); });
        theirPictures = double(vncUpdates.load() - updates) / double(seconds);
      }
      const double a = std::max(0.0, halvio.cpu - floor.cpu), b = std::max(0.0, vnc.cpu - floor.cpu);
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(b > 0 ? a / b : 0);
      ourBytes.push_back(halvio.bytesPerSecond);
      theirBytes.push_back(vnc.bytesPerSecond);
      std::printf("%-6d %10.2f %12.2f %12.2f %8.2f %12.1f %12.1f %10.1f %10.1f\n", round + 1, 100 * floor.cpu, 100 * a,
                  100 * b, ratios.back(), halvio.bytesPerSecond / 1024, vnc.bytesPerSecond / 1024, ourPictures,
                  theirPictures);
    }
    using hv::bench::median;
    if (!ratios.empty())
      std::printf("median %10s %12.2f %12.2f %8.2f %12.1f %12.1f   (Halvio / VNC: CPU %.2f, bytes %.2f)\n", "",
                  100 * median(ours), 100 * median(theirs), median(ratios), median(ourBytes) / 1024,
                  median(theirBytes) / 1024, median(ratios),
                  median(theirBytes) > 0 ? median(ourBytes) / median(theirBytes) : 0.0);
  }
  hv::platform::useDesktop(nullptr);
  desktop.reset();
  std::filesystem::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}
