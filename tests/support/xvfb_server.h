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
  // Ends the server now, as a crash or a logout would.
  void stop();

 private:
  pid_t pid = -1;
  std::string name;
};

}  // namespace hv::test
