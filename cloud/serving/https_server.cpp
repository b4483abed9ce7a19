#include "https_server.h"

#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
// Before Boost 1.74's Asio, which uses std::exchange without including it.
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "caller_address.h"
#include "memory_return.h"
#include "request_reader.h"

namespace halvio_cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Descriptors kept for the database, files and the process itself when the
// connection count is bounded by the descriptor limit.
constexpr rlim_t kSpareDescriptors = 256;

// How long after connections close the memory held is looked at: a crowd
// that leaves all at once has gone by then.
constexpr std::chrono::seconds kTrimDelay{5};
// Free memory the allocator may keep for the connections to come. Clients
// that open a connection for each request free and take again far less.
constexpr std::size_t kKeptFreeBytes = 8 << 20;
// How long a refused request's rest is read and dropped after the answer.
constexpr std::chrono::milliseconds kLinger{2000};

// Gives what the allocator holds free back to the system, when that is more
// than it keeps for the next connections.
void trimFreeMemory() {
#ifdef __GLIBC__
  if (::mallinfo2().fordblks > kKeptFreeBytes) ::malloc_trim(0);
#endif
}

// Runs the loop until it is stopped. What a handler throws ends the
// connection it served (the handler held it, and is gone), never the server:
// the loop goes on.
void runUntilStopped(asio::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "halvio-cloud: a connection failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "halvio-cloud: a connection failed\n");
    }
  }
}

// Connections are bounded by descriptors: take every one the system allows.
std::size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kSpareDescriptors;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1'000'000 : limit.rlim_cur;
  return usable > 2 * kSpareDescriptors ? usable - kSpareDescriptors : usable / 2;
}

std::string withoutBrackets(const std::string& address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    return address.substr(1, address.size() - 2);
  return address;
}

// The body a content provider writes, whole: answers here are small.
std::string providedBody(httplib::Response& response) {
  std::string body;
  bool done = false;
  httplib::DataSink sink;
  sink.write = [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  sink.done = [&] { done = true; };
  sink.is_writable = [] { return true; };
  const bool sized = !response.is_chunked_content_provider_ && response.content_length_ > 0;
  // A provider that neither writes nor finishes would loop for ever.
  for (int idle = 0; !done && idle < 2;) {
    if (sized && body.size() >= response.content_length_) break;
    const std::size_t before = body.size();
    const std::size_t left = sized ? response.content_length_ - body.size() : 0;
    if (!response.content_provider_(body.size(), left, sink)) break;
    idle = body.size() == before ? idle + 1 : 0;
  }
  response.content_provider_success_ = true;
  return body;
}

http::response<http::string_body> toReply(httplib::Response& response, const ReadRequest& request) {
  http::response<http::string_body> reply;
  reply.version(request.version);
  reply.result(static_cast<unsigned>(response.status < 0 ? 200 : response.status));
  for (const auto& [name, value] : response.headers) reply.insert(name, value);
  const bool chunked = response.content_provider_ && response.is_chunked_content_provider_;
  reply.body() = response.content_provider_ ? providedBody(response) : std::move(response.body);
  if (chunked && request.version >= 11) {
    reply.chunked(true);
  } else {
    reply.prepare_payload();
  }
  if (request.head) {
    reply.content_length(reply.body().size());
    reply.body().clear();
  }
  reply.keep_alive(request.keepAlive);
  return reply;
}

}  // namespace

struct HttpsServer::State {
  State(ServingLimits limits, Handler handler) : limits(limits), handler(std::move(handler)) {}

  const ServingLimits limits;
  const Handler handler;
  std::size_t connectionLimit = raiseDescriptorLimit();
  // Open connections, in all and by caller (an IPv6 one by its /64, as
  // every limit per address counts it; a named proxy's have no caller, "");
  // declared before the event loop, whose end releases the last connections.
  std::mutex countLock;
  std::size_t open = 0;
  std::map<std::string, std::size_t> byCaller;
  std::atomic<bool> stopping{false};
  // A look at the memory held is on its way.
  std::atomic<bool> trimPending{false};
  MemoryReturn memoryReturn;

