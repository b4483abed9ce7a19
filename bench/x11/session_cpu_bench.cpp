// What an open session costs while the screen stands still and while text
// scrolls, next to TigerVNC's x0vncserver with libvncclient on the same
// Xvfb, in one run. Windows take turns: the scene alone (the floor both pay),
// then Halvio's host and viewer (PNG tiles, the default), then the VNC pair
// (Tight). A session's CPU is what its window costs over the scene alone:
// the processes of the pair and the X server they read from. Halvio's host
// runs in a process of its own, as x0vncserver does, so each pair is also
// split into its serving side (the server process and what the X server
// spends over the scene, which is the capture) and its viewing side (the
// client). Bytes are what the client received, read from the kernel's count
// for its socket; pictures per second are the viewers' finished updates
// (Halvio's frame events, the VNC client's finished framebuffer updates), so
// a stream that falls behind shows.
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
#include <memory>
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
#include "support/child_process.h"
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

// Bytes this process's TCP sockets connected to remotePort on loopback have
// received.
std::uint64_t receivedFrom(int remotePort) {
  std::uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != remotePort)
      continue;
    tcp_info info{};
    socklen_t infoSize = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoSize) != 0) continue;
    total += info.tcpi_bytes_received;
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

// What one window cost: processor seconds per second of each counted process,
// in the order they were given.
struct Span {
  std::vector<double> cpu;
  double bytesPerSecond = 0;
  double total() const {
    double sum = 0;
    for (const double each : cpu) sum += each;
    return sum;
  }
};

Span measureWindow(const std::vector<pid_t>& pids, std::chrono::seconds length,
                   const std::function<std::uint64_t()>& bytes) {
  std::vector<double> cpu0;
  for (const pid_t pid : pids) cpu0.push_back(cpuOf(pid));
  const std::uint64_t bytes0 = bytes ? bytes() : 0;
  const auto start = Clock::now();
  std::this_thread::sleep_for(length);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Span w;
  for (std::size_t i = 0; i < pids.size(); ++i) w.cpu.push_back((cpuOf(pids[i]) - cpu0[i]) / seconds);
  w.bytesPerSecond = bytes ? double(bytes() - bytes0) / seconds : 0;
  return w;
}

std::string command(void* handle, char16_t* (*function)(void*, const char16_t*), const std::string& json) {
  char16_t* reply = function(handle, hv::toWide(json).c_str());
  std::string text = reply != nullptr ? hv::toUtf8(reply) : "";
  hv_free(reply);
  return text;
}

// Halvio's host in a child process of this program (see serveMain), its
// viewer in this one; the viewer takes each picture as the program's window
// does, when its frame event comes.
struct OurSession {
  std::unique_ptr<hv::test::ChildProcess> server;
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

  bool open(const std::string& display) {
    port = hv::test::freeLoopbackPort();
    std::string code;
    try {
      server = std::make_unique<hv::test::ChildProcess>("/proc/self/exe",
                                                        std::vector<std::string>{"--serve", display, std::to_string(port)});
      code = server->expect("CODE ");
    } catch (const std::exception&) {
      return false;
    }
    viewer = hv_connect(hv::toWide(code).c_str(), &OurSession::onEvent, this);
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
  pid_t serverPid() const { return server ? server->pid() : -1; }
  ~OurSession() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    arrived.notify_all();
    if (puller.joinable()) puller.join();
    if (viewer) hv_close(viewer);
    if (server) {
      try {
        server->writeLine("quit");
        server->expect("BYE", 10s);
        server->wait();
      } catch (const std::exception&) {
        // the child is killed by pid below, in ChildProcess's destructor
      }
    }
  }
};

