#pragma once
// halvio-cloud assembled: the HTTPS server on loopback with every service of
// the cloud back end, over one data folder.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "connection_guard.h"
#include "database.h"
#include "deployment.h"
#include "documents.h"
#include "functions.h"
#include "identity.h"
#include "request_counters.h"
#include "services.h"
#include "test_control.h"

namespace halvio_cloud {

struct Options {
  std::filesystem::path dataFolder;
  int port = 0;                        // 0: any free port
  std::filesystem::path configFile;    // client configuration to write, or empty
  bool testMode = false;               // enables the test control and test functions
  // The time a connection has to deliver a complete request (TLS handshake
  // included), from its accept or its last answer.
  std::chrono::milliseconds requestLimit{10000};
};

class BackEnd {
 public:
  explicit BackEnd(const Options& options);
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;

  // Binds 127.0.0.1 and writes the client configuration; returns the port.
  int bind();
  // Serves until stop(); false when the server failed.
  bool run();
  // Safe from any thread.
  void stop();

 private:
  void registerRoutes();

  Options options_;
  Database database_;
  Deployment deployment_;
  RequestCounters counters_;
  Identity identity_;
  Documents documents_;
  Clock clock_;
  Users users_;
  LoginSessions login_;
  AccountFunction account_;
  FunctionRegistry functions_;
  Services services_;
  std::unique_ptr<TestControl> control_;
  std::filesystem::path caFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  ConnectionGuard guard_;
};

}  // namespace halvio_cloud