  asio::io_context io;
  // Accepts run on a thread of their own. The event loop keeps a record for
  // every socket it has held at once, for the rest of the process; made on
  // the threads that also make connections, those records lie scattered
  // among the connections' memory and keep its pages after the connections
  // have gone. Made here, they lie together.
  asio::io_context acceptIo;
  // The event loop runs until stop(), also while no connection is open.
  asio::executor_work_guard<asio::io_context::executor_type> serving = asio::make_work_guard(io);
  asio::ssl::context tls{asio::ssl::context::tls_server};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  asio::thread_pool workers{limits.workers};

  ~State() {
    // Connections that end with the event loop below look at no memory.
    stopping = true;
    // Handlers still queued are dropped; running ones finish first.
    workers.stop();
    workers.join();
  }

  bool admit(const std::string& caller) {
    std::lock_guard guard(countLock);
    if (caller.empty()) {
      if (open >= connectionLimit) return false;
    } else {
      auto& count = byCaller[caller];
      if (open >= connectionLimit || count >= limits.connectionsPerAddress) {
        if (count == 0) byCaller.erase(caller);
        return false;
      }
      ++count;
    }
    ++open;
    memoryReturn.opened(open, std::chrono::steady_clock::now());
    return true;
  }

  void release(const std::string& caller) {
    {
      std::lock_guard guard(countLock);
      --open;
      const auto found = caller.empty() ? byCaller.end() : byCaller.find(caller);
      if (found != byCaller.end() && --found->second == 0) byCaller.erase(found);
    }
    if (!stopping && !trimPending.exchange(true)) scheduleTrim(kTrimDelay);
  }

  // A while after connections close, what the allocator holds free is given
  // back once a crowd has gone and the server is quiet (see MemoryReturn),
  // and when it is more than a little. No look waits while nothing happens.
  void scheduleTrim(std::chrono::steady_clock::duration delay) {
    try {
      auto wait = std::make_shared<asio::steady_timer>(io, delay);
      wait->async_wait([this, wait](error_code error) {
        if (error) {
          trimPending = false;
          return;
        }
        // On a worker: a large heap takes a moment, which no event thread waits for.
        asio::post(workers, [this] { lookAtMemory(); });
      });
    } catch (const std::exception&) {
      trimPending = false;
    }
  }

  // The caller whose cap a connection from this address counts against
  // besides the server's: "" for a named proxy, whose connections carry the
  // requests of many callers; those are held to the limits on requests, each
  // caller by the address the proxy forwarded.
  std::string callerOf(const asio::ip::address& address) const {
    const std::string text = address.to_string();
    const auto& proxies = limits.proxies;
    if (std::find(proxies.begin(), proxies.end(), normalAddress(text)) != proxies.end()) return {};
    return addressKey(text);
  }

  void lookAtMemory() {
    std::size_t now;
    {
      std::lock_guard guard(countLock);
      now = open;
    }
    switch (stopping ? MemoryReturn::Decision::keep
                     : memoryReturn.look(now, std::chrono::steady_clock::now())) {
      case MemoryReturn::Decision::wait:
        return scheduleTrim(MemoryReturn::lookAgain);
      case MemoryReturn::Decision::keep:
        trimPending = false;
        return;
      case MemoryReturn::Decision::giveBack:
        // Connections that close from here on look again.
        trimPending = false;
        trimFreeMemory();
        return;
    }
  }

