// The meeting page's costs next to floors measured in the same run:
//  - a frame for the program: JPEG (what the page sends) against PNG, at
//    640×360 and 1280×720, encoded from the page's canvas;
//  - joining a call: from the join command to the first remote frame at
//    the bridge, against plain pages of the same browser that exchange the
//    same camera and microphone with signalling handed over directly;
//  - browser CPU per participant with 2, 4 and 8 pages in one call, meeting
//    pages (1 s polls through an in-process room service, frames exported
//    and acknowledged) against those plain pages.
// Everything runs in a network namespace with only loopback (root needed).
//
//   meeting_page_bench [PAGES...]   (default 2 4 8)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "meeting_page_harness.h"
#include "support/temp_folder.h"

namespace {

using hv::test::PageHarness;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string readFile(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// User and system CPU seconds of every process in the group.
double groupCpuSeconds(pid_t group) {
  double ticks = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::string const stat = readFile(it->path() / "stat");
    auto const close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string value;
    std::vector<std::string> list;
    while (fields >> value && list.size() < 14) list.push_back(value);
    if (list.size() < 13 || std::stol(list[2]) != group) continue;
    ticks += std::stod(list[11]) + std::stod(list[12]);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Call {
  std::vector<std::unique_ptr<PageHarness>> pages;
  // Frames of other participants' cameras at each page's bridge.
  std::shared_ptr<std::vector<long>> remoteFrames = std::make_shared<std::vector<long>>();
  std::vector<std::string> ids;
  double joinSeconds = 0;  // slowest page: join to first remote frame
};

std::filesystem::path folder;
std::string camera;
// How long a call may take until every page has a remote frame: a call of 8
// on a loaded machine starts 8 browsers with a camera each.
constexpr auto kFirstFrames = 300s;

std::unique_ptr<PageHarness> makePage(hv::test::UiLoop& loop, int index) {
  auto options = hv::test::meetingPageOptions(folder / ("page-" + std::to_string(index)), camera);
  return std::make_unique<PageHarness>(loop, options);
}

double meetingCall(hv::test::UiLoop& loop, Call& call, int count, hv::test::FakeRooms& rooms) {
  std::vector<Clock::time_point> joined(count), first(count);
  std::vector<bool> seen(count, false);
  for (int i = 0; i < count; ++i) {
    auto page = makePage(loop, i);
    page->backEnd = [&rooms](json const& request) { return rooms.handle(request); };
    page->open();
    page->grantMedia(true);
    call.pages.push_back(std::move(page));
  }
  for (int i = 0; i < count; ++i) {
    auto* page = call.pages[i].get();
    page->observer = [&, i, page](json const& message) {
      if (seen[i] || message.value("type", "") != "video-frame") return;
      json const state = page->lastOf("native-state");
      std::string const peer = message.value("peer", "");
      if (!state.is_object() || peer == state.value("client", "") || peer.rfind("screen:", 0) == 0) return;
      seen[i] = true;
      first[i] = Clock::now();
    };
  }
  auto joinedState = [](PageHarness& page) {
    json const state = page.lastOf("native-state");
    return state.is_object() && state.value("joined", false);
  };
  joined[0] = Clock::now();
  call.pages[0]->control({{"action", "start"}});
  call.pages[0]->waitFor([&] { return joinedState(*call.pages[0]); });
  std::string const room = call.pages[0]->lastOf("native-state")["room"];
  call.pages[0]->control({{"action", "camera"}});
  call.pages[0]->control({{"action", "mic"}});
  for (int i = 1; i < count; ++i) {
    joined[i] = Clock::now();
    call.pages[i]->control({{"action", "invite"}, {"room", room}});
    call.pages[i]->control({{"action", "join"}});
    call.pages[i]->waitFor([&] { return joinedState(*call.pages[i]); });
    call.pages[i]->control({{"action", "camera"}});
    call.pages[i]->control({{"action", "mic"}});
  }
  bool const all = loop.runUntil([&] { return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }); }, kFirstFrames);
  call.remoteFrames->assign(count, 0);
  for (int i = 0; i < count; ++i) {
    auto* page = call.pages[i].get();
    page->observer = [frames = call.remoteFrames, i, page](json const& message) {
      if (message.value("type", "") != "video-frame") return;
      std::string const peer = message.value("peer", "");
      json const state = page->lastOf("native-state");
      if (state.is_object() && peer != state.value("client", "") && peer.rfind("screen:", 0) != 0) ++(*frames)[i];
    };
  }
  double slowest = 0;
  for (int i = 0; i < count; ++i)
    if (seen[i]) slowest = std::max(slowest, std::chrono::duration<double>(first[i] - joined[i]).count());
  return all ? slowest : -1;
}

double plainCall(hv::test::UiLoop& loop, Call& call, int count) {
  // The pages signal for as long as they live: their relay outlives this.
  auto firstShared = std::make_shared<std::vector<Clock::time_point>>(count);
  auto seenShared = std::make_shared<std::vector<bool>>(count, false);
  auto& first = *firstShared;
  auto& seen = *seenShared;
  for (int i = 0; i < count; ++i) {
    auto page = makePage(loop, 100 + i);
    page->resources = {{201, readFile(HALVIO_PLAIN_PAGE "/plain.html")}, {203, readFile(HALVIO_PLAIN_PAGE "/plain.js")}};
    page->waitForState = false;
    page->open();
    page->grantMedia(true);
    call.ids.push_back("p" + std::to_string(i));
    call.pages.push_back(std::move(page));
  }
  for (int i = 0; i < count; ++i) {
    call.pages[i]->observer = [&call, count, firstShared, seenShared, i](json const& message) {
      std::string const type = message.value("type", "");
      if (std::getenv("BENCH_TRACE")) std::fprintf(stderr, "page %d: %s\n", i, message.dump().substr(0, 160).c_str());
      if (type == "plain-frame" && !(*seenShared)[i]) {
        (*seenShared)[i] = true;
        (*firstShared)[i] = Clock::now();
      } else if (type == "plain-signal") {
        std::string const to = message.value("to", "");
        for (int j = 0; j < count; ++j)
          if (call.ids[j] == to)
            call.pages[j]->invoke("function (m) { return plainReceive(m); }", message);
      }
    };
  }
  auto const start = Clock::now();
  // Every page starts at once, without waiting for the one before: on a
  // loaded machine one page's camera can take longer than a call's answer
  // may. A page keeps the signals of peers it has not made yet, so the order
  // of the starts does not matter; the first frames say when all are up.
  for (int i = count - 1; i >= 0; --i) {
    json others = json::array();
    for (int j = 0; j < count; ++j)
      if (j != i) others.push_back(call.ids[j]);
    call.pages[i]->invoke("function (a) { return plainStart(a[0], a[1]); }", json::array({call.ids[i], others}));
  }
  bool const all = loop.runUntil([&] { return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }); }, kFirstFrames);
  double slowest = 0;
  for (int i = 0; i < count; ++i)
    if (seen[i]) slowest = std::max(slowest, std::chrono::duration<double>(first[i] - start).count());
  return all ? slowest : -1;
}

