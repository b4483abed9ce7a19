// The full self-test run's own time, next to a plain viewer: Halvio's full
// run under Xvfb (its own HOME, the tests' halvio-cloud) reports its total,
// its time beyond the fixed waits and the split (connect, first picture,
// captures, listing); in the same run halvio-test-viewer connects to
// halvio-test-host showing a desktop of the same size and times the same
// connect and first picture. Runs alternate; medians are compared.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

using hv::bench::median;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

char const* const kUsage = "usage: self_test_full_run_bench [RUNS]";

// The six times in the order of the regex's six groups below, all in milliseconds; ownWork is the
// total minus the fixed waits.
struct SelfTestTimes {
  double total = 0, ownWork = 0, connect = 0, firstPicture = 0, captures = 0, listing = 0;
};

// Both times are in milliseconds, converted in runPeer from the viewer's microseconds.
struct PeerTimes {
  double connect = 0, firstPicture = 0;
};

// A file that cannot be opened yields an empty string, which makes the checks in runSelfTest fail
// rather than throw.
std::string readFile(fs::path const& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One full run in a fresh copy of the program's folder; nothing on failure.
std::optional<SelfTestTimes> runSelfTest(std::string const& display) {
  // Each run gets a fresh folder with its own copy of the program, so no state carries over
  // between runs.
  fs::path const folder = hv::test::makeTempFolder("halvio-full-run-bench");
  fs::path const program = folder / "program";
  fs::create_directories(program);
  for (char const* name : {"Halvio", "Halvio.Core.so", "Main.xaml", "Files.xaml"})
    fs::copy_file(hv::test::binaryPath(name), program / name);
  for (char const* name : {"home", "tmp", "run", "cache"}) fs::create_directories(folder / name);
  // The XDG runtime directory is made owner-only (0700).
  fs::permissions(folder / "run", fs::perms::owner_all);
  // The child gets only these variables, so the caller's environment cannot change what is
  // measured.
  std::vector<std::string> const env = {
      "HOME=" + (folder / "home").string(),
      "XDG_RUNTIME_DIR=" + (folder / "run").string(),
      "XDG_CACHE_HOME=" + (folder / "cache").string(),
      "TMPDIR=" + (folder / "tmp").string(),
      "PATH=/usr/bin:/bin",
      "DISPLAY=" + display,
      "HALVIO_CLOUD_CONFIG=" + hv::test::CloudServer::shared().configPath().string()};
  // Stdout is discarded; the timing line is parsed from the captured stderr.
  pid_t const pid = hv::test::spawnProgram((program / "Halvio").string(),
                                           {"--ui-smoke-test", "--ui-smoke-output=" + (folder / "out").string()}, env,
                                           "/dev/null", (folder / "stderr.txt").string());
  int status = 0;
  // The run is polled every 20 ms for up to 120 s; on timeout it is killed and reaped, and its
  // output is still parsed, which then normally fails the checks below.
  auto const limit = std::chrono::steady_clock::now() + 120s;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Both files are read before the folder is removed at the next step.
  std::string const errors = readFile(folder / "stderr.txt");
  std::string const report = readFile(folder / "out" / "cpp-winui-smoke.txt");
  fs::remove_all(folder);
  std::smatch m;
  // Group 2 may be negative, and groups 3 to 6 are decimals; a stderr without this exact line
  // counts as a failed run.
  static std::regex const line(
      R"(Süre: toplam (\d+) ms, sabit beklemeler dışında (-?\d+) ms \(bağlantı ([\d.]+) ms, ilk görüntü ([\d.]+) ms, )"
      R"(yakalamalar ([\d.]+) ms, listeleme ([\d.]+) ms\))");
  // The run counts only if the report starts with PASS and stderr holds the timing line.
  if (!report.starts_with("PASS: ") || !std::regex_search(errors, m, line)) {
    std::fprintf(stderr, "full run failed: %s\n%s\n", report.c_str(), errors.c_str());
    return std::nullopt;
  }
  return SelfTestTimes{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]),
                       std::stod(m[4]), std::stod(m[5]), std::stod(m[6])};
}

