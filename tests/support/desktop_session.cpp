/*
 * Observes a test's X display through X tools run as child processes. programOutput collects a
 * tool's whole standard output. WindowManager starts openbox on the display and polls xprop until
 * the root names a manager's check window. It then answers queries about client windows, their
 * process ids and titles by parsing xprop and xdotool output.
 */
#include "support/desktop_session.h"

#include <signal.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace hv::test {

using namespace std::chrono_literals;

std::string programOutput(std::vector<std::string> const& command) {
  // Running through env lets the first words set variables such as DISPLAY=... before the tool's
  // name.
  ChildProcess child("/usr/bin/env", command);
  std::string text;
  // A tool that hangs is ended; each line comes well within the bound.
  for (int i = 0; i < 10000; ++i) {
    // The loop ends at end of output, after 60 s without a line, or after 10000 lines. The child
    // is then killed and reaped whether or not it had finished.
    auto line = child.readLine(60s);
    if (!line) break;
    text += *line + "\n";
  }
  child.kill(SIGKILL);
  child.wait();
  return text;
}

WindowManager::WindowManager(std::string display) : name(std::move(display)) {
  manager.emplace("/usr/bin/env", std::vector<std::string>{"DISPLAY=" + name, "openbox", "--sm-disable"});
  // Managing: the root names the manager's check window.
  for (int i = 0; i < 600; ++i) {
    // Polls up to 600 times, 100 ms apart, which is about a minute plus the time each xprop run
    // takes.
    if (programOutput({"xprop", "-display", name, "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
        std::string::npos)
      return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("openbox did not start");
}

WindowManager::~WindowManager() {
  if (!manager) return;
  manager->kill(SIGKILL);
  manager->wait();
}

std::vector<unsigned long> WindowManager::clients() const {
  // "_NET_CLIENT_LIST(WINDOW): window id # 0x..., 0x..."
  std::string const text = programOutput({"xprop", "-display", name, "-root", "_NET_CLIENT_LIST"});
  std::vector<unsigned long> windows;
  // Each "0x" starts one window id, parsed in base 16. For example, "0x1e00003" gives 31457283.
  for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    windows.push_back(std::stoul(text.substr(at), nullptr, 16));
  return windows;
}

std::optional<pid_t> WindowManager::windowPid(unsigned long window) const {
  std::string const text = programOutput({"xprop", "-display", name, "-id", std::to_string(window), "_NET_WM_PID"});
  // The pid follows " = "; without it the window has no _NET_WM_PID.
  auto const equals = text.find(" = ");
  if (equals == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(text.substr(equals + 3)));
}

std::vector<unsigned long> WindowManager::windowsOf(pid_t pid, bool onlyMapped) const {
  std::vector<std::string> command = {"DISPLAY=" + name, "xdotool", "search"};
  if (onlyMapped) command.push_back("--onlyvisible");
  command.insert(command.end(), {"--pid", std::to_string(pid)});
  std::istringstream lines(programOutput(command));
  std::vector<unsigned long> windows;
  // Only lines made entirely of digits count as window ids; any other output is skipped.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
      windows.push_back(std::stoul(line));
  return windows;
}

std::string WindowManager::title(unsigned long window) const {
  // Trailing newlines added by programOutput are stripped from the title.
  std::string text = programOutput({"DISPLAY=" + name, "xdotool", "getwindowname", std::to_string(window)});
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace hv::test
