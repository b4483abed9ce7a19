// Screen capture on a real X display (an Xvfb of the benchmark's own), and
// the time from a full-screen change on the host's display until the
// viewer's hv_frame returns the new picture, next to a VNC server scraping
// the same display (TigerVNC's x0vncserver, Tight encoding, libvncclient).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <rfb/rfbclient.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/program_arguments.h"
#include "base/utilities.h"
#include "bench/support/desktop_picture.h"
#include "halvio_core.h"
#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_grabber.h"
#include "session/monitors.h"
#include "session/picture.h"
#include "session/tile_workers.h"
#include "support/loopback.h"
#include "support/xvfb_server.h"

// Handed to posix_spawnp so the spawned VNC server inherits this process's environment, including
// the LOCALAPPDATA that main sets.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// With 512-pixel tiles a 1920 x 1080 screen has 4 columns and 3 rows, 12 tiles; the last column is
// 384 wide and the last row 56 high.
constexpr int kWidth = 1920, kHeight = 1080, kTile = 512;
// 1920 * 1080 * 4 = 8,294,400 bytes, the 8.3 MB the capture heading prints.
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Stats {
  double median = 0, p10 = 0, p90 = 0, mean = 0;
};

// Takes the samples by value so sorting leaves the caller's vector alone; an empty vector gives
// all zeros. at(q) picks the sorted index floor(q * n), clamped to n - 1: for 60 samples the
// median is index 30, p10 index 6 and p90 index 54. The mean is built from v / n terms.
Stats stats(std::vector<double> samples) {
  Stats s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
  s.median = at(0.5);
  s.p10 = at(0.1);
  s.p90 = at(0.9);
  for (const double v : samples) s.mean += v / double(samples.size());
  return s;
}

// Median milliseconds of repeated calls.
double medianMs(int reps, const std::function<void()>& work) {
  // Each call is timed on its own, so a single slow repetition moves the median little.
  std::vector<double> samples;
  for (int i = 0; i < reps; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(msSince(start));
  }
  return stats(samples).median;
}

// Something like a desktop (gradient, windows, lines of "text"), or one flat
// colour, with a marker block in every tile whose colour tells the two
// pictures apart.
std::vector<std::uint8_t> desktopPicture(unsigned seed, std::uint32_t marker, bool flat) {
  // Four bytes per pixel, written as 32-bit words through pixels.
  std::vector<std::uint8_t> bytes(kFrameBytes);
  auto* pixels = reinterpret_cast<std::uint32_t*>(bytes.data());
  // Flat pictures differ by seed: seed 1 gives 0x006080A0 and seed 2 gives 0x0080A0C0.
  if (flat)
    std::fill(pixels, pixels + kWidth * kHeight, 0x00406080u + seed * 0x00202020u);
  else
    hv::bench::paintDesktopLike(pixels, kWidth, kHeight, seed);
  // A 32 x 32 block at offsets 8 to 39 inside each tile; in the bottom row (ty = 1024) it spans
  // rows 1032 to 1063, still on screen.
  for (int ty = 0; ty < kHeight; ty += kTile)
    for (int tx = 0; tx < kWidth; tx += kTile)
      for (int y = ty + 8; y < ty + 40; ++y)
        for (int x = tx + 8; x < tx + 40; ++x) pixels[y * kWidth + x] = marker;
  return bytes;
}

// True when every tile's marker shows colour (0xRRGGBB), within the loss of
// JPEG; read through the channel offsets of the picture's pixel layout.
bool markersShow(const std::uint8_t* pixels, int stride, int red, int green, int blue, std::uint32_t colour) {
  // Samples one pixel per tile at (tx + 24, ty + 24), the middle of the block desktopPicture
  // paints. stride is in bytes, and red, green and blue are byte offsets within a 4-byte pixel.
  // The check returns false at the first tile whose channel is off by more than 60.
  for (int ty = 0; ty < kHeight; ty += kTile)
    for (int tx = 0; tx < kWidth; tx += kTile) {
      const std::uint8_t* p = pixels + std::size_t(ty + 24) * std::size_t(stride) + std::size_t(tx + 24) * 4;
      if (std::abs(int(p[red]) - int((colour >> 16) & 0xFF)) > 60 ||
          std::abs(int(p[green]) - int((colour >> 8) & 0xFF)) > 60 || std::abs(int(p[blue]) - int(colour & 0xFF)) > 60)
        return false;
    }
  return true;
}

