// halvio-cloud under clients that send a request one byte at a time: other
// clients are still served, a slow request is cut after the request limit,
// SIGTERM ends the server at once, and a deeply nested body is refused
// before it costs memory. Idle connections and requests waiting for a worker
// hold nothing and are not cut; one address's connections are capped; a
// connection that sends nothing costs little, and what a crowd of
// connections held goes back once it has gone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cloud_server.h"
#include "support/tls_test_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using hv::test::closedByServer;
using hv::test::TlsClient;

// A TLS client that, once its handshake is done, sends a request's header
// one byte every 200 ms until the server closes the connection or `longest`
// has passed.
class SlowClient {
 public:
  SlowClient(int port, std::chrono::seconds longest) {
    thread_ = std::thread([this, port, longest] { run(port, longest); });
  }
  ~SlowClient() {
    stop_.store(true);
    thread_.join();
  }
  bool connected() const { return connected_.load(); }
  bool cut() const { return cut_.load(); }
  bool finished() const { return finished_.load(); }
  // From the end of the handshake to the server's close.
  Clock::duration heldFor() const { return Clock::duration(heldTicks_.load()); }

 private:
  void run(int port, std::chrono::seconds longest) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      SSL_set_fd(ssl.get(), fd);
      if (SSL_connect(ssl.get()) == 1) dribble(ssl.get(), fd, longest);
    }
    finished_.store(true);
    ::close(fd);
  }

  void dribble(SSL* ssl, int fd, std::chrono::seconds longest) {
    connected_.store(true);
    const auto start = Clock::now();
    const std::string header = "GET /ip HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'a');
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (std::size_t i = 0; !stop_.load() && Clock::now() - start < longest; i = (i + 1) % header.size()) {
      pollfd entry{fd, POLLIN, 0};
      ::poll(&entry, 1, 200);
      // Readable: session tickets, or the server's close.
      char byte;
      const int read = SSL_read(ssl, &byte, 1);
      const int error = read > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, read);
      const bool closed = read > 0 || (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE);
      const auto failed = [&](int result) {
        const int why = SSL_get_error(ssl, result);
        return why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE;
      };
      int wrote = 0;
      if (!closed) wrote = SSL_write(ssl, &header[i], 1);
      if (closed || (wrote != 1 && failed(wrote))) {
        cut_.store(true);
        heldTicks_.store((Clock::now() - start).count());
        return;
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> finished_{false};
  std::atomic<Clock::rep> heldTicks_{0};
  std::thread thread_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds longest) {
  const auto until = Clock::now() + longest;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class SlowClients : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    hv::test::isolateUserFolders();
    // A slow client writes to a connection the server has just cut: that is
    // an error to see, not a signal that ends the test.
    ::signal(SIGPIPE, SIG_IGN);
  }
  void start(const std::string& limitMs) {
    cloud.extraArguments = {"--request-limit-ms", limitMs};
    cloud.start();
  }
  hv::test::CloudServer cloud{false};
};

TEST_F(SlowClients, EightSlowClientsLeaveWorkersForOthers) {
  start("60000");  // longer than the test: only free workers can answer
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<SlowClient>(cloud.port(), 40s));
  ASSERT_TRUE(waitFor([&] { return std::all_of(slow.begin(), slow.end(), [](auto& c) { return c->connected(); }); }, 30s));
  const auto reply = hv::test::rawRequest("GET", cloud.baseUrl() + "/ip", "", cloud.caFile());
  EXPECT_EQ(reply.status, 200);
  for (const auto& client : slow) EXPECT_FALSE(client->finished());  // still held while the other was served
}

TEST_F(SlowClients, ASlowRequestIsCutAtTheLimit) {
  start("1000");
  SlowClient slow(cloud.port(), 30s);
  ASSERT_TRUE(waitFor([&] { return slow.finished(); }, 40s));
  ASSERT_TRUE(slow.cut());
  EXPECT_GE(slow.heldFor(), 800ms);  // the limit counts from the accept, a little before
  EXPECT_EQ(hv::test::rawRequest("GET", cloud.baseUrl() + "/ip", "", cloud.caFile()).status, 200);
}

