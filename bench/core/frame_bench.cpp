// The host's cost per frame for a 1920 x 1080 picture with 1, 10 and all
// tiles changed, split into change detection, encoding and sending, with the
// tiles encoded one after another and on the frame thread's encoding
// threads; frames per second end to end on 127.0.0.1; and the JPEG encoder
// next to libjpeg-turbo's own tjbench on the same tile, both timed by wall
// clock the way tjbench times itself.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "support/program_arguments.h"
#include "base/utilities.h"
#include "halvio_core.h"
#include "platform/desktop.h"
#include "session/identity.h"
#include "session/picture.h"
#include "session/tcp_raw.h"
#include "session/tile_workers.h"
#include "session/tls.h"
#include "session/wire.h"
#include "bench/support/desktop_picture.h"
#include "bench/support/figures.h"
#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kTile = 512;
constexpr int kTilesAcross = 4, kTilesDown = 3, kAllTiles = kTilesAcross * kTilesDown;

double threadMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

hv::Picture desktopPicture(unsigned seed) {
  hv::Picture picture{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4), {}};
  hv::bench::paintDesktopLike(reinterpret_cast<std::uint32_t*>(picture.pixels.data()), kWidth, kHeight, seed);
  return picture;
}

// Changes the first `count` tiles of `from`, in row order.
hv::Picture withChangedTiles(const hv::Picture& from, int count) {
  hv::Picture changed = from;
  auto* pixels = reinterpret_cast<std::uint32_t*>(changed.pixels.data());
  for (int tile = 0; tile < count; ++tile) {
    const int left = (tile % kTilesAcross) * kTile, top = (tile / kTilesAcross) * kTile;
    for (int y = top; y < std::min(kHeight, top + kTile); ++y)
      for (int x = left; x < std::min(kWidth, left + kTile); ++x) pixels[y * kWidth + x] ^= 0x00102030;
  }
  return changed;
}

struct Split {
  double diffMs = 0, encodeMs = 0, sendMs = 0;
  std::size_t bytes = 0;  // of the image files, before Base64
};

