#include "back_end.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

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
  const auto certificates = ensureCertificates(options.dataFolder);
  caFile_ = certificates.authority;
  server_ = std::make_unique<httplib::SSLServer>(certificates.server.c_str(), certificates.serverKey.c_str());
  if (!server_->is_valid()) throw std::runtime_error("the TLS server could not load its certificate");
  SSL_CTX_set_min_proto_version(server_->ssl_context(), TLS1_2_VERSION);
  registerProductFunctions(functions_, services_);
  if (options.testMode) {
    control_ = std::make_unique<TestControl>(counters_, identity_, clock_);
    registerTestFunctions(functions_, services_);
  }
  registerRoutes();
}

void BackEnd::registerRoutes() {
  auto& server = *server_;
  server.set_address_family(AF_INET);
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
  registerPublicAddress(routes, counters_);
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
  // Loopback only: this back end is never reachable from another computer.
  int port = options_.port;
  if (port == 0) {
    port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  } else if (!server_->bind_to_port("127.0.0.1", port)) {
    throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  }
  if (!options_.configFile.empty())
    writeClientConfig(options_.configFile, clientConfig(deployment_, port, caFile_));
  guard_.watch(port);
  return port;
}

bool BackEnd::run() { return server_->listen_after_bind(); }

void BackEnd::stop() {
  server_->stop();
  // The workers end only when their connections do.
  guard_.stopAll();
}

}  // namespace halvio_cloud