// The limit is the client's time to deliver a request; once it has, the time
// the server takes to answer (a password hash under load) is not cut.
TEST_F(SlowClients, AnswersSlowerThanTheLimitStillArrive) {
  hv::test::CloudServer controlled(true);
  controlled.extraArguments = {"--request-limit-ms", "1000"};
  controlled.start();
  // Without a body the request is whole after its header; with one, when its
  // handler starts.
  controlled.addFault({{"prefix", "/ip"}, {"delayMs", 2500}});
  EXPECT_EQ(hv::test::rawRequest("GET", controlled.baseUrl() + "/ip", "", controlled.caFile()).status, 200);
  EXPECT_EQ(controlled.control("POST", "/control/sleep", {{"ms", 2500}}), nlohmann::json::object());
  // Still cut: a client that never finishes its request.
  SlowClient slow(controlled.port(), 30s);
  ASSERT_TRUE(waitFor([&] { return slow.finished(); }, 40s));
  EXPECT_TRUE(slow.cut());
}

TEST_F(SlowClients, SigtermEndsTheServerWhileSlowClientsHoldIt) {
  start("60000");
  std::vector<std::unique_ptr<SlowClient>> slow;
  for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<SlowClient>(cloud.port(), 40s));
  ASSERT_TRUE(waitFor([&] { return std::all_of(slow.begin(), slow.end(), [](auto& c) { return c->connected(); }); }, 30s));
  const auto started = Clock::now();
  cloud.stop();  // SIGTERM, SIGKILL only after 10 s
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST_F(SlowClients, DeeplyNestedBodiesAreRefusedWithoutKeepingMemory) {
  start("10000");
  const long before = residentKib(cloud.pid());
  ASSERT_GT(before, 0);
  const std::string url = cloud.baseUrl() + "/v1/accounts:signUp?key=" + cloud.config()["webApiKey"].get<std::string>();
  ASSERT_EQ(hv::test::rawRequest("POST", url, "{}", cloud.caFile()).status, 200);
  const std::string body(1 << 20, '[');
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hv::test::rawRequest("POST", url, body, cloud.caFile()).status, 400);
  // Building the nesting first would cost about 70 MB a request.
  EXPECT_LT(residentKib(cloud.pid()) - before, 40 * 1024);
}

// An open connection that sends nothing holds no worker: with more of them
// than the server has workers, a request is still answered, and the idle
// ones stay open and are served when they do ask.
TEST_F(SlowClients, IdleConnectionsLeaveTheServerFree) {
  start("60000");  // longer than the test: only an idle connection holding nothing lets the request through
  std::vector<std::unique_ptr<TlsClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<TlsClient>(cloud.port()));
    ASSERT_TRUE(idle.back()->handshaken()) << "connection " << i;
  }
  EXPECT_EQ(hv::test::rawRequest("GET", cloud.baseUrl() + "/ip", "", cloud.caFile()).status, 200);
  for (auto& client : idle) EXPECT_TRUE(client->open());
  for (auto& client : idle) EXPECT_EQ(client->get("/ip").first, 200);
}

// A whole request that waits for a busy worker waits on the server's time:
// it is answered, not cut at the request limit.
TEST_F(SlowClients, RequestsWaitingForAWorkerAreNotCut) {
  hv::test::CloudServer controlled(true);
  controlled.extraArguments = {"--request-limit-ms", "1000"};
  controlled.start();
  // More handlers of 1.5 s each than there are workers: the last ones wait
  // longer than the limit before theirs starts.
  std::vector<long> statuses(40, 0);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < statuses.size(); ++i)
    callers.emplace_back([&, i] {
      try {
        statuses[i] = hv::test::rawRequest("POST", controlled.baseUrl() + "/control/sleep", R"({"ms":1500})",
                                           controlled.caFile())
                          .status;
      } catch (const std::exception&) {
        statuses[i] = -1;
      }
    });
  for (auto& caller : callers) caller.join();
  for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 200) << "request " << i;
}