// Picture 0 carries a red marker and picture 1 a blue one. They differ by 255 in both red and
// blue, far beyond the 60 tolerance, so JPEG loss cannot make one pass for the other.
constexpr std::uint32_t kMarkers[2] = {0xFF0000, 0x0000FF};

// The benchmark's own connection: puts the two pictures on the server and
// swaps the screen between them.
class Scene {
 public:
  // Each picture is uploaded once into a server-side pixmap, so that show() is only a copy inside
  // the server.
  Scene(const std::string& name, bool flat) : display(XOpenDisplay(name.c_str())) {
    const int screen = DefaultScreen(display);
    for (int i = 0; i < 2; ++i) {
      pictures[i] = desktopPicture(unsigned(i + 1), kMarkers[i], flat);
      // Depth 24 matches the Xvfb screen that main opens at 24 bits.
      pixmaps[i] = XCreatePixmap(display, DefaultRootWindow(display), kWidth, kHeight, 24);
      // The image wraps the vector's bytes in place. A bitmap pad of 32 and bytes_per_line of 0
      // let Xlib work out 1920 * 4 bytes per row.
      XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(pictures[i].data()), kWidth, kHeight, 32, 0);
      XPutImage(display, pixmaps[i], DefaultGC(display, screen), image, 0, 0, 0, 0, kWidth, kHeight);
      // Nulling data first keeps XDestroyImage from freeing memory that the vector owns.
      image->data = nullptr;
      XDestroyImage(image);
    }
    // The screen starts on picture 0, so the first change the latency loop makes (to picture 1) is
    // visible.
    show(0);
  }
  ~Scene() {
    // The pixmaps are freed before the connection that created them is closed.
    for (const Pixmap pixmap : pixmaps) XFreePixmap(display, pixmap);
    XCloseDisplay(display);
  }
  // Returns once the server has changed every pixel.
  void show(int which) {
    // XSync blocks until the server has processed the copy, so any time taken after show() returns
    // falls after the pixels changed.
    XCopyArea(display, pixmaps[which], DefaultRootWindow(display), DefaultGC(display, DefaultScreen(display)), 0, 0,
              kWidth, kHeight, 0, 0);
    XSync(display, False);
  }
  Display* connection() const { return display; }
  const std::vector<std::uint8_t>& picture(int which) const { return pictures[which]; }

 private:
  Display* display;
  // The pictures are kept for the scene's lifetime so picture() can hand them out.
  std::vector<std::uint8_t> pictures[2];
  Pixmap pixmaps[2] = {};
};

