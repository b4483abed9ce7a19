// The host's key injection on an Xvfb of the benchmark's own: how long one
// key's press and release take through the desktop, for a character the
// layout types alone and for one it types only with AltGr (German layout).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "support/program_arguments.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds per press and release of the key, the median of the rounds.
double microsecondsPerKey(hv::platform::Desktop& desktop, std::uint16_t virtualKey, int rounds, int perRound) {
  std::vector<double> samples;
  for (int round = 0; round <= rounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < perRound; ++i) {
      desktop.send(hv::platform::KeyEvent{virtualKey, false, false});
      desktop.send(hv::platform::KeyEvent{virtualKey, true, false});
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound;
    if (round > 0) samples.push_back(us);  // the first round warms up
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: key_injection_bench [keys-per-round]\nTimes injected key presses on Xvfb.";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  const int perRound = argc > 1 ? hv::test::integerArgument(argv[1], usage) : 500;
  hv::test::XvfbServer xvfb(1024, 768);
  const std::string layout = "setxkbmap -display " + xvfb.display() + " de";
  if (std::system(layout.c_str()) != 0) return 1;
  auto desktop = hv::platform::x11::openDesktop(xvfb.display());
  if (!desktop) return 1;
  std::printf("Xvfb %s, German layout, %d keys a round, median of 20 rounds\n", xvfb.display().c_str(), perRound);
  std::printf("  a (the key alone):   %8.1f us per press and release\n", microsecondsPerKey(*desktop, 0x41, 20, perRound));
  std::printf("  \\ (AltGr and ß):     %8.1f us per press and release\n",
              microsecondsPerKey(*desktop, 0xDC, 20, perRound));
  return 0;
}
