#pragma once
// Runs the local cloud back end for a test: `halvio-cloud --test` on a free
// loopback port over a fresh temporary folder, with a client configuration
// the core library can read. The process is ended by its pid.
//
//   auto& cloud = hv::test::CloudServer::shared();   // before any thread starts
//   hv::FirebaseClient client;  ...                  // the core now talks to it
//   cloud.addFault({{"prefix", "/ip"}, {"status", 500}});
//   EXPECT_EQ(cloud.count("signUp"), 1);
//
// The program is found through HALVIO_BIN_DIR (set by CTest), else the build
// folder it was configured in.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv::test {

class CloudServer {
 public:
  // Makes the temporary folder; starts nothing. Without `testMode` the server
  // runs as in production: no test control, no test functions.
  explicit CloudServer(bool testMode = true);
  CloudServer(const CloudServer&) = delete;
  CloudServer& operator=(const CloudServer&) = delete;
  ~CloudServer();  // kills a running server and removes the folder

  // Starts the server and returns once it answers HTTPS. The first start takes
  // a free port; later starts (after stop or kill) reuse port and data, so a
  // client configured once keeps working. Throws std::runtime_error on failure.
  void start();
  // SIGTERM, then waits for the exit (SIGKILL after 10 s).
  void stop();
  // SIGKILL, then waits for the exit: a crash at an arbitrary moment.
  void kill();
  bool running() const { return pid_ > 0; }
  // Further command-line options of the server, given before start().
  std::vector<std::string> extraArguments;
  // The server program to run; empty: the build's halvio-cloud.
  std::string program;
  // Where the server's standard error (its log) goes, given before start();
  // empty: the test's own.
  std::filesystem::path errorFile;
  pid_t pid() const { return pid_; }

  int port() const { return port_; }
  std::string baseUrl() const;  // "https://127.0.0.1:<port>"
  const std::filesystem::path& configPath() const { return configPath_; }
  const std::filesystem::path& dataFolder() const { return dataFolder_; }
  std::filesystem::path caFile() const { return dataFolder_ / "ca.pem"; }
  // The client configuration as written by the server.
  nlohmann::json config() const;

  // Test control of the running server.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object());
  void addFault(const nlohmann::json& fault);
  std::int64_t count(const std::string& kind);   // e.g. "signUp", "token", "total"
  nlohmann::json recentRequests();               // [{"method","target","bearer","contentType"}]
  void reset();                                  // faults, counts and the request log
  std::string customToken(const std::string& uid);

  // One server for the whole test process, started on first use, with
  // HALVIO_CLOUD_CONFIG pointing at its configuration. Call it before the
  // core reads its configuration and before any thread starts.
  static CloudServer& shared();

 private:
  std::filesystem::path folder_;
  std::filesystem::path dataFolder_;
  std::filesystem::path configPath_;
  bool testMode_ = true;
  pid_t owner_ = -1;  // the process that made the folder
  pid_t pid_ = -1;
  int port_ = 0;
};

// Points the per-user folder (LOCALAPPDATA) of this process at a fresh
// temporary folder and hides any Secret Service of the session, so tests never
// touch the real user's files or keyring. Call before any thread starts;
// returns the per-user folder. Idempotent.
std::filesystem::path isolateUserFolders();

// An HTTPS request made without the core library (for checks of the server
// itself): the status and the body. `source`: the local address it is sent
// from (another loopback address is another caller to the server).
struct RawReply {
  long status = 0;
  std::string body;
};
RawReply rawRequest(const std::string& method, const std::string& url, const std::string& body,
                    const std::filesystem::path& caFile, const std::string& bearer = {},
                    const std::vector<std::string>& headers = {}, const std::string& source = {});

}  // namespace hv::test