void captureFigures(const std::string& name, Scene& scene) {
  // memcpy is timed first, so every later figure can be shown as a multiple of it.
  std::printf("Capture of 1920 x 1080 (32 bits per pixel, 8.3 MB), median per frame\n");
  std::vector<std::uint8_t> from(kFrameBytes, 1), to(kFrameBytes, 2);
  const double copy = medianMs(200, [&] { std::memcpy(to.data(), from.data(), kFrameBytes); });
  std::printf("  %-58s %8.3f ms\n", "memcpy of the same bytes (the floor)", copy);

  // The server's copy alone, into one reused segment.
  Display* display = scene.connection();
  // XShmCreateImage with no data only fixes the layout; its bytes_per_line then sizes the segment
  // created by shmget.
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, 0), 24, ZPixmap, nullptr, &segment, kWidth, kHeight);
  segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  XShmAttach(display, &segment);
  XSync(display, False);
  // The segment is marked for removal only after XSync confirms the server has attached. It is
  // freed once both sides detach and cannot outlive the process.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  // The timed work is only the server's copy into the already attached segment, with no
  // allocation.
  const double shmOnly =
      medianMs(200, [&] { XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes); });
  // Teardown runs in order: the server detaches, XSync waits for that, then the local mapping is
  // dropped and data nulled so XDestroyImage does not free shared memory.
  XShmDetach(display, &segment);
  XSync(display, False);
  shmdt(segment.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  std::printf("  %-58s %8.3f ms\n", "XShmGetImage alone, segment reused", shmOnly);

  // Every call allocates and frees a whole image; this path is slower, so only 20 repetitions.
  const double xlib = medianMs(20, [&] {
    XImage* fresh = XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    XDestroyImage(fresh);
  });
  std::printf("  %-58s %8.3f ms\n", "XGetImage of Xlib, into fresh memory", xlib);

  const hv::platform::Rect whole{0, 0, kWidth, kHeight};
  // Both transfer paths are timed with and without the pointer painted. GetImage gets 40
  // repetitions instead of 200 because each one costs more.
  for (const auto transfer : {hv::platform::x11::Transfer::sharedMemory, hv::platform::x11::Transfer::getImage}) {
    auto grabber = hv::platform::x11::openGrabber(name, transfer);
    for (const bool pointer : {false, true}) {
      const double ms = medianMs(transfer == hv::platform::x11::Transfer::sharedMemory ? 200 : 40,
                                 [&] { grabber->grab(whole, pointer, to.data()); });
      const std::string label = std::string("grabber, ") +
                                (transfer == hv::platform::x11::Transfer::sharedMemory ? "MIT-SHM" : "GetImage") +
                                (pointer ? ", pointer painted" : "") + " (into the caller's buffer)";
      std::printf("  %-58s %8.3f ms  (%.1f x memcpy)\n", label.c_str(), ms, ms / copy);
    }
  }

  hv::Capturer capturer;
  hv::Picture picture;
  // Goes through the desktop that main installed with useDesktop; as the labels show, an empty
  // monitor name means the whole screen.
  const double session = medianMs(200, [&] { capturer.capture(0, true, "", picture); });
  std::printf("  %-58s %8.3f ms  (%.1f x memcpy)\n", "the session's capture: monitor look-up, grab, pointer", session,
              session / copy);
  // As the label reads it, 1280 is the target width, giving 1280 x 720 at this aspect ratio.
  const double scaled = medianMs(40, [&] { capturer.capture(1280, false, "", picture); });
  std::printf("  %-58s %8.3f ms\n", "the session's capture scaled to 1280 x 720", scaled);

  std::printf("\nMonitor look-up (once per picture and per pointer event), median\n");
  const double cachedVirtual = medianMs(500, [] { hv::findMonitor(""); });
  const double cachedNamed = medianMs(500, [] { hv::findMonitor("screen"); });
  // For contrast, opens a connection, asks XRandR for the active monitors and closes it again, so
  // each question pays for a connection.
  const double shortLived = medianMs(100, [&] {
    Display* once = XOpenDisplay(name.c_str());
    int count = 0;
    XRRFreeMonitors(XRRGetMonitors(once, DefaultRootWindow(once), True, &count));
    XCloseDisplay(once);
  });
  std::printf("  %-58s %8.3f ms\n", "whole screen (\"\"), this thread's kept connection", cachedVirtual);
  std::printf("  %-58s %8.3f ms\n", "named monitor, this thread's kept connection", cachedNamed);
  std::printf("  %-58s %8.3f ms\n", "named monitor over a connection opened for the question", shortLived);
}

