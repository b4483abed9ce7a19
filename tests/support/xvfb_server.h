#pragma once
// An Xvfb of the test's own on a display number the server picks itself,
// reachable only through its local socket, ended by its pid.
#include <sys/types.h>

#include <string>
#include <vector>

namespace hv::test {

class XvfbServer {
 public:
  // options go to the server's command line, e.g. {"-extension", "DAMAGE"}.
  XvfbServer(int width = 1920, int height = 1080, int depth = 24, const std::vector<std::string>& options = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":<number>"
  const std::string& display() const { return name; }
  // The server's process, so that a benchmark can count its processor time.
  pid_t processId() const { return pid; }
  // Ends the server now.
  void stop();
  // Ends the server as a crash would, and keeps its display number taken by
  // this process until the object is destroyed: otherwise another test's
  // server may start under the same name, and a client that reconnects
  // finds that one alive instead of nothing. Needs the right to trace the
  // server (its parent has it).
  void crash();

 private:
  // One attempt: true once the server named its display, false when it ended
  // before that.
  bool start(const std::vector<std::string>& arguments);

  pid_t pid = -1;
  std::string name;
  std::vector<int> heldSockets;  // the dead server's listening sockets, after crash()
};

}  // namespace hv::test
