// "clipboard-copy" through the real host and viewer of the library over
// 127.0.0.1 on an Xvfb of its own, next to "download" of the same files in
// the same run: 100 files of 1 MiB, and one file of 256 MiB.
//
// The copy includes what the download does not: the copy keys, the fixed
// wait for the host's program to fill its clipboard, reading the host's
// clipboard, the new folder, and putting the files on the viewer's clipboard.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program_arguments.h"
#include "base/utilities.h"
#include "bench/support/still_desktop.h"
#include "clipboard/clipboard_files.h"
#include "halvio_core.h"
#include "platform/desktop.h"
#include "support/loopback.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
// The viewer's wait between the copy keys and the question for the host's clipboard.
constexpr double kCopyWaitSeconds = 0.35;

std::string call(char16_t* (*function)(void*, const char16_t*), void* handle, const nlohmann::json& request) {
  char16_t* reply = function(handle, hv::toWide(request.dump()).c_str());
  std::string text = hv::toUtf8(reply);
  hv_free(reply);
  return text;
}

void writeRandomFile(const fs::path& path, std::size_t size, unsigned seed) {
  std::vector<char> bytes(size);
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(&bytes[i], &value, 8);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

struct Figures {
  double download = 0, copy = 0;  // best seconds
};

// Best of kRuns of each, alternating; 0 when a transfer failed.
Figures measure(void* viewer, const std::vector<std::string>& files, const fs::path& scratch) {
  Figures best{1e9, 1e9};
  std::uint64_t total = 0;
  for (const auto& file : files) total += fs::file_size(file);
  for (int run = 0; run < kRuns; ++run) {
    const fs::path down = scratch / "down";
    fs::create_directories(down);
    auto started = Clock::now();
    for (const auto& file : files) {
      const std::string reply = call(hv_transfer, viewer,
                                     {{"Kind", "download"}, {"Remote", file}, {"Local", (down / fs::path(file).filename()).string()}});
      if (reply != "{}") {
        std::printf("download failed: %s\n", reply.c_str());
        return {};
      }
    }
    best.download = std::min(best.download, std::chrono::duration<double>(Clock::now() - started).count());
    fs::remove_all(down);

    hv::writeClipboardFiles(files);  // what the host's file manager would do on the copy keys
    started = Clock::now();
    const std::string reply = call(hv_transfer, viewer, {{"Kind", "clipboard-copy"}});
    const double spent = std::chrono::duration<double>(Clock::now() - started).count();
    if (reply != "{}") {
      std::printf("copy failed: %s\n", reply.c_str());
      return {};
    }
    const auto copied = hv::readClipboardFiles();
    std::uint64_t arrived = 0;
    for (const auto& file : copied) arrived += fs::file_size(file);
    if (copied.size() != files.size() || arrived != total) {
      std::printf("copy incomplete: %zu files, %llu bytes\n", copied.size(), static_cast<unsigned long long>(arrived));
      return {};
    }
    best.copy = std::min(best.copy, spent);
  }
  return best;
}

void report(const char* name, std::uint64_t bytes, const Figures& figures) {
  const auto rate = [&](double seconds) { return seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0; };
  const double withoutWait = figures.copy - kCopyWaitSeconds;
  std::printf("%-16s %10.1f %10.1f %8.2f %14.1f %8.2f\n", name, rate(figures.download), rate(figures.copy),
              figures.download / figures.copy, rate(withoutWait), figures.download / withoutWait);
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: clipboard_bench\nTimes clipboard file transfers between a host and a viewer on "
                           "one Xvfb.",
                           0, 0);
  hv::test::flushEveryLine();
  hv::test::XvfbServer xvfb(640, 480);
  // Before any thread: host and viewer share this display's clipboard.
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  char pattern[] = "/tmp/hvbench-clipboard-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path scratch = pattern;
  ::setenv("LOCALAPPDATA", (scratch / "app").c_str(), 1);
  fs::create_directories(scratch / "tmp");
  ::setenv("TMPDIR", (scratch / "tmp").c_str(), 1);

  std::vector<std::string> many;
  fs::create_directories(scratch / "many");
  for (int i = 0; i < 100; ++i) {
    many.push_back((scratch / "many" / ("f" + std::to_string(i) + ".bin")).string());
    writeRandomFile(many.back(), 1u << 20, unsigned(i));
  }
  const std::string big = (scratch / "big.bin").string();
  writeRandomFile(big, 256u << 20, 1000);

  hv::platform::useDesktop(std::make_shared<hv::bench::StillDesktop>());
  void* host = hv_host(nullptr, [](void*, const char16_t*) { return 15; }, nullptr, u"");
  call(hv_host_command, host, {{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
  auto status = nlohmann::json::parse(call(hv_host_command, host, {{"Kind", "info"}, {"Address", "127.0.0.1"}}));
  status["Invitation"]["LocalHost"] = "127.0.0.1";
  void* viewer = hv_connect(hv::toWide(hv::base64Encode(status["Invitation"].dump())).c_str(), nullptr, nullptr);
  if (viewer == nullptr) {
    hv_close(host);
    return 1;
  }
  const Figures small = measure(viewer, many, scratch);
  const Figures large = measure(viewer, {big}, scratch);
  hv_close(viewer);
  hv_close(host);

  std::printf("clipboard-copy next to download of the same files, 127.0.0.1, best of %d, MB/s (10^6 bytes)\n", kRuns);
  std::printf("%-16s %10s %10s %8s %14s %8s\n", "files", "download", "copy", "ratio", "copy-no-wait", "ratio");
  report("100 x 1 MiB", 100u << 20, small);
  report("1 x 256 MiB", 256u << 20, large);
  fs::remove_all(scratch);
  return small.copy > 0 && large.copy > 0 ? 0 : 1;
}