// Where the time of a whole-screen change goes, step by step, on the
// benchmark's two pictures.
void pieceFigures(Scene& scene) {
  std::printf("\nPieces of one whole-screen change (12 tiles), median per frame\n");
  hv::Capturer capturer;
  hv::Picture now, before;
  // before holds picture 1 while the screen shows picture 0, so every timed capture into now
  // differs from before in all 12 tiles, the worst case.
  scene.show(1);
  capturer.capture(0, false, "", before);
  scene.show(0);
  const double capture = medianMs(50, [&] { capturer.capture(0, false, "", now); });
  const double diff = medianMs(50, [&] {
    int changed = 0;
    for (int y = 0; y < kHeight; y += kTile)
      for (int x = 0; x < kWidth; x += kTile)
        changed += hv::tileChanged(now, before, x, y, std::min(kTile, kWidth - x), std::min(kTile, kHeight - y));
  });
  std::printf("  %-44s %8.2f ms\n", "capture", capture);
  std::printf("  %-44s %8.2f ms\n", "change detection", diff);
  for (const bool png : {true, false}) {
    std::vector<std::vector<std::uint8_t>> files(12);
    // As the frame thread does it: the encoder's threads, the caller among them.
    const auto encodeAll = [&](hv::TileEncoder& encoder) {
      // 95 matches the "JPEG 95" label, and 12 matches the number of add() calls that follow.
      encoder.begin(now, png, 95, 12);
      for (int i = 0; i < 12; ++i) {
        // i % 4 is the column and i / 4 the row; i = 11 gives x = 1536, y = 1024.
        const int x = (i % 4) * kTile, y = (i / 4) * kTile;
        encoder.add(x, y, std::min(kTile, kWidth - x), std::min(kTile, kHeight - y));
      }
      encoder.finish();
    };
    // serial has one thread. parallel is default-constructed, and its thread count is reported
    // through TileWorkers::usableThreads().
    hv::TileEncoder serial(1), parallel;
    const double encode = medianMs(png ? 10 : 30, [&] { encodeAll(serial); });
    const double encodeParallel = medianMs(png ? 10 : 30, [&] { encodeAll(parallel); });
    // Uses the parallel encoder's Base64 output from its last run, decoded back to raw PNG or JPEG
    // bytes for the size total and the decode timing.
    for (int i = 0; i < 12; ++i) files[std::size_t(i)] = hv::base64Decode(parallel[std::size_t(i)].text);
    std::size_t bytes = 0;
    for (const auto& file : files) bytes += file.size();
    std::vector<std::string> texts(12);
    // Re-encodes the same files so that Base64's share can be told apart from the encode figure.
    const double base64 = medianMs(30, [&] {
      for (std::size_t i = 0; i < 12; ++i) texts[i] = hv::base64Encode(files[i]);
    });
    hv::Picture tile;
    const double decode = medianMs(png ? 10 : 30, [&] {
      // The same tile Picture is reused for all 12 decodes.
      for (const auto& file : files) hv::decodeImage(file.data(), file.size(), 512, 512, tile);
    });
    const char* format = png ? "PNG" : "JPEG 95";
    std::printf("  %-44s %8.2f ms  (%zu KB)\n", (std::string("encode + Base64, ") + format + ", 1 thread").c_str(),
                encode, bytes / 1024);
    std::printf("  %-44s %8.2f ms\n",
                (std::string("encode + Base64, ") + format + ", " + std::to_string(hv::TileWorkers::usableThreads()) +
                 " threads").c_str(),
                encodeParallel);
    std::printf("  %-44s %8.2f ms\n", (std::string("Base64 alone, ") + format).c_str(), base64);
    std::printf("  %-44s %8.2f ms\n", (std::string("decode, one tile after another, ") + format).c_str(), decode);
  }
}

// --- Our viewer -------------------------------------------------------------

struct FrameSignal {
  // Guards frames and times, which the viewer's callback thread writes and measure() reads.
  std::mutex lock;
  std::condition_variable arrived;
  // Lets a waiter tell whether a frame event arrived after the moment it last looked.
  unsigned frames = 0;
  // Arrival time of each frame event; measure() looks here for the first event after a grab.
  std::vector<Clock::time_point> times;
  static void onEvent(void* context, const char16_t* text) {
    // Events whose text lacks "Kind":"frame" are ignored; every frame event is counted,
    // timestamped and wakes all waiters.
    if (std::u16string_view(text).find(u"\"Kind\":\"frame\"") == std::u16string_view::npos) return;
    auto* self = static_cast<FrameSignal*>(context);
    std::lock_guard guard(self->lock);
    ++self->frames;
    self->times.push_back(Clock::now());
    self->arrived.notify_all();
  }
};

