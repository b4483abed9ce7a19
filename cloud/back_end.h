#pragma once
// halvio-cloud assembled: the HTTPS server with every service of the cloud
// back end, over one data folder.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "address_limits.h"
#include "database.h"
#include "deployment.h"
#include "documents.h"
#include "functions.h"
#include "identity.h"
#include "refusal_log.h"
#include "request_counters.h"
#include "routes.h"
#include "serving/https_server.h"
#include "services.h"
#include "test_control.h"

namespace halvio_cloud {

struct Options {
  std::filesystem::path dataFolder;
  int port = 0;                        // 0: any free port
  std::vector<Endpoint> listen;        // empty: 127.0.0.1 on `port`; a port of 0: any free port
  std::vector<std::string> names;      // host names clients use, besides the listen addresses
  std::filesystem::path certificateFile;  // the operator's certificate and key; empty: the back end's own
  std::filesystem::path keyFile;
  std::vector<std::string> stunServers;   // "stun:" URLs written into the client configuration
  std::vector<std::string> trustedProxies;  // addresses whose forwarded header counts
  std::filesystem::path configFile;    // client configuration to write, or empty
  bool testMode = false;               // enables the test control and test functions
  // The time a connection has to deliver a complete request (TLS handshake
  // included), from its accept or its last answer.
  std::chrono::milliseconds requestLimit{10000};
  // What the anonymous accounts of one caller address may make.
  AddressLimits addressLimits;
};

class BackEnd {
 public:
  explicit BackEnd(const Options& options);
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;

  // Binds every endpoint and writes the client configuration; returns the
  // first endpoint's port.
  int bind();
  // The endpoints with the ports bound, after bind().
  const std::vector<Endpoint>& endpoints() const { return bound_; }
  // Serves until stop().
  void run();
  // Safe from any thread.
  void stop();

 private:
  void registerRoutes();
  void serve(httplib::Request& request, httplib::Response& response);
  void writeConfig();

  Options options_;
  Database database_;
  Deployment deployment_;
  RequestCounters counters_;
  Clock clock_;
  RefusalLog refusals_;
  Identity identity_;
  Documents documents_;
  Users users_;
  LoginSessions login_;
  AccountFunction account_;
  FunctionRegistry functions_;
  Services services_;
  std::unique_ptr<TestControl> control_;
  std::filesystem::path caFile_;
  Routes routes_;
  std::vector<Endpoint> bound_;
  // Last: its workers end before the services they call.
  std::unique_ptr<HttpsServer> server_;
};

}  // namespace halvio_cloud
