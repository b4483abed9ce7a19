/*
 * Builds and runs the HTTPS back end. The constructor opens state.sqlite in the data folder, wires
 * identity, documents, users, login and the account service together, gets certificates, creates
 * the server with serve as its handler, and registers functions and routes. bind listens and
 * writes the client configuration, then run serves until stop. serve resolves the forwarded
 * caller, counts non-control requests, lets test control intercept them, then dispatches routes,
 * turning exceptions into a 500 error.
 */
#include "back_end.h"

#include <cstdio>
#include <stdexcept>

#include "certificates.h"
#include "client_config.h"
#include "contacts.h"
#include "http_json.h"
#include "login_page.h"
#include "messenger.h"
#include "notifications.h"
#include "public_address.h"
#include "routes.h"
#include "test_functions.h"
#include "updates.h"

namespace halvio_cloud {
namespace {

// Request bodies are limited to 1 << 20 = 1,048,576 bytes.
constexpr std::size_t maxRequestBytes = 1 << 20;

}  // namespace

BackEnd::BackEnd(const Options& options)
    : options_(options),
      database_(options.dataFolder / "state.sqlite"),
      deployment_(loadDeployment(database_)),
      refusals_(clock_),
      identity_(database_, deployment_, counters_, options.addressLimits, refusals_),
      documents_(database_, deployment_, identity_, counters_, options.addressLimits, refusals_),
      users_(database_, clock_),
      login_(database_, clock_, identity_),
      account_(users_),
      functions_(identity_, counters_),
      services_{database_, deployment_, identity_, documents_, clock_, users_, login_, account_} {
  // With no endpoints configured, one loopback endpoint on the configured port is added, so the
  // listen list is never empty.
  if (options_.listen.empty()) options_.listen.push_back({"127.0.0.1", options_.port});
  for (auto& proxy : options_.trustedProxies) proxy = normalAddress(proxy);
  std::vector<std::string> names = options_.names;
  // Every listen address is added to the names, so certificates made by ensureCertificates cover
  // the addresses clients connect to.
  for (const auto& endpoint : options_.listen) names.push_back(endpoint.address);
  const auto certificates = options_.certificateFile.empty()
                                ? ensureCertificates(options_.dataFolder, names)
                                : operatorCertificate(options_.certificateFile, options_.keyFile);
  // The authority file is kept so writeConfig can hand it to clients.
  caFile_ = certificates.authority;
  ServingLimits limits;
  limits.requestLimit = options.requestLimit;
  limits.bodyBytes = maxRequestBytes;
  limits.proxies = options_.trustedProxies;
  server_ = std::make_unique<HttpsServer>(certificates.server, certificates.serverKey, limits,
                                          [this](httplib::Request& request, httplib::Response& response) {
                                            serve(request, response);
                                          });
  registerProductFunctions(functions_, services_);
  // Test mode adds the test control and test functions; control_ being set also decides whether
  // registerRoutes adds the control routes.
  if (options.testMode) {
    control_ = std::make_unique<TestControl>(counters_, identity_, clock_);
    registerTestFunctions(functions_, services_);
  }
  registerRoutes();
}

void BackEnd::serve(httplib::Request& request, httplib::Response& response) {
  try {
    believeForwardedCaller(request, options_.trustedProxies);
    // Requests under /control/ are neither counted nor offered to the test control's intercept.
    if (!request.path.starts_with("/control/")) {
      counters_.record(request.method, request.target, request.has_header("Authorization"),
                       request.get_header_value("Content-Type"));
      if (control_ && control_->intercept(request, response)) return;
    }
    // Anything else answers in the services' JSON error form.
    if (!routes_.dispatch(request, response)) sendError(response, 404, "NOT_FOUND", "NOT_FOUND");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvio-cloud: request failed: %s\n", error.what());
    // The response is reset first, so anything a failing handler had already set does not mix into
    // the 500 reply.
    response = httplib::Response();
    sendError(response, 500, "INTERNAL", "INTERNAL");
  }
}

void BackEnd::registerRoutes() {
  auto& routes = routes_;
  identity_.registerRoutes(routes);
  documents_.registerRoutes(routes);
  functions_.registerRoutes(routes);
  registerPublicAddress(routes, counters_);
  registerLoginPage(routes, login_, users_);
  registerUpdateRoutes(routes, options_.dataFolder);
  if (control_) {
    control_->registerRoutes(routes);
    registerNotificationControl(routes, database_, clock_);
    registerContactControl(routes, database_);
  }
}

int BackEnd::bind() {
  // Without endpoints (filled in by the constructor), loopback only: the back
  // end is then never reachable from another computer.
  bound_ = server_->bind(options_.listen);
  // The configuration is written only after binding, so it lists the addresses and ports actually
  // bound.
  if (!options_.configFile.empty()) writeConfig();
  // The port of the first bound endpoint is returned.
  return bound_.front().port;
}

void BackEnd::writeConfig() {
  std::vector<std::pair<std::string, int>> bound;
  for (const auto& endpoint : bound_) bound.emplace_back(endpoint.address, endpoint.port);
  writeDeploymentConfig(options_.configFile, deployment_, options_.names, bound, caFile_, options_.stunServers);
}

void BackEnd::run() { server_->run(); }

void BackEnd::stop() { server_->stop(); }

}  // namespace halvio_cloud