// The child's side: the host on the given display and port, its connection
// code on one line, then quiet until "quit" comes or this program's input
// ends.
int serveMain(const std::string& display, int port) {
  auto desktop = hv::platform::x11::openDesktop(display);
  if (!desktop) return 1;
  hv::platform::useDesktop(desktop);
  void* host = hv_host(nullptr, [](void*, const char16_t*) { return 3; }, nullptr, u"");
  command(host, hv_host_command, R"({"Kind":"start","Port":)" + std::to_string(port) + "}");
  auto status = nlohmann::json::parse(command(host, hv_host_command, R"({"Kind":"info","Address":"127.0.0.1"})"));
  status["Invitation"]["LocalHost"] = "127.0.0.1";
  std::printf("CODE %s\n", hv::base64Encode(status["Invitation"].dump()).c_str());
  std::fflush(stdout);
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += char(c);
      continue;
    }
    if (line == "quit") break;
    line.clear();
  }
  hv_close(host);
  hv::platform::useDesktop(nullptr);
  desktop.reset();
  std::printf("BYE\n");
  std::fflush(stdout);
  return 0;
}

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
  if (argc == 4 && std::string(argv[1]) == "--serve") return serveMain(argv[2], std::atoi(argv[3]));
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
  const pid_t xserver = xvfb.processId();
  const std::chrono::seconds window(seconds);
  std::printf("Xvfb %s, %d x %d; %d s windows, %d rounds; CPU in %% of one core over the scene alone\n",
              xvfb.display().c_str(), kWidth, kHeight, seconds, rounds);
  std::printf("a pair's CPU: server, client and the X server; serving: server and the X server; viewing: client\n");
  int failures = 0;
  for (const bool scrolling : {false, true}) {
    if (!only.empty() && scrolling != (only == "scrolling")) continue;
    Scene scene(xvfb.display());
    if (scrolling) scene.startScrolling();
    std::printf("\n=== %s ===\n", scrolling ? "text scrolling, 40 lines a second" : "still screen");
    std::printf("%-6s %8s | %9s %9s %7s | %9s %9s %7s | %9s %9s | %10s %10s %7s %7s\n", "round", "scene %",
                "Halvio %", "VNC %", "ratio", "H serve", "V serve", "ratio", "H view", "V view", "Halvio KB/s",
                "VNC KB/s", "H p/s", "V p/s");
    std::vector<double> ours, theirs, ratios, ourServing, theirServing, servingRatios, ourBytes, theirBytes;
    for (int round = 0; round < rounds; ++round) {
      // [0] this process (the viewers and the scene's drawing), [1] the X server, [2] the server process
      const Span floor = measureWindow({getpid(), xserver}, window, nullptr);
      Span halvio, vnc;
      double ourPictures = 0, theirPictures = 0;
      {
        OurSession session;
        if (!session.open(xvfb.display())) {
          std::printf("the viewer could not connect\n");
          ++failures;
          break;
        }
        std::this_thread::sleep_for(3s);  // the first picture, then quiet
        const unsigned pictures = session.framesSoFar();
        halvio = measureWindow({getpid(), xserver, session.serverPid()}, window,
                               [&] { return receivedFrom(session.port); });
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
        vnc = measureWindow({getpid(), xserver, pair.pid}, window, [&] { return pair.receivedBytes(); });
        theirPictures = double(vncUpdates.load() - updates) / double(seconds);
      }
      const auto over = [](double value) { return std::max(0.0, value); };
      const double a = over(halvio.total() - floor.total()), b = over(vnc.total() - floor.total());
      const double aServing = over(halvio.cpu[2] + halvio.cpu[1] - floor.cpu[1]);
      const double bServing = over(vnc.cpu[2] + vnc.cpu[1] - floor.cpu[1]);
      const double aViewing = over(halvio.cpu[0] - floor.cpu[0]), bViewing = over(vnc.cpu[0] - floor.cpu[0]);
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(b > 0 ? a / b : 0);
      ourServing.push_back(aServing);
      theirServing.push_back(bServing);
      servingRatios.push_back(bServing > 0 ? aServing / bServing : 0);
      ourBytes.push_back(halvio.bytesPerSecond);
      theirBytes.push_back(vnc.bytesPerSecond);
      std::printf("%-6d %8.2f | %9.2f %9.2f %7.2f | %9.2f %9.2f %7.2f | %9.2f %9.2f | %10.1f %10.1f %7.1f %7.1f\n",
                  round + 1, 100 * floor.total(), 100 * a, 100 * b, ratios.back(), 100 * aServing, 100 * bServing,
                  servingRatios.back(), 100 * aViewing, 100 * bViewing, halvio.bytesPerSecond / 1024,
                  vnc.bytesPerSecond / 1024, ourPictures, theirPictures);
    }
    using hv::bench::median;
    if (!ratios.empty())
      std::printf("median %8s | %9.2f %9.2f %7.2f | %9.2f %9.2f %7.2f |   (Halvio / VNC: pair CPU %.2f, serving CPU %.2f, "
                  "bytes %.2f)\n",
                  "", 100 * median(ours), 100 * median(theirs), median(ratios), 100 * median(ourServing),
                  100 * median(theirServing), median(servingRatios), median(ratios), median(servingRatios),
                  median(theirBytes) > 0 ? median(ourBytes) / median(theirBytes) : 0.0);
  }
  std::filesystem::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}
