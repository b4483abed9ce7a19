#include "back_end.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <stdexcept>
#include <thread>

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

constexpr std::size_t maxRequestBytes = 1 << 20;
// Well above the few clients of one computer, so that a handful of slow
// ones, each held at most the request limit, leave workers for the others.
constexpr std::size_t kWorkers = 32;

}  // namespace

BackEnd::BackEnd(const Options& options)
    : options_(options),
      database_(options.dataFolder / "state.sqlite"),
      deployment_(loadDeployment(database_)),
      identity_(database_, deployment_, counters_),
      documents_(database_, deployment_, identity_, counters_),
      users_(database_, clock_),
      login_(database_, clock_, identity_),
      account_(users_),
      functions_(identity_, counters_),
      services_{database_, deployment_, identity_, documents_, clock_, users_, login_, account_},
      guard_(options.requestLimit) {
  if (options_.listen.empty()) options_.listen.push_back({"127.0.0.1", options_.port});
  std::vector<std::string> names = options_.names;
  for (const auto& endpoint : options_.listen) names.push_back(endpoint.address);
  const auto certificates = options_.certificateFile.empty()
                                ? ensureCertificates(options_.dataFolder, names)
                                : operatorCertificate(options_.certificateFile, options_.keyFile);
  caFile_ = certificates.authority;
  registerProductFunctions(functions_, services_);
  if (options.testMode) {
    control_ = std::make_unique<TestControl>(counters_, identity_, clock_);
    registerTestFunctions(functions_, services_);
  }
  for (std::size_t i = 0; i < options_.listen.size(); ++i) {
    auto server = std::make_unique<httplib::SSLServer>(certificates.server.c_str(), certificates.serverKey.c_str());
    if (!server->is_valid()) throw std::runtime_error("the TLS server could not load its certificate");
    SSL_CTX_set_min_proto_version(server->ssl_context(), TLS1_2_VERSION);
    registerRoutes(*server);
    servers_.push_back(std::move(server));
  }
}

void BackEnd::registerRoutes(httplib::SSLServer& server) {
  // The address decides the family ("::" takes IPv4 callers too, as mapped
  // addresses, which the public address service writes as IPv4).
  server.set_address_family(AF_UNSPEC);
  server.set_payload_max_length(maxRequestBytes);
  server.set_keep_alive_max_count(100);
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Called once an answer is written: the connection's next request gets
  // the whole limit again.
  server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
    guard_.answered(request.remote_port);
  });
  // Replies go out in several writes (TLS records, headers, body); with Nagle's
  // algorithm each one waits for the client's delayed acknowledgement (~40 ms).
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // A request without a body is whole once its headers are: from here on
    // the time is the server's (the handlers mark requests with a body).
    if (!request.has_header("Transfer-Encoding") &&
        (!request.has_header("Content-Length") || request.get_header_value("Content-Length") == "0"))
      guard_.arrived(request.remote_port);
    if (request.path.starts_with("/control/")) return httplib::Server::HandlerResponse::Unhandled;
    counters_.record(request.method, request.target, request.has_header("Authorization"),
                     request.get_header_value("Content-Type"));
    if (control_ && control_->intercept(request, response)) return httplib::Server::HandlerResponse::Handled;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
    std::string what = "unknown";
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    std::fprintf(stderr, "halvio-cloud: request failed: %s\n", what.c_str());
    sendError(response, 500, "INTERNAL", "INTERNAL");
  });

  Routes routes(server, guard_);
  identity_.registerRoutes(routes);
  documents_.registerRoutes(routes);
  functions_.registerRoutes(routes);
  registerPublicAddress(routes, counters_, options_.trustedProxies);
  registerLoginPage(routes, login_, users_);
  registerUpdateRoutes(routes, options_.dataFolder);
  if (control_) {
    control_->registerRoutes(routes);
    registerNotificationControl(routes, database_, clock_);
    registerContactControl(routes, database_);
  }

  // Anything else answers in the services' JSON error form.
  const auto notFound = [](const httplib::Request&, httplib::Response& response) {
    sendError(response, 404, "NOT_FOUND", "NOT_FOUND");
  };
  routes.Get(".*", notFound);
  routes.Post(".*", notFound);
  routes.Patch(".*", notFound);
  routes.Delete(".*", notFound);
  routes.Put(".*", notFound);
}

int BackEnd::bind() {
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    Endpoint endpoint = options_.listen[i];
    auto& server = *servers_[i];
    const std::string shown = (endpoint.address.find(':') != std::string::npos ? "[" + endpoint.address + "]"
                                                                               : endpoint.address);
    if (endpoint.port == 0) {
      endpoint.port = server.bind_to_any_port(endpoint.address);
      if (endpoint.port <= 0) throw std::runtime_error("dinlenemiyor: " + shown);
    } else if (!server.bind_to_port(endpoint.address, endpoint.port)) {
      throw std::runtime_error("dinlenemiyor: " + shown + ":" + std::to_string(endpoint.port));
    }
    guard_.watch(endpoint.port);
    bound_.push_back(endpoint);
  }
  if (!options_.configFile.empty()) writeConfig();
  return bound_.front().port;
}

void BackEnd::writeConfig() {
  std::vector<std::pair<std::string, int>> bound;
  for (const auto& endpoint : bound_) bound.emplace_back(endpoint.address, endpoint.port);
  writeDeploymentConfig(options_.configFile, deployment_, options_.names, bound, caFile_, options_.stunServers);
}

bool BackEnd::run() {
  // Every endpoint but the first is served on a thread of its own.
  std::vector<std::thread> others;
  std::atomic<bool> ok = true;
  for (std::size_t i = 1; i < servers_.size(); ++i)
    others.emplace_back([&, i] {
      if (!servers_[i]->listen_after_bind()) ok = false;
    });
  if (!servers_.front()->listen_after_bind()) ok = false;
  for (auto& thread : others) thread.join();
  return ok;
}

void BackEnd::stop() {
  for (auto& server : servers_) server->stop();
  // The workers end only when their connections do.
  guard_.stopAll();
}

}  // namespace halvio_cloud