  void accept(tcp::acceptor& acceptor);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpsServer::State& server, tcp::socket&& socket, tcp::endpoint remote, tcp::endpoint local,
             std::string caller)
      : server_(server),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        remote_(std::move(remote)),
        local_(std::move(local)),
        caller_(std::move(caller)),
        reader_(server.limits) {}
  ~Connection() { server_.release(caller_); }

  // Until the client sends something the connection holds its socket and a
  // timer: its TLS state (some 70 KB of buffers) is made when bytes arrive.
  void start() {
    arm();
    waitForFirstBytes();
  }

 private:
  void waitForFirstBytes() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code error) {
      self->onFirstBytes(error);
    });
  }

  void onFirstBytes(error_code error) {
    if (error || closed_) return close();
    char byte;
    socket_.non_blocking(true, error);
    if (!error) socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    // Told it is readable while nothing has come: wait on.
    if (error == asio::error::would_block || error == asio::error::try_again) return waitForFirstBytes();
    // A client that leaves without a word costs no TLS state either.
    if (error) return close();
    stream_ = std::make_unique<beast::ssl_stream<tcp::socket>>(std::move(socket_), server_.tls);
    stream_->async_handshake(asio::ssl::stream_base::server,
                             beast::bind_front_handler(&Connection::onHandshake, shared_from_this()));
  }

  void onHandshake(error_code error) {
    if (error) return close();
    readRequest();
  }

  // The limit runs from the accept or the last answer until the request is
  // whole; a request already received behind the last one is read first.
  void readRequest() {
    arm();
    reader_.next();
    advance();
  }

  void advance() {
    switch (reader_.parse()) {
      case RequestReader::Progress::more: {
        const auto space = reader_.space();
        if (space.size() == 0) return answerAndClose(http::status::request_header_fields_too_large);
        stream_->async_read_some(space, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
        return;
      }
      case RequestReader::Progress::goAhead:
        proceed_ = {http::status::continue_, 11};
        http::async_write(*stream_, proceed_, [self = shared_from_this()](error_code error, std::size_t) {
          if (error) return self->close();
          self->advance();
        });
        return;
      case RequestReader::Progress::whole:
        // From here the time is the server's: waiting for a worker and running.
        deadline_.cancel();
        server_.memoryReturn.active(std::chrono::steady_clock::now());
        asio::post(server_.workers, [self = shared_from_this()] { self->handle(); });
        return;
      case RequestReader::Progress::refused:
        return answerAndClose(reader_.refusal());
    }
  }

  // A client that ends its connection, or a network failure, is owed no answer.
  void onRead(error_code error, std::size_t bytes) {
    if (error) return close();
    reader_.received(bytes);
    advance();
  }

  // On a worker. Nothing thrown here may leave it: it would end the pool's thread.
  void handle() {
    try {
      ReadRequest request = reader_.take(remote_, local_);
      httplib::Response response;
      try {
        server_.handler(request.request, response);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "halvio-cloud: request failed: %s\n", error.what());
        response = httplib::Response();
        response.status = 500;
      }
      reply_ = toReply(response, request);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "halvio-cloud: request failed: %s\n", error.what());
      reply_ = {http::status::internal_server_error, 11};
      reply_.keep_alive(false);
      reply_.prepare_payload();
    }
    asio::post(stream_->get_executor(), [self = shared_from_this()] { self->write(); });
  }

  void write() {
    arm();
    http::async_write(*stream_, reply_, beast::bind_front_handler(&Connection::onWritten, shared_from_this()));
  }

  void onWritten(error_code error, std::size_t) {
    if (error) return close();
    if (refused_) return linger();
    if (reply_.need_eof()) return close();
    reply_ = {};
    readRequest();
  }

  // The rest of the request is not read: the connection ends after the answer.
  void answerAndClose(http::status status) {
    refused_ = true;
    reply_ = {status, 11};
    reply_.keep_alive(false);
    reply_.prepare_payload();
    write();
  }

  // A refused client may still be sending the rest of its request. Closed
  // with those bytes unread, the connection would be reset, and a reset can
  // reach the client before it has read the answer; so the end is sent, and
  // what still comes is read and dropped for a short while.
  void linger() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    socket().non_blocking(true, ignored);
    arm(std::min<std::chrono::milliseconds>(server_.limits.requestLimit, kLinger));
    drain();
  }

  void drain() {
    socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code error) {
      if (error) return self->close();
      char sink[4096];
      // A bounded share at a time: a fast sender waits its turn like the others.
      for (int i = 0; i < 16; ++i) {
        self->socket().read_some(asio::buffer(sink), error);
        if (error == asio::error::would_block) return self->drain();
        if (error) return self->close();
      }
      self->drain();
    });
  }

  void arm() { arm(server_.limits.requestLimit); }
  // The time the client has from now; past it the connection is closed, and
  // what waits on it ends.
  void arm(std::chrono::milliseconds limit) {
    deadline_.expires_after(limit);
    deadline_.async_wait([weak = weak_from_this()](error_code error) {
      if (error) return;
      if (const auto self = weak.lock()) self->close();
    });
  }

  tcp::socket& socket() { return stream_ ? beast::get_lowest_layer(*stream_) : socket_; }

  void close() {
    closed_ = true;
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    deadline_.cancel();
  }

  HttpsServer::State& server_;
  // Until the first bytes; then moved into the TLS stream.
  tcp::socket socket_;
  std::unique_ptr<beast::ssl_stream<tcp::socket>> stream_;
  asio::steady_timer deadline_;
  bool closed_ = false;
  bool refused_ = false;
  const tcp::endpoint remote_;
  const tcp::endpoint local_;
  const std::string caller_;
  RequestReader reader_;
  http::response<http::empty_body> proceed_;
  http::response<http::string_body> reply_;
};

}  // namespace

