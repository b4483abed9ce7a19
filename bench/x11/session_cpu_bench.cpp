// What an open session costs while the screen stands still and while text
// scrolls, next to TigerVNC's x0vncserver with libvncclient on the same
// Xvfb, in one run. Windows take turns: the scene alone (the floor both pay),
// then Halvio's host and viewer at the picture setting the program's viewer
// sends when a session opens (JPEG at quality 95, the headline), Halvio again
// with PNG tiles (the lossless choice, a second row), and the VNC pair
// (Tight); the pairs alternate which runs first, round by round. A session's CPU is what its window costs over the scene alone:
// the processes of the pair and the X server they read from. Halvio's host
// runs in a process of its own, as x0vncserver does, so each pair is also
// split into its serving side (the server process and what the X server
// spends over the scene, which is the capture) and its viewing side (the
// client, in a process of its own too). Bytes are what the client received,
// read from the kernel's count for its socket; pictures per second are the
// viewers' finished updates (Halvio's pictures taken on their frame events,
// the VNC client's finished framebuffer updates), so a stream that falls
// behind shows. Each side's resident memory is read at the end of its window.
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

// Resident and peak memory of a process, MiB, from /proc.
struct Memory {
  double resident = 0, peak = 0;
};
Memory memoryOf(pid_t pid) {
  Memory memory;
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return memory;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    long kilobytes = 0;
    if (std::sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1) memory.resident = double(kilobytes) / 1024;
    if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) memory.peak = double(kilobytes) / 1024;
  }
  std::fclose(file);
  return memory;
}

// A viewer in a child process of this program (see viewMain and
// vncViewMain), so that its processor time and memory are its own. It
// answers "count" with the pictures it finished and the bytes it received.
struct ViewerProcess {
  std::unique_ptr<hv::test::ChildProcess> child;
  explicit ViewerProcess(std::vector<std::string> arguments) {
    try {
      child = std::make_unique<hv::test::ChildProcess>("/proc/self/exe", std::move(arguments));
      child->expect("READY", 60s);
    } catch (const std::exception&) {
      child.reset();
    }
  }
  ~ViewerProcess() {
    if (!child) return;
    try {
      child->writeLine("quit");
      child->expect("BYE", 10s);
      child->wait();
    } catch (const std::exception&) {
      // killed by pid in ChildProcess's destructor
    }
  }
  bool ok() const { return child != nullptr; }
  pid_t pid() const { return child ? child->pid() : -1; }
  // Pictures finished and bytes received so far.
  std::pair<unsigned, std::uint64_t> count() {
    if (!child) return {0, 0};
    try {
      child->writeLine("count");
      unsigned pictures = 0;
      unsigned long long bytes = 0;
      std::sscanf(child->expect("COUNT ", 10s).c_str(), "%u %llu", &pictures, &bytes);
      return {pictures, bytes};
    } catch (const std::exception&) {
      return {0, 0};
    }
  }
};

// Reads the parent's lines until "quit" or the end of its input.
void readParentLines(const std::function<void(const std::string&)>& onLine) {
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += char(c);
      continue;
    }
    if (line == "quit") break;
    onLine(line);
    line.clear();
  }
}

// Says it is ready, then answers "count" until the parent is done.
void answerParent(const std::function<std::pair<unsigned, std::uint64_t>()>& count) {
  std::printf("READY\n");
  std::fflush(stdout);
  readParentLines([&](const std::string& line) {
    if (line != "count") return;
    const auto [pictures, bytes] = count();
    std::printf("COUNT %u %llu\n", pictures, static_cast<unsigned long long>(bytes));
    std::fflush(stdout);
  });
}

// Halvio's viewer, as the program's window takes each picture: into a buffer
// of its own when the frame event comes.
struct OurViewer {
  void* viewer = nullptr;
  std::mutex lock;
  std::condition_variable arrived;
  unsigned frames = 0, pulled = 0;
  bool stopping = false;
  std::thread puller;

  static void onEvent(void* context, const char16_t* text) {
    if (std::u16string_view(text).find(u"\"Kind\":\"frame\"") == std::u16string_view::npos) return;
    auto* self = static_cast<OurViewer*>(context);
    {
      std::lock_guard guard(self->lock);
      ++self->frames;
    }
    self->arrived.notify_all();
  }
  bool open(const std::string& code, const std::string& quality) {
    viewer = hv_connect(hv::toWide(code).c_str(), &OurViewer::onEvent, this);
    if (viewer == nullptr) return false;
    hv_free(hv_request(viewer, hv::toWide(quality).c_str()));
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
        const bool drawn = hv_frame(viewer, picture.data(), std::int32_t(picture.size()), &width, &height) > 0;
        guard.lock();
        if (drawn) ++pulled;
      }
    });
    return true;
  }
  ~OurViewer() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    arrived.notify_all();
    if (puller.joinable()) puller.join();
    if (viewer) hv_close(viewer);
  }
};