// The X11 desktop with the start and end of every grab noted, so that the
// wait for the next capture can be told from the work after it.
class TimedDesktop final : public hv::platform::Desktop {
 public:
  // Without damage, the frame thread captures at every interval as a
  // desktop that cannot report changes makes it.
  TimedDesktop(std::shared_ptr<hv::platform::Desktop> inner, bool damage) : wrapped(std::move(inner)), damage(damage) {}
  std::vector<hv::platform::MonitorRecord> monitors() override { return wrapped->monitors(); }
  hv::platform::Rect virtualScreen() override { return wrapped->virtualScreen(); }
  void send(const hv::platform::KeyEvent& event) override { wrapped->send(event); }
  void send(const hv::platform::MouseEvent& event) override { wrapped->send(event); }
  std::unique_ptr<hv::platform::ChangeWatch> watchChanges(bool pointer, std::function<void()> onChange) override {
    if (!damage) return Desktop::watchChanges(pointer, std::move(onChange));
    return wrapped->watchChanges(pointer, std::move(onChange));
  }
  // Every grabber opened through this desktop records a (start, end) pair per grab under
  // desktop.lock. Each grabber holds a reference to this desktop, which ourLatency keeps alive
  // until after hv_close.
  std::unique_ptr<hv::platform::ScreenGrabber> openGrabber() override {
    struct Grabber final : hv::platform::ScreenGrabber {
      TimedDesktop& desktop;
      std::unique_ptr<hv::platform::ScreenGrabber> inner;
      Grabber(TimedDesktop& desktop, std::unique_ptr<hv::platform::ScreenGrabber> inner)
          : desktop(desktop), inner(std::move(inner)) {}
      void grab(const hv::platform::Rect& rect, bool pointer, std::uint8_t* out) override {
        const auto start = Clock::now();
        inner->grab(rect, pointer, out);
        std::lock_guard guard(desktop.lock);
        desktop.grabs.emplace_back(start, Clock::now());
      }
    };
    return std::make_unique<Grabber>(*this, wrapped->openGrabber());
  }

  // Lets ourLatency put back the desktop it wrapped.
  std::shared_ptr<hv::platform::Desktop> inner() const { return wrapped; }

  std::mutex lock;
  // Filled by grabbers on the capture thread; read and cleared by measure() under lock.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> grabs;

 private:
  std::shared_ptr<hv::platform::Desktop> wrapped;
  bool damage;
};

std::string command(void* handle, char16_t* (*function)(void*, const char16_t*), const std::string& json) {
  // The JSON goes in as UTF-16. A null reply becomes an empty string, and the reply is handed to
  // hv_free either way.
  char16_t* reply = function(handle, hv::toWide(json).c_str());
  std::string text = reply != nullptr ? hv::toUtf8(reply) : "";
  hv_free(reply);
  return text;
}

// Changes the screen at a random moment of the capture interval, count
// times, and measures until measure() says the viewer has the new picture.
std::vector<double> latencies(Scene& scene, int count, const std::function<bool(int, Clock::time_point)>& measure,
                              std::vector<double>& failures) {
  // A fixed seed of 7 gives every row the same sequence of delays, so the rows can be compared.
  std::mt19937 random(7);
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    // Alternates between the pictures starting with 1; i = 0 shows picture 1 and i = 1 shows
    // picture 0.
    const int which = (i + 1) % 2;
    // Sleeps 20 ms plus up to 39.999 ms. Against a 33 ms capture interval this puts changes at
    // spread-out phases of the interval.
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 40000));
    scene.show(which);
    // Taken after show() has returned, so after XSync.
    const auto changed = Clock::now();
    // A change that measure() gives up on goes to failures with its elapsed time, not into the
    // samples.
    if (measure(which, changed))
      samples.push_back(msSince(changed));
    else
      failures.push_back(msSince(changed));
  }
  return samples;
}

