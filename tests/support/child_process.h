#pragma once
// A program of the tests run as a child process, spoken to by lines on its
// standard input and output, and ended by its pid.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

class ChildProcess {
 public:
  // program is looked up in HALVIO_BIN_DIR when it has no slash.
  explicit ChildProcess(const std::string& program, std::vector<std::string> arguments = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void writeLine(const std::string& line);
  // The next line, or nothing when none came within the timeout or the output ended.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Whether its output has ended (it has exited, or closed it).
  bool outputEnded() const { return outputClosed; }
  // Reads until a line starts with prefix and returns the rest of it; throws
  // std::runtime_error after the timeout.
  std::string expect(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void kill(int signal);
  // Waits for the exit and returns the exit status as waitpid gives it.
  int wait();
  pid_t pid() const { return child; }

 private:
  pid_t child = -1;
  int input = -1;
  int output = -1;
  std::string buffered;
  bool outputClosed = false;
};

// Starts program (a path) with exactly these arguments and this environment,
// its standard output and error written to the files named (created or
// truncated; "/dev/null" drops them), without pipes. Returns the pid; the
// caller waits for it. Throws std::runtime_error when it cannot start.
pid_t spawnProgram(const std::string& program, std::vector<std::string> arguments,
                   std::vector<std::string> environment, const std::string& outputFile = "/dev/null",
                   const std::string& errorFile = "/dev/null");

// Where the build put one of its programs or libraries: HALVIO_BIN_DIR (set by
// CTest), else the program folder of the build the helpers were configured in.
std::string binaryPath(const std::string& program);

}  // namespace hv::test
