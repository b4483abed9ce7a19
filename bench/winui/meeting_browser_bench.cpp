// The meeting browser against bare DevTools in the same run: the time from
// starting the browser to a loaded page, and round trips of 1 KB and 2 MB
// between the program and the page. The floor is the same browser with the
// same arguments driven directly: a data: page and Runtime.evaluate
// returning its own argument. Ours: the meeting browser with its shim,
// resource server and binding, the page echoing each message back.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

#include "browser/browser_process.h"
#include "browser/devtools_pipe.h"
#include "browser/meeting_browser.h"
#include "meeting_fixture.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Converts a steady_clock duration to fractional milliseconds; for example, 1500 µs gives 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's copy alone. With an even count it
// picks the upper middle value: for 4 values it returns index 2. Each caller here passes at least
// 5 values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Both runs launch the browser with these same headless options. The fake video is written into
// the folder again on each call.
browser::LaunchOptions options(std::filesystem::path const& folder) {
  browser::LaunchOptions o;
  o.productFolder = folder;
  o.headless = true;
  o.fakeVideoFile = hv::test::writeFakeVideo(folder).string();
  return o;
}

// One run's figures in milliseconds: the start time and the medians of the small and large round
// trips.
struct Figures {
  double startMs;
  double smallMs;
  double largeMs;
};

// Bare DevTools: the floor.
Figures bare(std::filesystem::path const& folder, std::string const& small, std::string const& large, int smallCount,
             int largeCount) {
  // The clock starts before the process launches, so startMs covers launch, target creation,
  // navigation and the load event.
  auto const start = Clock::now();
  browser::BrowserProcess process(options(folder));
  browser::DevToolsPipe pipe(process.takeWriteFd(), process.takeReadFd());
  std::promise<void> loaded;
  std::string session;
  std::mutex lock;
  // Any Page.loadEventFired counts, whatever its session or parameters.
  pipe.onEvent([&](std::string const& method, json const&, std::string const&) {
    if (method == "Page.loadEventFired") loaded.set_value();
  });
  // The pipe starts only after the handler is installed, so no early event is missed.
  pipe.start();
  auto const timeout = std::chrono::seconds(60);
  std::string target = pipe.call("Target.createTarget", {{"url", "about:blank"}}, {}, timeout)["targetId"];
  // With flatten, the session's messages travel on the same pipe, addressed by the session id
  // passed to each call.
  session = pipe.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {}, timeout)["sessionId"];
  // Page.enable comes before the navigation so that the data page's load event is reported.
  pipe.call("Page.enable", json::object(), session, timeout);
  pipe.call("Page.navigate", {{"url", "data:text/html,<p>floor</p>"}}, session, timeout);
  loaded.get_future().wait();
  Figures figures{};
  figures.startMs = ms(Clock::now() - start);
  auto roundTrips = [&](std::string const& payload, int count) {
    std::vector<double> times;
    // Wrapping the payload in quotes makes a JavaScript string literal. This works because the
    // payloads are runs of a single letter.
    std::string const expression = "'" + payload + "'";
    for (int i = 0; i < count; ++i) {
      auto const before = Clock::now();
      json result = pipe.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session,
                              timeout);
      // A result whose length differs from the payload aborts the run, so a wrong answer can never
      // produce a time.
      if (result["result"]["value"].get_ref<std::string const&>().size() != payload.size()) std::abort();
      times.push_back(ms(Clock::now() - before));
    }
    return median(times);
  };
  figures.smallMs = roundTrips(small, smallCount);
  figures.largeMs = roundTrips(large, largeCount);
  // The pipe is closed and the process stopped before the reader thread is joined.
  pipe.close();
  process.stop();
  pipe.join();
  return figures;
}