// halvio-test-viewer against halvio-test-host (view and files, a desktop of
// the Xvfb's size); nothing on failure.
std::optional<PeerTimes> runPeer() {
  // The host's desktop size matches the Xvfb started in main, so both sides show the same number
  // of pixels.
  hv::test::ChildProcess host("halvio-test-host", {"5", "2560", "1600"});
  // The text after READY is handed to the viewer as its connect code.
  std::string const code = host.expect("READY ");
  hv::test::ChildProcess viewer("halvio-test-viewer", {"--first-picture", code});
  std::optional<PeerTimes> times;
  try {
    // The viewer prints two microsecond counts; for example, 12000 45000 becomes a 12.0 ms connect
    // and a 45.0 ms first picture.
    std::istringstream fields(viewer.expect("FIRST-PICTURE ", 30s));
    double connectUs = 0, pictureUs = 0;
    fields >> connectUs >> pictureUs;
    times = PeerTimes{connectUs / 1000.0, pictureUs / 1000.0};
  } catch (std::exception const& error) {
    std::fprintf(stderr, "peer failed: %s\n", error.what());
  }
  viewer.wait();
  // The host is told to quit only after the viewer has exited, then reaped.
  host.writeLine("quit");
  host.wait();
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv, kUsage, 0, 1);
  // At least one run; three when no argument is given.
  int const runs = argc > 1 ? std::max(1, hv::test::integerArgument(argv[1], kUsage)) : 3;
  hv::test::flushEveryLine();
  hv::test::XvfbServer xvfb(2560, 1600);
  // It is obtained once before the loop, so whatever shared() does on first use falls outside
  // every timed run.
  hv::test::CloudServer::shared();

  std::vector<double> ours, peers, totals, ownWork, captures, listings, connects, pictures, peerConnects, peerPictures;
  for (int i = 0; i < runs; ++i) {
    auto const self = runSelfTest(xvfb.display());
    auto const peer = runPeer();
    // One failed run on either side ends the bench with status 1 and no medians.
    if (!self || !peer) return 1;
    std::printf("run %d: full run %.0f ms (own work %.0f ms: connect %.1f, first picture %.1f, captures %.1f, "
                "listing %.1f) · test viewer: connect %.1f, first picture %.1f ms\n",
                i + 1, self->total, self->ownWork, self->connect, self->firstPicture, self->captures, self->listing,
                peer->connect, peer->firstPicture);
    // Only connect plus first picture is compared, the part both sides measure.
    ours.push_back(self->connect + self->firstPicture);
    peers.push_back(peer->connect + peer->firstPicture);
    totals.push_back(self->total);
    ownWork.push_back(self->ownWork);
    captures.push_back(self->captures);
    listings.push_back(self->listing);
    connects.push_back(self->connect);
    pictures.push_back(self->firstPicture);
    peerConnects.push_back(peer->connect);
    peerPictures.push_back(peer->firstPicture);
  }
  // The 0.001 floor keeps a zero peer median from dividing by zero.
  double const ratio = median(ours) / std::max(median(peers), 0.001);
  std::printf("median full run %.0f ms, own work %.0f ms, captures %.1f ms, listing %.1f ms\n", median(totals),
              median(ownWork), median(captures), median(listings));
  // Met or missed is only printed; the exit status is 0 either way.
  std::printf("connect to first picture: self-test %.1f ms (%.1f + %.1f), halvio-test-viewer %.1f ms (%.1f + %.1f), "
              "ratio %.2f (goal <= 1.5: %s)\n",
              median(ours), median(connects), median(pictures), median(peers), median(peerConnects),
              median(peerPictures), ratio, ratio <= 1.5 ? "met" : "missed");
  return 0;
}