int viewMain(const std::string& code, int port, const std::string& quality) {
  OurViewer ours;
  if (!ours.open(code, quality)) return 1;
  answerParent([&] {
    std::lock_guard guard(ours.lock);
    return std::pair<unsigned, std::uint64_t>(ours.pulled, receivedFrom(port));
  });
  std::printf("BYE\n");
  std::fflush(stdout);
  return 0;
}

// Halvio's host in a child process of this program (see serveMain) and its
// viewer in another.
struct OurSession {
  std::unique_ptr<hv::test::ChildProcess> server;
  std::unique_ptr<ViewerProcess> viewer;
  bool open(const std::string& display, const nlohmann::json& quality) {
    const int port = hv::test::freeLoopbackPort();
    std::string code;
    try {
      server = std::make_unique<hv::test::ChildProcess>("/proc/self/exe",
                                                        std::vector<std::string>{"--serve", display, std::to_string(port)});
      code = server->expect("CODE ");
    } catch (const std::exception&) {
      return false;
    }
    viewer = std::make_unique<ViewerProcess>(std::vector<std::string>{"--view", code, std::to_string(port), quality.dump()});
    return viewer->ok();
  }
  pid_t serverPid() const { return server ? server->pid() : -1; }
  ~OurSession() {
    viewer.reset();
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
  readParentLines([](const std::string&) {});
  hv_close(host);
  hv::platform::useDesktop(nullptr);
  desktop.reset();
  std::printf("BYE\n");
  std::fflush(stdout);
  return 0;
}

void quietLog(const char*, ...) {}

std::atomic<unsigned> vncUpdates{0};

// libvncclient's viewer, as a child process of this program.
int vncViewMain(int port) {
  rfbClientLog = rfbClientErr = quietLog;
  rfbClient* client = rfbGetClient(8, 3, 4);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = port;
  client->appData.encodingsString = "tight";
  client->FinishedFrameBufferUpdate = [](rfbClient*) { ++vncUpdates; };
  if (!rfbInitClient(client, nullptr, nullptr)) return 1;  // rfbInitClient frees it on failure
  std::atomic<bool> running{true};
  // The client sleeps in its own wait until the server speaks; a second
  // is only how often it looks at the flag that ends it.
  std::thread reader([&] {
    while (running.load()) {
      const int ready = WaitForMessage(client, 1000000);
      if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client))) break;
    }
  });
  answerParent([&] {
    tcp_info info{};
    socklen_t size = sizeof info;
    const std::uint64_t bytes =
        ::getsockopt(client->sock, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_bytes_received : 0;
    return std::pair<unsigned, std::uint64_t>(vncUpdates.load(), bytes);
  });
  running = false;
  reader.join();
  rfbClientCleanup(client);
  std::printf("BYE\n");
  std::fflush(stdout);
  return 0;
}