double wallMs(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One frame's work on the host, as the frame thread does it: the changed
// tiles go to the encoder as the walk finds them. Encoding is wall time, as
// it runs on several threads; the rest is the frame thread's own CPU time.
Split hostFrame(const hv::Picture& now, const hv::Picture& before, bool png, int quality, hv::Wire* wire,
                hv::TileEncoder& encoder) {
  Split split;
  const auto started = Clock::now();
  double t = threadMs();
  encoder.begin(now, png, quality, kAllTiles);
  for (int y = 0; y < kHeight; y += kTile)
    for (int x = 0; x < kWidth; x += kTile) {
      const int w = std::min(kTile, kWidth - x), h = std::min(kTile, kHeight - y);
      if (hv::tileChanged(now, before, x, y, w, h)) encoder.add(x, y, w, h);
    }
  split.diffMs = threadMs() - t;
  encoder.finish();
  split.encodeMs = wallMs(started) - split.diffMs;
  for (std::size_t i = 0; i < encoder.size(); ++i) split.bytes += encoder[i].text.size() * 3 / 4;
  if (wire != nullptr && encoder.size() > 0) {
    t = threadMs();
    wire->send({{"Kind", "frame-start"}, {"X", kWidth}, {"Y", kHeight}, {"Monitor", ""}});
    for (std::size_t i = 0; i < encoder.size(); ++i) {
      nlohmann::json packet = {{"Kind", "tile"}, {"X", encoder[i].x}, {"Y", encoder[i].y}};
      packet["Data"] = std::move(encoder[i].text);
      wire->send(packet);
    }
    wire->send({{"Kind", "frame-end"}});
    split.sendMs = threadMs() - t;
  }
  return split;
}

// A desktop whose every capture alternates between two pictures, so each
// frame has the chosen tiles changed; the copy stands in for the capture.
class AlternatingDesktop : public hv::platform::Desktop {
 public:
  AlternatingDesktop(hv::Picture a, hv::Picture b) : a(std::move(a)), b(std::move(b)) {}
  std::vector<hv::platform::MonitorRecord> monitors() override { return {{"BENCH", {0, 0, kWidth, kHeight}, true}}; }
  hv::platform::Rect virtualScreen() override { return {0, 0, kWidth, kHeight}; }
  std::unique_ptr<hv::platform::ScreenGrabber> openGrabber() override {
    struct Grabber : hv::platform::ScreenGrabber {
      AlternatingDesktop& desktop;
      explicit Grabber(AlternatingDesktop& d) : desktop(d) {}
      void grab(const hv::platform::Rect&, bool, std::uint8_t* out) override {
        const auto& source = (desktop.flip++ % 2) ? desktop.b : desktop.a;
        std::memcpy(out, source.pixels.data(), source.pixels.size());
      }
    };
    return std::make_unique<Grabber>(*this);
  }
  void send(const hv::platform::KeyEvent&) override {}
  void send(const hv::platform::MouseEvent&) override {}

  hv::Picture a, b;
  std::atomic<unsigned> flip{0};
};

struct Counter {
  std::atomic<int> frames{0};
  static void onEvent(void* context, const char16_t* text) {
    if (std::u16string_view(text).find(u"\"Kind\":\"frame\"") != std::u16string_view::npos)
      ++static_cast<Counter*>(context)->frames;
  }
};

std::u16string wide(const std::string& text) { return hv::toWide(text); }

std::string command(void* host, const std::string& json) {
  char16_t* reply = hv_host_command(host, wide(json).c_str());
  std::string text = hv::toUtf8(reply);
  hv_free(reply);
  return text;
}

// Frames per second through the real host and viewer of the library.
double endToEndFps(const hv::Picture& base, int changedTiles, bool png) {
  hv::platform::useDesktop(std::make_shared<AlternatingDesktop>(base, withChangedTiles(base, changedTiles)));
  void* host = hv_host(nullptr, [](void*, const char16_t*) { return 1; }, nullptr, u"");
  command(host, R"({"Kind":"start","Port":)" + std::to_string(hv::test::freeLoopbackPort()) + "}");
  auto status = nlohmann::json::parse(command(host, R"({"Kind":"info","Address":"127.0.0.1"})"));
  status["Invitation"]["LocalHost"] = "127.0.0.1";
  const std::string code = hv::base64Encode(status["Invitation"].dump());
  Counter counter;
  void* viewer = hv_connect(wide(code).c_str(), &Counter::onEvent, &counter);
  if (viewer == nullptr) {
    hv_close(host);
    return 0;
  }
  const std::string quality = std::string(R"({"Kind":"quality","IntervalMs":1,"Number":75,"Text":")") +
                              (png ? "png" : "jpeg") + "\"}";
  char16_t* reply = hv_request(viewer, wide(quality).c_str());
  hv_free(reply);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int before = counter.frames.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double fps = (counter.frames.load() - before) / std::chrono::duration<double>(Clock::now() - start).count();
  hv_close(viewer);
  hv_close(host);
  hv::platform::useDesktop(nullptr);
  return fps;
}

// Our JPEG encoder's speed on one tile, in megapixels per second of wall
// time, measured as tjbench measures its own.
double jpegTileRate(const hv::Picture& picture) {
  std::vector<std::uint8_t> file;
  const auto warm = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < warm) hv::encodeImage(picture, 0, 0, kTile, kTile, false, 75, file);
  const auto start = Clock::now();
  long count = 0;
  double seconds = 0;
  while (seconds < 2.0) {
    hv::encodeImage(picture, 0, 0, kTile, kTile, false, 75, file);
    ++count;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return double(count) * kTile * kTile / 1e6 / seconds;
}

// libjpeg-turbo's own benchmark on one tile of the same picture: its
// compression speed in megapixels per second, 0 when it cannot run. It
// works in a folder of its own below the benchmark's scratch folder.
double tjbenchTile(const hv::Picture& picture, const std::filesystem::path& scratch) {
  const auto folder = scratch / "tjbench";
  std::filesystem::create_directories(folder);
  const auto file = folder / "tile.ppm";
  {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << kTile << " " << kTile << "\n255\n";
    for (int y = 0; y < kTile; ++y)
      for (int x = 0; x < kTile; ++x) {
        const auto* p = &picture.pixels[(std::size_t(y) * kWidth + x) * 4];
        out.put(char(p[2])).put(char(p[1])).put(char(p[0]));
      }
  }
  const std::string run = "cd '" + folder.string() + "' && tjbench tile.ppm 75 -subsamp 420 -bgrx -accuratedct " +
                          "-quiet -benchtime 2 -warmup 1 -nowrite 2>/dev/null | grep '^BGRX'";
  std::string output;
  if (FILE* pipe = popen(run.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
    pclose(pipe);
  }
  std::filesystem::remove_all(folder);
  // "BGRX (TD)  4:2:0  75  512  512  <compression Mpixels/s>  <ratio>  <decompression>"
  char format[16], order[16], subsampling[16];
  int quality, width, height;
  double compression = 0;
  if (std::sscanf(output.c_str(), "%15s %15s %15s %d %d %d %lf", format, order, subsampling, &quality, &width, &height,
                  &compression) != 7)
    return 0;
  return compression;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, "usage: frame_bench\nTimes change detection, tile encoding and whole sessions of frames on 127.0.0.1.", 0, 0);
  hv::test::flushEveryLine();
  // The host makes a device identity: keep it out of the user's own folder.
  char scratch[] = "/tmp/hvbench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  setenv("LOCALAPPDATA", scratch, 1);
  const hv::Picture base = desktopPicture(1);
  std::printf("Frame pipeline, 1920 x 1080, 512-pixel tiles, per frame (ms)\n");
  std::printf("diff and send: the frame thread's CPU time; encode: wall time until the last tile is done\n");

  // A live channel for the send column: the viewer side only reads.
  hv::test::LoopbackListener listener(2);
  hv::Identity identity;
  auto serverSide = std::async(std::launch::async, [&] {
    return std::make_shared<hv::Tls>(std::make_shared<hv::TcpRaw>(listener.accept()), &identity, "");
  });
  auto viewerTls =
      std::make_shared<hv::Tls>(hv::connectTcp("127.0.0.1", listener.port(), 2500), nullptr, identity.fingerprint);
  auto hostWire = hv::Wire::create(serverSide.get());
  auto viewerWire = hv::Wire::create(viewerTls);
  hostWire->start();
  viewerWire->start();

  const unsigned usable = hv::TileWorkers::usableThreads();
  std::vector<unsigned> threadCounts = {1};
  if (usable > 1) threadCounts.push_back(usable);
  for (const unsigned threads : threadCounts) {
    hv::TileEncoder encoder(threads);
    std::printf("\n%u encoding thread%s%s\n", threads, threads == 1 ? "" : "s",
                threads == 1 ? " (one after another)" : " (the frame thread and its workers)");
    std::printf("%-10s %-9s %8s %9s %8s %8s %10s\n", "changed", "format", "diff", "encode", "send", "total", "KB/frame");
    for (const int count : {0, 1, 10, kAllTiles}) {
      const hv::Picture changed = withChangedTiles(base, count);
      for (const bool png : {false, true}) {
        if (count == 0 && png) continue;
        Split sum;
        std::size_t bytes = 0;
        const int rounds = png ? 5 : 30;
        for (int i = 0; i < rounds; ++i) {
          const Split s = hostFrame(changed, base, png, 75, hostWire.get(), encoder);
          sum.diffMs += s.diffMs, sum.encodeMs += s.encodeMs, sum.sendMs += s.sendMs;
          bytes += s.bytes;
        }
        std::printf("%-10d %-9s %8.2f %9.2f %8.2f %8.2f %10.0f\n", count, count == 0 ? "-" : png ? "PNG" : "JPEG 75",
                    sum.diffMs / rounds, sum.encodeMs / rounds, sum.sendMs / rounds,
                    (sum.diffMs + sum.encodeMs + sum.sendMs) / rounds, bytes / 1024.0 / rounds);
      }
    }
  }
  hostWire->close();
  viewerWire->close();
  hostWire->joinReader();
  viewerWire->joinReader();

  // One 512 x 512 tile, ours against tjbench's, timed the same way: wall
  // time of back-to-back compressions on one thread, 1 s of warm-up, then at
  // least 2 s counted, as tjbench's -warmup 1 -benchtime 2 do. Rounds
  // alternate so that the machine's load weighs on both alike.
  std::vector<double> ours, theirs;
  for (int round = 0; round < 3; ++round) {
    ours.push_back(jpegTileRate(base));
    const double tj = tjbenchTile(base, scratch);
    if (tj > 0) theirs.push_back(tj);
  }
  const double oursRate = hv::bench::median(ours);
  std::printf("\nJPEG q75 of one 512 x 512 tile, wall time, 1 s warm-up + 2 s, median of 3 alternating rounds:\n"
              "  ours %.1f Mpixels/s (%.3f ms a tile)\n",
              oursRate, kTile * kTile / 1e3 / oursRate);
  if (!theirs.empty()) {
    const double tj = hv::bench::median(theirs);
    std::printf("  tjbench (4:2:0, accurate DCT, BGRX) %.1f Mpixels/s; ours / tjbench = %.2f\n", tj, oursRate / tj);
  } else {
    std::printf("  tjbench did not run (package libjpeg-turbo-progs)\n");
  }

  std::printf("\nEnd to end on 127.0.0.1 through the library (interval 1 ms):\n");
  for (const int count : {1, 10, kAllTiles})
    std::printf("  %2d tiles changed per frame, JPEG 75: %6.1f frames/s\n", count, endToEndFps(base, count, false));
  std::printf("  %2d tiles changed per frame, PNG:     %6.1f frames/s\n", kAllTiles, endToEndFps(base, kAllTiles, true));
  std::filesystem::remove_all(scratch);
  return 0;
}