void printLatency(const char* label, const std::vector<double>& samples) {
  const Stats s = stats(samples);
  std::printf("  %-34s median %6.1f ms   p10 %6.1f   p90 %6.1f   mean %6.1f   (%zu changes)\n", label, s.median,
              s.p10, s.p90, s.mean, samples.size());
}

// Measures and prints one row, with where the time went beneath it.
void ourLatency(Scene& scene, const std::string& label, const std::string& qualityRequest, int count, bool damage) {
  // Wraps whatever desktop is installed and installs the wrapper, so the host created next
  // captures through the timing grabbers.
  auto timed = std::make_shared<TimedDesktop>(hv::platform::desktop(), damage);
  hv::platform::useDesktop(timed);
  void* host = hv_host(nullptr, [](void*, const char16_t*) { return 3; }, nullptr, u"");
  // The host listens on a free loopback port; info then yields the invitation the viewer needs.
  command(host, hv_host_command, R"({"Kind":"start","Port":)" + std::to_string(hv::test::freeLoopbackPort()) + "}");
  auto status = nlohmann::json::parse(command(host, hv_host_command, R"({"Kind":"info","Address":"127.0.0.1"})"));
  status["Invitation"]["LocalHost"] = "127.0.0.1";
  FrameSignal signal;
  void* viewer = hv_connect(hv::toWide(hv::base64Encode(status["Invitation"].dump())).c_str(), &FrameSignal::onEvent,
                            &signal);
  std::vector<double> samples, failures;
  if (viewer == nullptr) {
    std::printf("  the viewer could not connect: %s\n", status.dump().c_str());
    hv_close(host);
    return;
  }
  // An empty request leaves the default PNG tiles, as the first row's label says.
  if (!qualityRequest.empty()) command(viewer, hv_request, qualityRequest);
  std::vector<std::uint8_t> picture(kFrameBytes);
  // Where each change's time went: waiting for the next capture, the
  // capture, everything up to the viewer's frame event, and hv_frame.
  std::vector<double> waits, captures, pipelines, pulls;
  // Polls for up to 3 s. frames is read before unlocking, then hv_frame is pulled; if the markers
  // do not show yet, it waits up to 1 s for frames to move past that reading, so an event that
  // lands during hv_frame still wakes it at once.
  const auto measure = [&](int which, Clock::time_point changed) {
    std::unique_lock guard(signal.lock);
    while (Clock::now() - changed < std::chrono::seconds(3)) {
      const unsigned seen = signal.frames;
      guard.unlock();
      std::int32_t width = 0, height = 0;
      const std::int32_t size = hv_frame(viewer, picture.data(), picture.size(), &width, &height);
      // Only a full 1920 x 1080 frame is checked. The offsets 2, 1 and 0 read red from byte 2 and
      // blue from byte 0 of each pixel.
      if (size == std::int32_t(kFrameBytes) && markersShow(picture.data(), kWidth * 4, 2, 1, 0, kMarkers[which])) {
        const auto done = Clock::now();
        // The grabs lock is taken before the signal lock.
        std::lock_guard grabsGuard(timed->lock);
        guard.lock();
        // The first grab starting at or after the change is the one that can contain it; then the
        // first frame event at or after that grab ended. For example, a grab from 12 to 20 ms, an
        // event at 45 and done at 47 give wait 12, capture 8, pipeline 25 and hv_frame 2.
        const auto grab = std::find_if(timed->grabs.begin(), timed->grabs.end(),
                                       [&](const auto& g) { return g.first >= changed; });
        if (grab != timed->grabs.end()) {
          const auto event = std::find_if(signal.times.begin(), signal.times.end(),
                                          [&](const auto& t) { return t >= grab->second; });
          // If no matching event came before done, the latency sample still counts but this change
          // adds nothing to the breakdown.
          if (event != signal.times.end() && *event <= done) {
            const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
            waits.push_back(ms(changed, grab->first));
            captures.push_back(ms(grab->first, grab->second));
            pipelines.push_back(ms(grab->second, *event));
            pulls.push_back(ms(*event, done));
          }
        }
        // Clearing both logs keeps grabs and events from idle time between changes out of the next
        // change's search.
        timed->grabs.clear();
        signal.times.clear();
        return true;
      }
      guard.lock();
      signal.arrived.wait_for(guard, std::chrono::seconds(1), [&] { return signal.frames != seen; });
    }
    return false;
  };
  latencies(scene, 4, measure, failures);  // the first pictures settle the session
  failures.clear();
  // The warm-up's breakdowns are dropped together with its failures.
  waits.clear(), captures.clear(), pipelines.clear(), pulls.clear();
  samples = latencies(scene, count, measure, failures);
  hv_close(viewer);
  hv_close(host);
  // Puts back the unwrapped desktop, so the next row's wrapper does not nest inside this one.
  hv::platform::useDesktop(timed->inner());
  printLatency(label.c_str(), samples);
  if (!failures.empty()) std::printf("  %zu changes never reached the viewer\n", failures.size());
  std::printf("    medians: wait for the next capture %.1f ms, capture %.1f ms, "
              "encode + send + decode + event %.1f ms, hv_frame %.1f ms\n",
              stats(waits).median, stats(captures).median, stats(pipelines).median, stats(pulls).median);
}

