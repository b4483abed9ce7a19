// The firewall tests' own entry. It doubles as the elevated set-up run: the
// core starts this executable with "--configure-firewall" and a port, in the
// place of the desktop program under pkexec. Otherwise the process moves into
// a network namespace of its own and points the system bus at a folder of its
// own, and starts a display there for the host, all before any thread starts.
#include <sched.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "session/firewall.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--configure-firewall") == 0) return hv::configureFirewall(std::stoll(argv[2]));
  testing::InitGoogleTest(&argc, argv);
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET)");
    return 1;
  }
  // "start" shares a screen: the host needs a display to open its listener.
  // The server starts in the new namespace, where the host reaches it by its
  // abstract socket: the socket file in /tmp is shared by every namespace,
  // and an X server that another namespace's test starts with the same
  // number replaces it.
  std::optional<hv::test::XvfbServer> display;
  if (!testing::GTEST_FLAG(list_tests)) {
    display.emplace(640, 480);
    ::setenv("DISPLAY", display->display().c_str(), 1);
  }
  const auto folder = hv::test::makeTempFolder("halvio-firewall");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "bus").string()).c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}