// One source address gets a bounded number of open connections (the
// server's limit is 512); past it a connection is closed at once, while
// other addresses are served, and the address gets connections again as its
// own close.
TEST_F(SlowClients, OneAddressHasBoundedConnections) {
  start("60000");
  constexpr int perAddress = 512;
  std::vector<int> held;
  // An address of its own: no earlier connection of the test is still counted.
  const char* const address = "127.0.0.3";
  for (int i = 0; i < perAddress; ++i) {
    held.push_back(hv::test::tcpSocketFrom(address, cloud.port()));
    ASSERT_GE(held.back(), 0) << "connection " << i;
  }
  // Accepted in order: all the ones before it are counted when this one comes.
  const int extra = hv::test::tcpSocketFrom(address, cloud.port());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closedByServer(extra));
  ::close(extra);
  for (int fd : held) {
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0);  // nothing read, not closed
  }
  // Another address is served, and the server sees it as that address.
  TlsClient other(cloud.port(), "127.0.0.2");
  ASSERT_TRUE(other.handshaken());
  const auto [status, body] = other.get("/ip?format=json");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(nlohmann::json::parse(body, nullptr, false).value("ip", ""), "127.0.0.2");
  // Once the held ones close, the address is served again.
  for (int fd : held) ::close(fd);
  bool served = false;
  for (int attempt = 0; attempt < 300 && !served; ++attempt) {
    TlsClient again(cloud.port(), address);
    served = again.get("/ip").first == 200;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
}

// A connection that has sent nothing holds its socket and little more: its
// TLS state is made when bytes come (before, some 130 KB each were held at
// once). What a crowd of connections held goes back to the system once it
// has gone, and the server returns near the size it had before it (before,
// hundreds of megabytes stayed). Counts stay below the common limit of 1,024
// descriptors.
TEST_F(SlowClients, ConnectionsThatSendNothingCostLittleAndACrowdsMemoryGoesBack) {
  start("600000");  // longer than the test: nothing is cut for taking long
  ASSERT_EQ(hv::test::rawRequest("GET", cloud.baseUrl() + "/ip", "", cloud.caFile()).status, 200);
  const long resting = residentKib(cloud.pid());
  ASSERT_GT(resting, 0);

  constexpr int silent = 900;
  std::vector<int> held;
  for (int i = 0; i < silent; ++i) {
    const std::string source = "127.0.2." + std::to_string(1 + i / 450);
    held.push_back(hv::test::tcpSocketFrom(source.c_str(), cloud.port()));
    ASSERT_GE(held.back(), 0) << "connection " << i;
  }
  // Accepted in order: every one is held once a later connection is served.
  ASSERT_EQ(TlsClient(cloud.port(), "127.0.0.2").get("/ip").first, 200);
  const long withSilent = residentKib(cloud.pid());
  EXPECT_LT((withSilent - resting) / silent, 8) << "KiB for each connection that sent nothing";
  for (int fd : held) {
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0);  // nothing read, not closed
    ::close(fd);
  }

  long crowded = 0;
  {
    std::vector<std::unique_ptr<TlsClient>> crowd;
    for (int i = 0; i < silent; ++i) {
      const std::string source = "127.0.3." + std::to_string(1 + i / 450);
      crowd.push_back(std::make_unique<TlsClient>(cloud.port(), source.c_str()));
      ASSERT_TRUE(crowd.back()->handshaken()) << "connection " << i;
    }
    crowded = residentKib(cloud.pid());
  }
  // Past what the allocator may keep for later connections: else this shows nothing.
  ASSERT_GT(crowded - resting, 40 * 1024);
  // Within a minute, looked at until then.
  long after = 0;
  EXPECT_TRUE(waitFor([&] { return (after = residentKib(cloud.pid())) < resting + 16 * 1024; }, 60s))
      << "resting " << resting << " KiB, with the crowd " << crowded << " KiB, a minute after it " << after << " KiB";
}

}  // namespace