// The meeting browser on the test page.
Figures ours(std::filesystem::path const& folder, std::string const& small, std::string const& large, int smallCount,
             int largeCount) {
  hv::test::UiLoop loop;
  auto const page = hv::test::testPageResources();
  bool ready = false;
  std::size_t echoed = 0;
  browser::BrowserHandlers handlers;
  handlers.resourceRequested = [&](std::string const& uri) -> std::optional<browser::WebResourceResponse> {
    browser::WebResourceResponse response;
    std::string const path = uri.substr(std::strlen("https://halvio-meeting.local/"));
    response.status = path == "index.html" || path == "meeting.js" ? 200 : 404;
    if (path == "index.html") response.body = page.at(201);
    if (path == "meeting.js") response.body = page.at(203);
    response.headers = {{"Content-Type", path == "meeting.js" ? "application/javascript; charset=utf-8"
                                                               : "text/html; charset=utf-8"}};
    return response;
  };
  handlers.navigationStarting = [](std::string const&) { return true; };
  // The page counts as ready on any completed navigation, whatever the success flag says.
  handlers.navigationCompleted = [&](bool) { ready = true; };
  // Only the echo's length is kept; the round trip compares it with the sent text's length.
  handlers.webMessageReceived = [&](std::string const&, std::string const& text) { echoed = text.size(); };
  std::shared_ptr<browser::MeetingBrowser> meetingBrowser;
  // The clock starts before create, so startMs includes the launch, as in the bare run.
  auto const start = Clock::now();
  // Work is posted onto the loop. When creation completes, the callback keeps the browser and
  // navigates to the test page; a failed creation ends the program.
  browser::MeetingBrowser::create(
      options(folder), "https://halvio-meeting.local/", [&](std::function<void()> work) { return loop.post(std::move(work)); },
      handlers, [&](std::shared_ptr<browser::MeetingBrowser> made, std::string const& error) {
        if (!made) {
          std::fprintf(stderr, "browser failed: %s\n", error.c_str());
          std::exit(1);
        }
        meetingBrowser = made;
        made->navigate("https://halvio-meeting.local/index.html");
      });
  // Pumps the loop until the page is ready; after 60 s without it, the program exits.
  if (!loop.runUntil([&] { return ready; }, std::chrono::seconds(60))) std::exit(1);
  Figures figures{};
  figures.startMs = ms(Clock::now() - start);
  auto roundTrips = [&](std::string const& payload, int count) {
    std::vector<double> times;
    json const message = {{"type", "echo"}, {"data", payload}};
    // The expected length is that of the compact JSON text. The wrapper adds 25 characters, so the
    // 1 KB payload gives 1049.
    std::size_t const expected = message.dump().size();
    for (int i = 0; i < count; ++i) {
      // Cleared before each post, so the previous echo cannot satisfy this wait.
      echoed = 0;
      auto const before = Clock::now();
      meetingBrowser->postWebMessageAsJson(message);
      // A timeout or an echo of the wrong length ends the program.
      if (!loop.runUntil([&] { return echoed != 0; }, std::chrono::seconds(60)) || echoed != expected) std::exit(1);
      times.push_back(ms(Clock::now() - before));
    }
    return median(times);
  };
  figures.smallMs = roundTrips(small, smallCount);
  figures.largeMs = roundTrips(large, largeCount);
  meetingBrowser->close();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: meeting_browser_bench\n"
                           "Starts the browser to a loaded page and measures 1 KB and 2 MB round trips,\n"
                           "bare DevTools against the meeting browser; prints medians and ratios.",
                           0, 0);
  auto const folder = hv::test::makeTempFolder("meeting-browser-bench");
  std::string const small(1024, 'a');
  std::string const large(2 * 1024 * 1024, 'b');
  // Each round does 100 small and 10 large trips per browser. The printed figure is the median
  // over 5 rounds of each run's median.
  int const rounds = 5;
  std::vector<Figures> floors, ourFigures;
  // Alternated, so that a slow moment of the machine falls on both.
  for (int i = 0; i < rounds; ++i) {
    floors.push_back(bare(folder, small, large, 100, 10));
    ourFigures.push_back(ours(folder, small, large, 100, 10));
  }
  // The pointer to member selects one field from every round's figures; those values go through
  // median.
  auto pick = [](std::vector<Figures> const& all, double Figures::*field) {
    std::vector<double> values;
    for (auto const& f : all) values.push_back(f.*field);
    return median(values);
  };
  struct Row {
    char const* name;
    double Figures::*field;
  } const rows[] = {{"start to loaded page", &Figures::startMs},
                    {"round trip 1 KB", &Figures::smallMs},
                    {"round trip 2 MB", &Figures::largeMs}};
  std::printf("%-22s %12s %12s %8s\n", "", "bare ms", "ours ms", "ratio");
  for (auto const& row : rows) {
    // A ratio above 1 means ours is slower than the bare floor.
    double const floor = pick(floors, row.field), measured = pick(ourFigures, row.field);
    std::printf("%-22s %12.2f %12.2f %8.2f\n", row.name, floor, measured, measured / floor);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