void HttpsServer::State::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(asio::make_strand(io), [this, &acceptor](error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || stopping) return;
    if (error) {
      // Out of descriptors or memory: try again in a moment rather than spin.
      auto pause = std::make_shared<asio::steady_timer>(acceptIo, std::chrono::milliseconds(100));
      pause->async_wait([this, &acceptor, pause](error_code) { accept(acceptor); });
      return;
    }
    // Whatever fails with this connection, the next one is accepted.
    try {
      error_code failure;
      const auto remote = socket.remote_endpoint(failure);
      const auto local = failure ? tcp::endpoint() : socket.local_endpoint(failure);
      const std::string caller = failure ? std::string() : callerOf(remote.address());
      if (!failure && admit(caller)) {
        // Answers go out in several writes; without this each waits for the
        // client's delayed acknowledgement.
        socket.set_option(tcp::no_delay(true), failure);
        // Made on the event threads, not among the records of this one.
        const auto executor = socket.get_executor();
        asio::post(executor, [this, socket = std::move(socket), remote, local, caller]() mutable {
          std::shared_ptr<Connection> connection;
          try {
            connection = std::make_shared<Connection>(*this, std::move(socket), remote, local, caller);
          } catch (const std::exception& failure) {
            release(caller);  // counted, but never made
            std::fprintf(stderr, "halvio-cloud: a connection could not start: %s\n", failure.what());
            return;
          }
          connection->start();
        });
      } else {
        socket.close(failure);
      }
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "halvio-cloud: a connection could not start: %s\n", failure.what());
    }
    accept(acceptor);
  });
}

HttpsServer::HttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                         ServingLimits limits, Handler handler)
    : state_(std::make_unique<State>(limits, std::move(handler))) {
  auto& tls = state_->tls;
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  error_code error;
  tls.use_certificate_chain_file(certificate.string(), error);
  if (!error) tls.use_private_key_file(key.string(), asio::ssl::context::pem, error);
  if (error) throw std::runtime_error("the TLS server could not load its certificate");
}

HttpsServer::~HttpsServer() = default;

std::vector<Endpoint> HttpsServer::bind(const std::vector<Endpoint>& endpoints) {
  std::vector<Endpoint> bound;
  for (const auto& endpoint : endpoints) {
    const std::string name = endpoint.address + ":" + std::to_string(endpoint.port);
    try {
      const auto address = asio::ip::make_address(withoutBrackets(endpoint.address));
      auto acceptor = std::make_unique<tcp::acceptor>(state_->acceptIo);
      const tcp::endpoint local(address, static_cast<unsigned short>(endpoint.port));
      acceptor->open(local.protocol());
      acceptor->set_option(tcp::acceptor::reuse_address(true));
      // An IPv6 endpoint is that address alone; IPv4 is bound on its own.
      if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true));
      acceptor->bind(local);
      // The full queue the system allows: a burst of new connections waits
      // for the accept instead of being dropped and retried a second later.
      acceptor->listen(4096);
      bound.push_back({endpoint.address, acceptor->local_endpoint().port()});
      state_->acceptors.push_back(std::move(acceptor));
    } catch (const std::exception& error) {
      throw std::runtime_error("dinlenemiyor: " + name + ": " + error.what());
    }
  }
  for (auto& acceptor : state_->acceptors) state_->accept(*acceptor);
  return bound;
}

void HttpsServer::run() {
  auto& state = *state_;
  // TLS handshakes are the event threads' main work.
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const auto loop = [&state] { runUntilStopped(state.io); };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < count; ++i) threads.emplace_back(loop);
  threads.emplace_back([&state] { runUntilStopped(state.acceptIo); });
  loop();
  for (auto& thread : threads) thread.join();
}

void HttpsServer::stop() {
  state_->stopping = true;
  state_->acceptIo.stop();
  state_->io.stop();
}

}  // namespace halvio_cloud
