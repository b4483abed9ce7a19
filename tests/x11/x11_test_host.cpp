// A sharing host for the X11 tests: the real core library, loaded as the
// desktop program loads it, sharing the X display given on the command line
// (or none), approving viewers with a fixed answer.
//
//   halvio-x11-host <display | none> <grant bits>
//   stdin:  code | command <json> | quit
//   stdout: READY <code> | FAILED <reply> | CODE <code> | APPROVAL <label> | EVENT <json> | REPLY <json> | BYE
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/loopback.h"

namespace {

std::mutex outputLock;
int grant = 0;

void say(const std::string& line) {
  std::lock_guard guard(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void onEvent(void*, const char16_t* json) { say("EVENT " + hv::test::utf8(json)); }

int32_t onPermission(void*, const char16_t* label) {
  say("APPROVAL " + hv::test::utf8(label));
  return grant;
}

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) chunk |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) chunk |= std::uint8_t(bytes[i + 2]);
    out += digits[(chunk >> 18) & 63];
    out += digits[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[chunk & 63] : '=';
  }
  return out;
}

// The code a viewer on this machine uses: every address in it is loopback.
std::string loopbackCode(const hv::test::CoreLibrary& core, void* host) {
  auto status =
      nlohmann::json::parse(core.call(core.hostCommand, host, R"({"Address":"127.0.0.1","Kind":"info"})"));
  auto invitation = status.at("Invitation");
  invitation["LocalHost"] = "127.0.0.1";
  return base64(invitation.dump());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // Before any thread exists: the library reads DISPLAY when it first needs
  // the desktop.
  if (std::string(argv[1]) == "none")
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", argv[1], 1);
  grant = std::stoi(argv[2]);
  hv::test::isolateUserFolders();
  const auto& core = hv::test::CoreLibrary::load();
  void* host = core.host(onEvent, onPermission, nullptr, u"");
  if (host == nullptr) return 1;
  const auto started = nlohmann::json::parse(core.call(
      core.hostCommand, host, nlohmann::json{{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}}.dump()));
  if (started.contains("Error")) {
    say("FAILED " + started.dump());
    core.close(host);
    return 1;
  }
  say("READY " + loopbackCode(core, host));
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "code") {
      say("CODE " + loopbackCode(core, host));
    } else if (line.rfind("command ", 0) == 0) {
      say("REPLY " + core.call(core.hostCommand, host, line.substr(8)));
    } else if (line == "quit") {
      break;
    }
  }
  core.close(host);
  say("BYE");
  return 0;
}
