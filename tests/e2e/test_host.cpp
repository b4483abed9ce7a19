// A sharing host for end-to-end tests: the real host of the core library on
// a synthetic desktop, approving viewers with a fixed answer, steered by
// lines on standard input and reporting on standard output.
//
//   halvio-test-host <grant bits> [<width> <height>] [--share <folder>]
//   stdin:  code | change <tiles> | input | command <json> | hold | answer | files <on|off> | quit
//   stdout: READY <code> | CODE <code> | APPROVAL <label> | EVENT <json> | INPUT <json> | REPLY <json>
//           | HELD | ANSWERED | FILES <limit>
//
// hold: from now on each approval question stays open until "answer".
// files on: the process may open no further descriptor (its next one, such as
// the host's next accepted connection, fails); files off: as many as before.
#include <sys/resource.h>

#include <iostream>
#include <string>

#include "halvio_core.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/host_program.h"
#include "support/loopback.h"
#include "support/program_arguments.h"
#include "support/synthetic_desktop.h"

namespace {

using hv::test::say;

std::string command(void* host, const nlohmann::json& request) {
  char16_t* reply = hv_host_command(host, hv::test::utf16(request.dump()).c_str());
  std::string text = hv::test::utf8(reply);
  hv_free(reply);
  return text;
}

std::string loopbackCode(void* host) {
  return hv::test::loopbackCode(nlohmann::json::parse(command(host, {{"Kind", "info"}, {"Address", "127.0.0.1"}})));
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-test-host <grant bits> [<width> <height>] [--share <folder>]";
  hv::test::checkArguments(argc, argv, usage, 1, 5);
  // The shared folder comes after the other arguments; without it nothing is shared.
  std::string share;
  if (argc >= 4 && std::string(argv[argc - 2]) == "--share") {
    share = argv[argc - 1];
    argc -= 2;
  }
  if (argc != 2 && argc != 4) hv::test::usageError(usage);
  hv::test::approvalGrant = hv::test::integerArgument(argv[1], usage);
  const int width = argc >= 4 ? hv::test::integerArgument(argv[2], usage) : 1920;
  const int height = argc >= 4 ? hv::test::integerArgument(argv[3], usage) : 1080;
  hv::test::isolateUserFolders();
  auto desktop = std::make_shared<hv::test::SyntheticDesktop>(width, height);
  hv::platform::useDesktop(desktop);
  void* host = hv_host(hv::test::sayEvent, hv::test::approveWithGrant, nullptr, hv::test::utf16(share).c_str());
  if (host == nullptr) return 1;
  // A port free on 127.0.0.1 a moment ago may still be taken for the host's
  // 0.0.0.0 (another program's connection lingering on it): another one then.
  nlohmann::json started;
  for (int attempt = 0; attempt < 20; ++attempt) {
    started = nlohmann::json::parse(
        command(host, {{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}, {"Folder", share}}));
    if (started.value("Error", "") != "Port kullanılıyor; paylaşım başlatılamadı.") break;
  }
  if (started.contains("Error")) {
    say("FAILED " + started.dump());
    hv_close(host);
    return 1;
  }
  say("READY " + loopbackCode(host));
  rlim_t openFiles = RLIM_INFINITY;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "code") {
      say("CODE " + loopbackCode(host));
    } else if (line.rfind("change ", 0) == 0) {
      desktop->changeTiles(std::stoi(line.substr(7)));
      say("CHANGED");
    } else if (line == "input") {
      say("INPUT " + nlohmann::json(desktop->takeInput()).dump());
    } else if (line.rfind("command ", 0) == 0) {
      say("REPLY " + command(host, nlohmann::json::parse(line.substr(8))));
    } else if (line == "hold") {
      hv::test::holdApprovals();
      say("HELD");
    } else if (line == "answer") {
      hv::test::releaseApproval();
      say("ANSWERED");
    } else if (line == "files on") {
      // No new descriptor at all, whichever are closed meanwhile. (An accept
      // already waiting took its descriptor when it began, and still returns
      // once; the next one fails.)
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      openFiles = limit.rlim_cur;
      limit.rlim_cur = 0;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      say("FILES 0");
    } else if (line == "files off") {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = openFiles;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      say("FILES " + std::to_string(openFiles));
    } else if (line == "quit") {
      break;
    }
  }
  hv_close(host);
  say("BYE");
  return 0;
}