struct VncPair {
  pid_t pid = -1;
  int port = 0;
  std::unique_ptr<ViewerProcess> viewer;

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
    if (listening) viewer = std::make_unique<ViewerProcess>(std::vector<std::string>{"--vnc-view", std::to_string(port)});
  }
  bool ok() const { return viewer && viewer->ok(); }
  ~VncPair() {
    viewer.reset();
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

// The picture settings Halvio is measured at: what the program's viewer
// sends when a session opens with its default display settings (profile 1,
// quality 95, a picture every 33 ms), and the lossless choice (quality 100 in
// the first profile).
struct Setting {
  const char* name;
  nlohmann::json command;
};
const Setting kSettings[] = {
    {"Halvio JPEG 95", {{"Kind", "quality"}, {"Text", "jpeg"}, {"Number", 95}, {"X", 0}, {"IntervalMs", 33}}},
    {"Halvio PNG", {{"Kind", "quality"}, {"Text", "png"}, {"Number", 100}, {"X", 0}, {"IntervalMs", 33}}},
};
constexpr std::size_t kVnc = std::size(kSettings);  // the VNC pair's index among the measured sides

// One side's figures over one window, each over the scene alone, in parts of
// one core.
struct Side {
  std::vector<double> pair, serving, viewing, bytes, pictures, serverMemory, viewerMemory;
};

// Below this a side's CPU share is noise on a shared machine: shares are
// printed, not their ratio.
constexpr double kNoise = 0.005;

void printRatio(const char* what, double ours, double theirs) {
  if (ours < kNoise && theirs < kNoise)
    std::printf("  %s: both under 0.5 %% of a core (Halvio %.2f %%, VNC %.2f %%), no ratio\n", what, 100 * ours,
                100 * theirs);
  else
    std::printf("  %s: %.2f (Halvio %.2f %%, VNC %.2f %%)\n", what, theirs > 0 ? ours / theirs : 0.0, 100 * ours,
                100 * theirs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--serve") return serveMain(argv[2], std::atoi(argv[3]));
  if (argc == 5 && std::string(argv[1]) == "--view") return viewMain(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc == 3 && std::string(argv[1]) == "--vnc-view") return vncViewMain(std::atoi(argv[2]));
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
  const auto printLoad = [](const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
  };
  std::printf("Xvfb %s, %d x %d; %d s windows, %d rounds; CPU in %% of one core over the scene alone\n",
              xvfb.display().c_str(), kWidth, kHeight, seconds, rounds);
  std::printf("a pair's CPU: server, client and the X server; serving: server and the X server; viewing: client\n");
  printLoad("at the start");
  int failures = 0;
  for (const bool scrolling : {false, true}) {
    if (!only.empty() && scrolling != (only == "scrolling")) continue;
    Scene scene(xvfb.display());
    if (scrolling) scene.startScrolling();
    std::printf("\n=== %s ===\n", scrolling ? "text scrolling, 40 lines a second" : "still screen");
    std::printf("%-6s %-16s %8s %9s %9s %11s %9s %10s %10s\n", "round", "side", "pair %", "serving %", "viewing %",
                "KB/s", "pictures/s", "server MiB", "viewer MiB");
    Side sides[kVnc + 1];
    const auto over = [](double value) { return std::max(0.0, value); };
    for (int round = 0; round < rounds && failures == 0; ++round) {
      // [0] this process (the scene's drawing), [1] the X server, [2] the server, [3] the viewer
      const Span floor = measureWindow({getpid(), xserver}, window, nullptr);
      std::printf("%-6d %-16s %8.2f\n", round + 1, "scene alone", 100 * floor.total());
      // One side's window, once its first picture has come and gone.
      const auto measure = [&](std::size_t index, pid_t server, ViewerProcess& viewer) {
        std::this_thread::sleep_for(3s);
        const auto [pictures0, bytes0] = viewer.count();
        const Span span = measureWindow({getpid(), xserver, server, viewer.pid()}, window, nullptr);
        const auto [pictures1, bytes1] = viewer.count();
        Side& side = sides[index];
        side.pair.push_back(over(span.total() - floor.total()));
        side.serving.push_back(over(span.cpu[2] + span.cpu[1] - floor.cpu[1]));
        side.viewing.push_back(span.cpu[3]);
        side.bytes.push_back(double(bytes1 - bytes0) / double(seconds));
        side.pictures.push_back(double(pictures1 - pictures0) / double(seconds));
        side.serverMemory.push_back(memoryOf(server).resident);
        side.viewerMemory.push_back(memoryOf(viewer.pid()).resident);
        std::printf("%-6d %-16s %8.2f %9.2f %9.2f %11.1f %9.1f %10.1f %10.1f\n", round + 1,
                    index < kVnc ? kSettings[index].name : "VNC (Tight)", 100 * side.pair.back(),
                    100 * side.serving.back(), 100 * side.viewing.back(), side.bytes.back() / 1024,
                    side.pictures.back(), side.serverMemory.back(), side.viewerMemory.back());
      };
      const auto ours = [&] {
        for (std::size_t index = 0; index < kVnc && failures == 0; ++index) {
          OurSession session;
          if (!session.open(xvfb.display(), kSettings[index].command)) {
            std::printf("the viewer could not connect\n");
            ++failures;
            return;
          }
          measure(index, session.serverPid(), *session.viewer);
        }
      };
      const auto theirs = [&] {
        VncPair pair(xvfb.display());
        if (!pair.ok()) {
          std::printf("the VNC pair did not start (packages tigervnc-scraping-server, libvncclient)\n");
          ++failures;
          return;
        }
        measure(kVnc, pair.pid, *pair.viewer);
      };
      if (round % 2 == 0) {
        ours();
        if (failures == 0) theirs();
      } else {
        theirs();
        if (failures == 0) ours();
      }
    }
    if (failures != 0) break;
    using hv::bench::median;
    const Side& vnc = sides[kVnc];
    for (std::size_t index = 0; index < kVnc; ++index) {
      const Side& side = sides[index];
      std::printf("median, %s / VNC (Tight)%s:\n", kSettings[index].name,
                  index == 0 ? ", the program's default" : "");
      printRatio("pair CPU", median(side.pair), median(vnc.pair));
      printRatio("serving CPU", median(side.serving), median(vnc.serving));
      printRatio("viewing CPU", median(side.viewing), median(vnc.viewing));
      const double theirBytes = median(vnc.bytes);
      std::printf("  bytes: %.2f (Halvio %.1f KB/s, VNC %.1f KB/s)\n", theirBytes > 0 ? median(side.bytes) / theirBytes : 0.0,
                  median(side.bytes) / 1024, theirBytes / 1024);
      std::printf("  resident memory: host %.2f (%.1f MiB against x0vncserver's %.1f), viewer %.2f (%.1f MiB against "
                  "libvncclient's %.1f)\n",
                  median(side.serverMemory) / std::max(1e-9, median(vnc.serverMemory)), median(side.serverMemory),
                  median(vnc.serverMemory), median(side.viewerMemory) / std::max(1e-9, median(vnc.viewerMemory)),
                  median(side.viewerMemory), median(vnc.viewerMemory));
    }
  }
  printLoad("at the end");
  std::filesystem::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}