// --- The VNC server ----------------------------------------------------------

void quietLog(const char*, ...) {}

// Spawns the X0tigervnc scraping server on a free loopback port with no security and shared
// sessions; its stdout and stderr go to /dev/null.
struct VncServer {
  pid_t pid = -1;
  int port = 0;
  VncServer(const std::string& display) {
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
    // A failed spawn leaves pid at -1, which both the constructor's wait and the destructor check.
    if (posix_spawnp(&pid, "X0tigervnc", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Bounded wait until it accepts connections.
    for (int attempt = 0; pid > 0 && attempt < 250; ++attempt) {
      if (hv::test::acceptsOnLoopback(port)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~VncServer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // It has been seen to ignore the request under load: bounded, then killed.
    int status;
    // Polls for 100 * 20 ms = 2 s before sending SIGKILL. The final blocking waitpid reaps the
    // child either way.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
};

std::vector<double> vncLatency(Scene& scene, const std::string& display, int count) {
  std::vector<double> samples, failures;
  VncServer server(display);
  if (server.pid <= 0) {
    std::printf("  X0tigervnc did not start (package tigervnc-scraping-server)\n");
    return samples;
  }
  rfbClientLog = rfbClientErr = quietLog;
  // libvncclient's arguments are bits per sample, samples per pixel and bytes per pixel: 8, 3 and
  // 4 give 32-bit pixels matching kFrameBytes.
  rfbClient* client = rfbGetClient(8, 3, 4);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = server.port;
  // Asks the server for Tight encoding only.
  client->appData.encodingsString = "tight";
  if (!rfbInitClient(client, nullptr, nullptr)) {
    std::printf("  the VNC client could not connect\n");
    return samples;
  }
  // The client keeps reading while the benchmark waits between changes.
  std::mutex lock;
  std::condition_variable updated;
  unsigned updates = 0;
  std::vector<std::uint8_t> shown(kFrameBytes);
  std::atomic<bool> running{true};
  // Runs on the reader thread after each complete update; it copies the whole framebuffer into
  // shown under lock and wakes measure().
  std::function<void()> onFinished = [&] {
    std::lock_guard guard(lock);
    std::memcpy(shown.data(), client->frameBuffer, kFrameBytes);
    ++updates;
    updated.notify_all();
  };
  // The static's address is the key for the client-data slot; the capture-less lambda below
  // converts to the C callback and fetches the std::function through that key.
  static int tag;
  rfbClientSetClientData(client, &tag, &onFinished);
  client->FinishedFrameBufferUpdate = [](rfbClient* c) {
    (*static_cast<std::function<void()>*>(rfbClientGetClientData(c, &tag)))();
  };
  std::thread reader([&] {
    while (running.load()) {
      // Waits at most 20000 µs (20 ms) per call, so the running flag is checked at least that
      // often. An error, or a message that fails to handle, ends the reader.
      const int ready = WaitForMessage(client, 20000);
      if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client))) break;
    }
  });
  // Reads only shown, the copy made under the same lock, never the live framebuffer. It waits up
  // to 1 s at a time for a new update, for 3 s in all.
  const auto measure = [&](int which, Clock::time_point changed) {
    std::unique_lock guard(lock);
    while (Clock::now() - changed < std::chrono::seconds(3)) {
      // libvncclient lays pixels out red, green, blue, pad.
      if (markersShow(shown.data(), kWidth * 4, 0, 1, 2, kMarkers[which])) return true;
      const unsigned seen = updates;
      updated.wait_for(guard, std::chrono::seconds(1), [&] { return updates != seen; });
    }
    return false;
  };
  // Four warm-up changes, whose failures are then discarded.
  latencies(scene, 4, measure, failures);
  failures.clear();
  samples = latencies(scene, count, measure, failures);
  // The reader is stopped and joined before rfbClientCleanup, so it never touches the client after
  // cleanup.
  running.store(false);
  reader.join();
  rfbClientCleanup(client);
  if (!failures.empty()) std::printf("  %zu changes never reached the VNC client\n", failures.size());
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: x11_bench [changes]\nTimes X11 capture and a remote session against a VNC server on Xvfb.", 0, 1);
  hv::test::flushEveryLine();
  // The number of measured changes defaults to 60.
  const int changes = argc > 1 ? hv::test::integerArgument(argv[1], "usage: x11_bench [changes]") : 60;
  // The host makes a device identity: keep it out of the user's own folder.
  char scratch[] = "/tmp/hvbench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  setenv("LOCALAPPDATA", scratch, 1);
  // The Xvfb screen matches the constants above; the desktop opened on it is installed for
  // everything that follows.
  hv::test::XvfbServer xvfb(kWidth, kHeight);
  auto desktop = hv::platform::x11::openDesktop(xvfb.display());
  if (!desktop) return 1;
  hv::platform::useDesktop(desktop);
  std::printf("Xvfb %s, %d x %d x 24\n\n", xvfb.display().c_str(), kWidth, kHeight);
  // Desktop-like content runs first and flat colour second; the capture figures are printed only
  // on the first pass. Each pass builds its own Scene, and its pixmaps are freed when the pass
  // ends.
  for (const bool flat : {false, true}) {
    Scene scene(xvfb.display(), flat);
    const char* content = flat ? "flat colour" : "desktop-like content";
    if (!flat) captureFigures(xvfb.display(), scene);
    std::printf("\n=== %s ===\n", content);
    pieceFigures(scene);
    std::printf("\nWhole-screen change on the host's display until the viewer has the new picture,\n"
                "%d changes at random moments, capture interval 33 ms\n", changes);
    // For each content, the three quality settings are run with damage off and then on, followed
    // by one VNC row.
    for (const bool damage : {false, true}) {
      std::printf("%s\n", damage ? " capture when the screen reports a change (XDAMAGE), at most once per interval:"
                                 : " capture at every interval:");
      ourLatency(scene, "Halvio, PNG tiles (default)", "", changes, damage);
      ourLatency(scene, "Halvio, JPEG 95 tiles",
                 R"({"IntervalMs":33,"Kind":"quality","Number":95,"Text":"jpeg","X":0})", changes, damage);
      ourLatency(scene, "Halvio, JPEG 75 tiles",
                 R"({"IntervalMs":33,"Kind":"quality","Number":75,"Text":"jpeg","X":0})", changes, damage);
    }
    printLatency("x0vncserver, Tight, libvncclient", vncLatency(scene, xvfb.display(), changes));
  }
  // The installed desktop is cleared before the last reference is dropped and the scratch
  // directory removed.
  hv::platform::useDesktop(nullptr);
  desktop.reset();
  std::filesystem::remove_all(scratch);
  return 0;
}