double cpuPerPage(hv::test::UiLoop& loop, Call& call, std::chrono::seconds window, double* framesPerSecond = nullptr) {
  double before = 0, after = 0;
  for (auto& page : call.pages) before += groupCpuSeconds(page->browserPid());
  std::vector<long> const framesBefore = *call.remoteFrames;
  auto const start = Clock::now();
  loop.runUntil([] { return false; }, window);
  for (auto& page : call.pages) after += groupCpuSeconds(page->browserPid());
  double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (framesPerSecond && !framesBefore.empty()) {
    double slowest = 1e9;
    for (std::size_t i = 0; i < framesBefore.size(); ++i)
      slowest = std::min(slowest, double((*call.remoteFrames)[i] - framesBefore[i]) / seconds);
    *framesPerSecond = slowest;
  }
  return (after - before) / seconds / static_cast<double>(call.pages.size());
}

void encodingFloor(hv::test::UiLoop& loop) {
  hv::test::FakeRooms rooms;
  auto page = makePage(loop, 999);
  page->backEnd = [&rooms](json const& request) { return rooms.handle(request); };
  page->open();
  char const* const measure = R"(async function (size) {
    const canvas = document.createElement("canvas");
    canvas.width = size[0];
    canvas.height = size[1];
    const context = canvas.getContext("2d", { alpha: false });
    const read = (blob) => new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).length);
      reader.readAsDataURL(blob);
    });
    const out = {};
    for (const [name, type, quality] of [["jpeg", "image/jpeg", 0.85], ["png", "image/png", undefined]]) {
      let total = 0, bytes = 0;
      const rounds = 12;
      for (let i = 0; i < rounds; ++i) {
        // A camera-like picture: smooth shapes with sensor noise, new
        // every round.
        const image = context.createImageData(size[0], size[1]);
        for (let p = 0; p < image.data.length; p += 4) {
          const x = (p / 4) % size[0], y = Math.floor(p / 4 / size[0]);
          const noise = () => (Math.random() - 0.5) * 12;
          const shade = 128 + 90 * Math.sin((x + i * 9) / 57) * Math.cos(y / 43);
          image.data[p] = shade + noise();
          image.data[p + 1] = 0.8 * shade + 30 + noise();
          image.data[p + 2] = 255 - shade + noise();
          image.data[p + 3] = 255;
        }
        context.putImageData(image, 0, 0);
        const started = performance.now();
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, quality));
        bytes = await read(blob);
        total += performance.now() - started;
      }
      out[name] = { ms: total / rounds, base64: bytes };
    }
    return out;
  })";
  for (auto size : {std::pair{640, 360}, std::pair{1280, 720}}) {
    json const result = page->page(measure, json::array({size.first, size.second}));
    double const jpeg = result["jpeg"]["ms"], png = result["png"]["ms"];
    double const jpegBytes = result["jpeg"]["base64"], pngBytes = result["png"]["base64"];
    std::printf("frame %dx%d: jpeg %.1f ms %.0f KB, png %.1f ms %.0f KB; jpeg/png time %.2f, size %.2f; "
                "frames/s one in flight jpeg %.1f png %.1f\n",
                size.first, size.second, jpeg, jpegBytes / 1024, png, pngBytes / 1024, jpeg / png, jpegBytes / pngBytes,
                1000 / std::max(jpeg, 1000.0 / 15), 1000 / std::max(png, 1000.0 / 15));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::printf("usage: meeting_page_bench [PAGES...]   (2 to 8 each; default 2 4 8; run as root)\n");
      return 0;
    }
    int const n = std::atoi(argv[i]);
    if (n < 2 || n > 8) {
      std::fprintf(stderr, "meeting_page_bench: %s is not a page count from 2 to 8\n"
                   "usage: meeting_page_bench [PAGES...]   (2 to 8 each; default 2 4 8)\n", argv[i]);
      return 2;
    }
    counts.push_back(n);
  }
  if (counts.empty()) counts = {2, 4, 8};
  if (!hv::test::enterLoopbackOnlyNetwork()) {
    std::fprintf(stderr, "meeting_page_bench: needs a network namespace of its own (run as root)\n");
    return 2;
  }
  folder = hv::test::makeTempFolder("meeting-page-bench");
  camera = hv::test::writeCameraVideo(folder, 640, 360).string();
  hv::test::UiLoop loop;
  encodingFloor(loop);
  for (int count : counts) {
    double meetingJoin = 0, plainJoin = 0, meetingCpu = 0, plainCpu = 0, remoteRate = 0;
    // A call whose page stops answering is reported, and the next call runs.
    try {
      if (!std::getenv("BENCH_PLAIN_ONLY")) {
        hv::test::FakeRooms rooms;
        Call call;
        meetingJoin = meetingCall(loop, call, count, rooms);
        meetingCpu = cpuPerPage(loop, call, 10s, &remoteRate);
      }
      {
        Call call;
        plainJoin = plainCall(loop, call, count);
        plainCpu = cpuPerPage(loop, call, 10s);
      }
    } catch (std::exception const& failure) {
      std::printf("call of %d: did not finish: %s\n", count, failure.what());
      continue;
    }
    std::printf("call of %d: join to first remote frame meeting %.2f s, plain %.2f s (meeting - plain %.2f s); "
                "browser CPU per page meeting %.2f, plain %.2f cores (ratio %.2f)\n",
                count, meetingJoin, plainJoin, meetingJoin - plainJoin, meetingCpu, plainCpu,
                plainCpu > 0 ? meetingCpu / plainCpu : 0.0);
    // One frame in flight, sources taking 67 ms turns: with n sources each
    // gets 1000 / (67 n) frames a second at best.
    std::printf("call of %d: other cameras' frames at each bridge, slowest page %.1f/s (turn floor %.1f/s for all "
                "%d of them together)\n",
                count, remoteRate, 1000.0 / 67 * (count - 1) / count, count - 1);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
