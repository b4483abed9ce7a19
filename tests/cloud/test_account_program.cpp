// A desktop program's view of the account requests, in a process of its own so
// that tests can restart it: the real host handle of the core library, the
// login page handed to the test instead of a browser.
//
//   halvio-test-account [--user-folder DIR] [--opener fail]
//   stdin:  command <json> | quit
//   stdout: READY | OPEN <url> | REPLY <json> | FAILED
// The cloud configuration and, without --user-folder, the per-user folder come
// from the environment the test set up.
#include <stdlib.h>

#include <iostream>
#include <string>

#include "halvio_core.h"
#include "platform/open_url.h"
#include "support/core_library.h"
#include "support/host_program.h"
#include "support/program_arguments.h"

namespace {

using hv::test::say;

void ignoreEvent(void*, const char16_t*) {}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: halvio-test-account [--user-folder DIR] [--opener fail]";
  hv::test::checkArguments(argc, argv, usage, 0, 4);
  bool openerFails = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--user-folder" && i + 1 < argc) {
      // Before any thread starts.
      ::setenv("LOCALAPPDATA", argv[++i], 1);
    } else if (argument == "--opener" && i + 1 < argc && std::string(argv[i + 1]) == "fail") {
      openerFails = true;
      ++i;
    } else {
      hv::test::usageError(usage);
    }
  }
  hv::platform::setUrlOpener([openerFails](const std::string& url) {
    if (openerFails) return false;
    say("OPEN " + url);
    return true;
  });
  void* host = hv_host(ignoreEvent, nullptr, nullptr, u"");
  if (host == nullptr) {
    say("FAILED");
    return 1;
  }
  say("READY");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("command ", 0) == 0) {
      char16_t* reply = hv_host_command(host, hv::test::utf16(line.substr(8)).c_str());
      say("REPLY " + hv::test::utf8(reply));
      hv_free(reply);
    } else if (line == "quit") {
      break;
    }
  }
  hv_close(host);
  return 0;
}
