// Video frames from the meeting page into native tiles, against the same
// chromium showing the same sources in plain <video> elements, in one run.
// Sources are drawn on canvases at 640×360 and 1280×720, 2, 4 and 8 of
// them. Ours: JPEG frames, one in flight, paced as the meeting page paces
// them (one every 67 ms at most, round robin), decoded off the UI thread
// into the tiles. The peer: <video> elements of the sources' own size, each
// source drawing its next frame once the video showed the last, so the
// browser sets its pace. Figures: frames a second per tile of both, the time
// from a frame's post (or draw) until it was shown, and CPU per participant
// and per frame shown (program and browser) against the peer's browser.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/support/figures.h"
#include "common.h"
#include "meeting_page_fixture.h"
#include "meetings/meeting.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "ui/ui_test_support.h"

namespace {

using hv::bench::median;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string readText(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// CPU seconds of every process in the group.
double groupCpu(pid_t group) {
  double total = 0;
  long const tick = sysconf(_SC_CLK_TCK);
  for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
    std::string const name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = readText(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid, pgrp, session, tty, tpgid;
    unsigned long flags, minflt, cminflt, majflt, cmajflt, utime, stime;
    fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags >> minflt >> cminflt >> majflt >> cmajflt >>
        utime >> stime;
    if (pgrp == group) total += double(utime + stime) / double(tick);
  }
  return total;
}

double selfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void pumpFor(std::chrono::milliseconds d) { uitest::pumpUntil([] { return false; }, d); }

struct Figures {
  double fps = 0;        // per tile
  double latencyMs = 0;  // median
  double cpuPercent = 0; // a participant, program and browser
  double programPercent = 0;
  double cpuMsPerFrame = 0;  // program and browser, per frame shown
};

Figures measure(hv::test::UiOwner& owner, std::shared_ptr<nativeui::Meeting> const& meeting, bool plain, int count,
                int width, int height) {
  std::string const start = plain ? "(a) => window.startVideos(a[0], a[1], a[2])"
                                  : "(a) => window.startFrames(a[0], a[1], a[2], a[3])";
  if (!plain) {
    json participants = json::array();
    for (int i = 0; i < count; ++i)
      participants.push_back({{"id", "p" + std::to_string(i)}, {"name", "Katılımcı " + std::to_string(i)}, {"camera", true}});
    meeting->applyNativeState({{"joined", true}, {"participants", participants}});
  }
  hv::test::pageValue(*meeting, start, json::array({count, width, height, 67}));
  pumpFor(std::chrono::milliseconds(2000));
  hv::test::pageValue(*meeting, "() => window.resetCounts()");
  double const cpu0 = selfCpu(), browser0 = groupCpu(meeting->bridge.webView->pid());
  auto const t0 = Clock::now();
  pumpFor(std::chrono::milliseconds(6000));
  json const bench = hv::test::pageValue(*meeting, "() => window.bench");
  double const seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double const program = plain ? 0 : selfCpu() - cpu0;
  double const cpu = program + groupCpu(meeting->bridge.webView->pid()) - browser0;
  hv::test::pageValue(*meeting, "() => window.stopFrames()");
  pumpFor(std::chrono::milliseconds(300));
  Figures f;
  double const frames = plain ? bench["shown"].get<double>() : bench["acked"].get<double>();
  f.fps = frames / seconds / count;
  f.latencyMs = median(bench["latencies"].get<std::vector<double>>());
  f.cpuPercent = cpu / seconds * 100 / count;
  f.programPercent = program / seconds * 100 / count;
  f.cpuMsPerFrame = frames > 0 ? cpu * 1000 / frames : 0;
  return f;
}

std::shared_ptr<nativeui::Meeting> openBenchPage(hv::test::UiOwner& owner) {
  owner.test = false;  // no self-check
  owner.resources = {{201, readText(HALVIO_BENCH_PAGE_DIR "/tiles_page.html")},
                     {203, readText(HALVIO_BENCH_PAGE_DIR "/tiles_page.js")}};
  auto meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
  meeting->open();
  uitest::pumpUntil([&] { return meeting->bridge.pageReady || !meeting->layout.statusText.empty(); }, std::chrono::minutes(2));
  if (!meeting->bridge.pageReady) {
    std::fprintf(stderr, "page did not load: %s\n", nativeui::toUtf8(meeting->layout.statusText).c_str());
    std::exit(1);
  }
  return meeting;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: meeting_tiles_bench\n"
                           "Sends page frames into native tiles at 640x360 and 1280x720 for 2, 4 and 8\n"
                           "sources, next to plain <video> elements; prints fps, latency and CPU ratios.",
                           0, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto const folder = hv::test::makeTempFolder("meeting-tiles-bench");
  setenv("LOCALAPPDATA", folder.c_str(), 1);
  ui::Application app(argc, argv);
  std::printf("%-12s %3s | %9s %9s %6s | %9s %9s | %8s %8s %6s | %8s %8s %6s | %7s\n", "size", "n", "tile fps",
              "plain fps", "ratio", "lat ms", "plain ms", "cpu %", "plain %", "ratio", "ms/frame", "plain", "ratio",
              "prog %");
  std::printf("(fps: frames a second per tile; cpu %%: a participant's share of program and browser; ms/frame: CPU\n"
              " per frame shown; prog %%: the program's part; ours paced at 67 ms round robin, plain at its own pace)\n");
  struct Size {
    int w, h;
  } const sizes[] = {{640, 360}, {1280, 720}};
  for (auto const size : sizes)
    for (int count : {2, 4, 8}) {
      Figures ours, plain;
      {
        hv::test::UiOwner owner(folder / "Halvio");
        auto meeting = openBenchPage(owner);
        ours = measure(owner, meeting, false, count, size.w, size.h);
        meeting->onWindowClosed();
      }
      {
        hv::test::UiOwner owner(folder / "Halvio");
        auto meeting = openBenchPage(owner);
        plain = measure(owner, meeting, true, count, size.w, size.h);
        meeting->onWindowClosed();
      }
      char label[32];
      std::snprintf(label, sizeof label, "%dx%d", size.w, size.h);
      std::printf("%-12s %3d | %9.2f %9.2f %6.2f | %9.1f %9.1f | %8.1f %8.1f %6.2f | %8.2f %8.2f %6.2f | %7.1f\n", label,
                  count, ours.fps, plain.fps, plain.fps > 0 ? ours.fps / plain.fps : 0.0, ours.latencyMs,
                  plain.latencyMs, ours.cpuPercent, plain.cpuPercent,
                  plain.cpuPercent > 0 ? ours.cpuPercent / plain.cpuPercent : 0.0, ours.cpuMsPerFrame,
                  plain.cpuMsPerFrame, plain.cpuMsPerFrame > 0 ? ours.cpuMsPerFrame / plain.cpuMsPerFrame : 0.0,
                  ours.programPercent);
      std::fflush(stdout);
    }
  std::filesystem::remove_all(folder);
  return 0;
}
