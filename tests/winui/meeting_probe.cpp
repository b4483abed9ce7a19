// A meetings page controller on the test page in a process of its own, so
// that tests can kill the process that owns the browser. Prints
// "ready <browser pid> <profile folder>" once the page has loaded (or
// "failed <text>"), then runs until its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "common.h"
#include "meeting_fixture.h"
#include "support/program_arguments.h"
#include "shell/user_folders.h"

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: meeting-browser-probe\n"
                           "Opens the meeting browser on the test page in the per-user folder, prints\n"
                           "\"ready <browser pid> <profile folder>\" and runs until standard input ends.",
                           0, 0);
  auto folder = findLocalAppDataFolder();
  if (!folder) {
    std::puts("failed no per-user folder");
    return 1;
  }
  hv::test::UiLoop loop;
  hv::test::FakeOwner owner(loop, *folder / "Halvio");
  std::shared_ptr<nativeui::Meeting> meeting;
  try {
    meeting = hv::test::openOnTestPage(owner);
  } catch (std::exception const& error) {
    std::printf("failed %s\n", error.what());
    return 1;
  }
  std::printf("ready %d %s\n", static_cast<int>(meeting->bridge.webView->pid()), meeting->bridge.webView->profile().c_str());
  std::fflush(stdout);
  bool inputEnded = false;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    loop.post([&] { inputEnded = true; });
  });
  loop.runUntil([&] { return inputEnded; }, std::chrono::hours(1));
  reader.join();
  meeting->onWindowClosed();
  return 0;
}
