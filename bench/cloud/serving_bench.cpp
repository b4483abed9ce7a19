// halvio-cloud's serving under many clients on loopback, all in one run:
//   - a request's p50 with 1,000 idle TLS connections open, against none;
//   - 1,000 kept-alive clients for 60 s, half sending chat texts (one every
//     2 s each) and half polling their conversation (once a second each):
//     requests dropped, p99 of a chat send, the server's memory;
//   - 64 clients with a new connection per request (as the core's client
//     does) against the same 64 kept alive: p99 ratio, listen-queue overflows;
//   - the contact list (1,000 contacts) from 64 clients against 1;
//   - how often the server wakes on its own once every client has gone.
// With "login-flood" instead: the passwords checked a second while four
// people sign in one after another; GET /ip and a real person's sign-ins on
// the login page, on a quiet server and while 16 addresses guess wrong passwords
// from 2 threads each for 25 s (every check needs a slow password hash), with
// the guesses the server checks counted each second; then beside crowds of
// addresses that each send one wrong password every few seconds (150 every
// 2 s unless others are given), or again as soon as each is answered, the
// person signing in at eight moments;
// given a folder with another halvio-cloud (say, a build from before a
// change), both servers in turn.
// With "churn": GET /ip, a document write and a sign-in while connections
// open and close steadily beside many open ones, and after those closed,
// against other builds' halvio-cloud in alternating order: what giving
// memory back costs a busy server.
// Accounts and contacts are written straight into the stopped server's
// database: made through the login page they would cost minutes of password
// hashes the figures do not need.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utilities.h"
#include "cloud/database.h"
#include "support/cloud_server.h"
#include "support/figures.h"
#include "support/program_arguments.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;
using hv::bench::ms;

constexpr int kChatClients = 500;
constexpr int kPollClients = 500;
constexpr int kIdleSockets = 1000;
constexpr auto kLoadTime = 60s;
constexpr int kContacts = 1000;
constexpr int kGroups = 20;

// Source addresses of the clients (all loopback), so that no one address
// goes past the server's per-address connection limit.
std::string sourceAddress(int index) { return "127.0.0." + std::to_string(10 + index % 8); }

SSL_CTX* clientContext() {
  static SSL_CTX* const context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
    return made;
  }();
  return context;
}

// One TLS connection to the server, used one request after another.
class Connection {
 public:
  Connection(int port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval bound{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &address.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ssl_ = SSL_new(clientContext());
    SSL_set_fd(ssl_, fd_);
    ready_ = SSL_connect(ssl_) == 1;
  }
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ready() const { return ready_; }

  // The status (0: no answer) and body.
  std::pair<int, std::string> request(const std::string& method, const std::string& target, const std::string& body,
                                      const std::string& bearer = {}, bool close = false) {
    if (!ready_) return {0, {}};
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!bearer.empty()) text += "Authorization: Bearer " + bearer + "\r\n";
    if (close) text += "Connection: close\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (SSL_write(ssl_, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) return fail();
    std::string reply;
    std::size_t headerEnd = std::string::npos, length = 0;
    while (headerEnd == std::string::npos || reply.size() < headerEnd + 4 + length) {
      char buffer[16384];
      const int read = SSL_read(ssl_, buffer, sizeof buffer);
      if (read <= 0) return fail();
      reply.append(buffer, static_cast<std::size_t>(read));
      if (headerEnd == std::string::npos && (headerEnd = reply.find("\r\n\r\n")) != std::string::npos) {
        const auto field = reply.find("Content-Length: ");
        if (field != std::string::npos && field < headerEnd) length = std::stoul(reply.substr(field + 16));
      }
    }
    return {std::stoi(reply.substr(9, 3)), reply.substr(headerEnd + 4, length)};
  }

 private:
  std::pair<int, std::string> fail() {
    ready_ = false;
    return {0, {}};
  }
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ready_ = false;
};

struct Account {
  std::string uid;
  std::string token;
  std::string conversation;
};

std::string meetingCall(const json& data) { return json{{"data", data}}.dump(); }

// A function call's result, or nothing when it was not answered with one.
std::optional<json> result(const std::pair<int, std::string>& reply) {
  if (reply.first != 200) return std::nullopt;
  auto body = json::parse(reply.second, nullptr, false);
  if (body.is_discarded() || !body.contains("result")) return std::nullopt;
  return body["result"];
}

struct Latencies {
  std::vector<double> values;
  double at(double fraction) const {
    if (values.empty()) return 0;
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())))];
  }
};

// Sequential calls on one kept-alive connection.
Latencies sequential(int port, const std::string& target, const std::string& body, const std::string& bearer,
                     int count) {
  Latencies out;
  Connection connection(port, "127.0.0.2");
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (!result(connection.request("POST", target, body, bearer))) {
      std::fprintf(stderr, "a sequential call failed\n");
      std::exit(1);
    }
    out.values.push_back(ms(Clock::now() - start));
  }
  return out;
}

long statusField(pid_t pid, const char* name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  return -1;
}

// Context switches of every thread of the process: each is a wake-up.
long contextSwitches(pid_t pid) {
  long total = 0;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(folder.c_str());
  if (!tasks) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(folder + "/" + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
  }
  ::closedir(tasks);
  return total;
}

// CPU seconds the process has used (user and system).
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The system's count of connections dropped from full listen queues.
long listenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "ListenOverflows") return std::stol(value);
  }
  return -1;
}

// `clients` threads, each making `calls` calls one after another; a new
// connection per call when `fresh`. Wall time and latencies.
struct Closed {
  double seconds;
  Latencies latencies;
  int failed;
};
Closed closedLoop(int port, int clients, int calls, bool fresh, const std::string& target, const std::string& body,
                  const std::string& bearer) {
  std::mutex lock;
  Closed out{0, {}, 0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      int failed = 0;
      std::unique_ptr<Connection> kept;
      for (int i = 0; i < calls; ++i) {
        const auto before = Clock::now();
        if (!kept || fresh) kept = std::make_unique<Connection>(port, sourceAddress(c));
        // Not parsed: the clients' own work would be measured, not the server's.
        const auto reply = kept->request("POST", target, body, bearer, fresh);
        const bool ok = reply.first == 200 && reply.second.starts_with("{\"result\":");
        if (!ok) {
          ++failed;
          kept.reset();
        }
        mine.push_back(ms(Clock::now() - before));
      }
      std::lock_guard guard(lock);
      out.latencies.values.insert(out.latencies.values.end(), mine.begin(), mine.end());
      out.failed += failed;
    });
  for (auto& thread : threads) thread.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

template <class Rows>
void insertRows(halvio_cloud::Database& database, const char* sql, const Rows& rows) {
  for (const auto& row : rows) {
    auto statement = database.prepare(sql);
    for (std::size_t i = 0; i < row.size(); ++i) statement.bind(static_cast<int>(i + 1), row[i]);
    statement.run();
  }
}

std::string lowerHex(int bytes) {
  std::string text = hv::randomHex(bytes);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A sign-in started as the desktop program starts it; its nonce, or empty.
std::string startSignIn(int port, const std::string& source) {
  Connection connection(port, source);
  const std::string nonce = lowerHex(32);
  const auto started = connection.request(
      "POST", "/functions/halvioLogin",
      json{{"data", {{"action", "start"}, {"nonce", nonce}, {"challenge", lowerHex(32)}}}}.dump());
  return result(started) ? nonce : std::string();
}

// The login page's answer to a password, on a connection of its own (as a
// browser's first call): the status.
int completeSignIn(int port, const std::string& source, const std::string& nonce, const std::string& email,
                   const std::string& password) {
  Connection connection(port, source);
  return connection
      .request("POST", "/login/complete",
               json{{"nonce", nonce}, {"email", email}, {"password", password}, {"confirmed", true}}.dump())
      .first;
}

// GET /ip on a new connection, as the core asks it: the time, or -1 when it
// was not answered.
double timedAddress(int port) {
  const auto start = Clock::now();
  Connection connection(port, "127.0.0.3");
  if (connection.request("GET", "/ip?format=json", {}).first != 200) return -1;
  return ms(Clock::now() - start);
}

// A real sign-in from its start to the page's answer: the time, the status
// and the presses. Told that the server is busy, the person presses again a
// second later.
struct SignIn {
  double at = 0;            // when it began, in seconds since the flood began
  double ms = 0;
  int status = 0;
  int presses = 0;
  std::string pressesMs;    // each press: its answer and when it came, from the start
};
SignIn timedSignIn(int port, const std::string& email, const std::string& password) {
  const auto start = Clock::now();
  const std::string nonce = startSignIn(port, "127.0.0.2");
  SignIn out;
  if (nonce.empty()) {
    out.ms = ms(Clock::now() - start);
    return out;
  }
  do {
    if (out.presses > 0) std::this_thread::sleep_for(1s);
    out.status = completeSignIn(port, "127.0.0.2", nonce, email, password);
    ++out.presses;
    char line[48];
    std::snprintf(line, sizeof line, "%s%d at %.0f", out.pressesMs.empty() ? "" : ", ", out.status,
                  ms(Clock::now() - start));
    out.pressesMs += line;
  } while (out.status == 503 && out.presses < 10);
  out.ms = ms(Clock::now() - start);
  return out;
}

// The real person's account, registered on the login page from its address:
// its e-mail, or empty when the registration failed.
constexpr char kPersonPassword[] = "gercek-parola-1234";
std::string registerPerson(int port, const std::string& server) {
  const std::string email = "gercek-" + lowerHex(4) + "@bench.example.com";
  Connection connection(port, "127.0.0.2");
  const auto made = connection.request(
      "POST", "/login/register", json{{"email", email}, {"password", kPersonPassword}, {"name", "Gerçek"}}.dump());
  if (made.first == 200) return email;
  std::fprintf(stderr, "%s: registration failed: %d %s\n", server.c_str(), made.first, made.second.c_str());
  return {};
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

constexpr auto kQuietCheckTime = 10s;

// The sustained flood: each of 16 addresses guesses wrong passwords from two
// threads, each guess on a new connection and for a new e-mail (so only the
// per-address limits stand in its way), as fast as the answers come, for
// 25 s; beside it GET /ip every 100 ms and a real person who signs in again
// and again, 3 s after each sign-in ends.
constexpr int kFloodAddresses = 16;
constexpr int kFloodThreadsEach = 2;
constexpr auto kFloodTime = 25s;

struct FloodRun {
  std::string server;
  double quietAddressMs = 0, quietSignInMs = 0;
  // Right passwords checked a second while as many people as the checks
  // have places sign in one after another, and nothing else asks.
  double quietChecksPerSecond = 0;
  double quietLoad = 0;
  std::vector<double> addressMs;  // GET /ip under the flood; -1: not answered
  std::vector<SignIn> signIns;
  std::vector<std::map<int, int>> perSecond;  // status -> answers, for each second of the flood
  double loadBefore = 0, loadAfter = 0;
  bool ok = true;
};

FloodRun floodRun(const std::string& name, const std::string& program) {
  FloodRun run;
  run.server = name;
  // As in production: the callers are the addresses.
  hv::test::CloudServer cloud(false);
  cloud.program = program;
  cloud.start();
  const int port = cloud.port();
  const std::string email = registerPerson(port, name);
  if (email.empty()) {
    run.ok = false;
    return run;
  }
  std::vector<double> quietAddress, quietSignIn;
  for (int i = 0; i < 5; ++i) quietAddress.push_back(timedAddress(port));
  for (int i = 0; i < 3; ++i) {
    const auto quiet = timedSignIn(port, email, kPersonPassword);
    if (quiet.status != 200) {
      std::fprintf(stderr, "%s: a quiet sign-in failed: %d\n", name.c_str(), quiet.status);
      run.ok = false;
      return run;
    }
    quietSignIn.push_back(quiet.ms);
  }
  run.quietAddressMs = hv::bench::median(quietAddress);
  run.quietSignInMs = hv::bench::median(quietSignIn);
  {
    // Four places (two hashing, two waiting), one per caller: four people,
    // each signing in again as soon as the last sign-in is answered. A
    // caller's starts are limited, well above what 10 s of this takes.
    run.quietLoad = loadAverage();
    std::atomic<int> signedIn{0};
    const auto until = Clock::now() + kQuietCheckTime;
    std::vector<std::thread> people;
    for (int p = 0; p < 4; ++p)
      people.emplace_back([&, p] {
        const std::string source = "127.0.5." + std::to_string(1 + p);
        while (Clock::now() < until) {
          const std::string nonce = startSignIn(port, source);
          if (!nonce.empty() && completeSignIn(port, source, nonce, email, kPersonPassword) == 200) ++signedIn;
        }
      });
    const auto began = Clock::now();
    for (auto& person : people) person.join();
    run.quietChecksPerSecond = signedIn / std::chrono::duration<double>(Clock::now() - began).count();
  }

  // Each flooding thread starts its sign-in first (the page refuses a
  // password for a sign-in nobody started) and guesses on it throughout.
  const auto source = [](int address) { return "127.0.0." + std::to_string(10 + address); };
  std::vector<std::string> nonces(kFloodAddresses * kFloodThreadsEach);
  for (std::size_t i = 0; i < nonces.size(); ++i) {
    nonces[i] = startSignIn(port, source(static_cast<int>(i) / kFloodThreadsEach));
    if (nonces[i].empty()) {
      std::fprintf(stderr, "%s: the flood's sign-ins did not start\n", name.c_str());
      run.ok = false;
      return run;
    }
  }

  run.loadBefore = loadAverage();
  const auto begin = Clock::now();
  const auto end = begin + kFloodTime;
  const auto second = [&] {
    return static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - begin).count());
  };
  std::mutex lock;
  run.perSecond.resize(static_cast<std::size_t>(kFloodTime.count()) + 30);
  std::vector<std::thread> guesses;
  for (std::size_t i = 0; i < nonces.size(); ++i)
    guesses.emplace_back([&, i] {
      while (Clock::now() < end) {
        const int status = completeSignIn(port, source(static_cast<int>(i) / kFloodThreadsEach), nonces[i],
                                          "yok-" + lowerHex(5) + "@bench.example.com", "yanlis-parola");
        std::lock_guard guard(lock);
        ++run.perSecond[std::min(second(), run.perSecond.size() - 1)][status];
      }
    });
  std::thread prober([&] {
    while (Clock::now() < end) {
      run.addressMs.push_back(timedAddress(port));
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1s);  // the flood at full strength
  while (Clock::now() < end) {
    const double at = std::chrono::duration<double>(Clock::now() - begin).count();
    run.signIns.push_back(timedSignIn(port, email, kPersonPassword));
    run.signIns.back().at = at;
    std::this_thread::sleep_for(3s);
  }
  for (auto& guess : guesses) guess.join();
  prober.join();
  run.perSecond.resize(std::min(run.perSecond.size(), second() + 1));
  run.loadAfter = loadAverage();
  cloud.stop();
  return run;
}

void printSignIns(const std::vector<SignIn>& signIns) {
  double slowest = 0;
  int mostPresses = 0, signedIn = 0;
  for (const auto& signIn : signIns) {
    std::printf("  real sign-in at %4.1f s: %s after %d press%s in %.0f ms (each press: its answer, at ms from the "
                "start: %s)\n",
                signIn.at, signIn.status == 200 ? "signed in" : ("status " + std::to_string(signIn.status)).c_str(),
                signIn.presses, signIn.presses == 1 ? "" : "es", signIn.ms, signIn.pressesMs.c_str());
    slowest = std::max(slowest, signIn.ms);
    mostPresses = std::max(mostPresses, signIn.presses);
    signedIn += signIn.status == 200;
  }
  std::printf("  real person: %d of %zu sign-ins done, the slowest in %.0f ms, at most %d presses (goal: each within "
              "5000 ms and 3 presses)\n",
              signedIn, signIns.size(), slowest, mostPresses);
}

void printAddressTimes(const std::vector<double>& addressMs, const char* under) {
  const bool unanswered = std::count(addressMs.begin(), addressMs.end(), -1.0) != 0;
  std::printf("  GET /ip under the %s: p50 %.1f ms, slowest %.1f ms of %zu%s (goal < 1000 ms)\n", under,
              hv::bench::median(addressMs), addressMs.empty() ? 0.0 : *std::max_element(addressMs.begin(), addressMs.end()),
              addressMs.size(), unanswered ? ", some unanswered" : "");
}

void printFlood(const FloodRun& run) {
  std::printf("%s, flood:\n", run.server.c_str());
  std::printf("  quiet: GET /ip p50 %.1f ms; real sign-in (start and password) p50 %.1f ms\n", run.quietAddressMs,
              run.quietSignInMs);
  std::printf("  passwords checked with 4 people signing in one after another and nothing else: %.1f a second (load "
              "average %.1f)\n",
              run.quietChecksPerSecond, run.quietLoad);
  std::map<int, long> totals;
  std::string checked, limited, busy;
  for (const auto& counts : run.perSecond) {
    const auto of = [&](int status) {
      const auto found = counts.find(status);
      return found == counts.end() ? 0 : found->second;
    };
    checked += " " + std::to_string(of(401));
    limited += " " + std::to_string(of(429));
    busy += " " + std::to_string(of(503));
    for (const auto& [status, count] : counts) totals[status] += count;
  }
  long other = 0;
  for (const auto& [status, count] : totals)
    if (status != 401 && status != 429 && status != 503) other += count;
  std::printf("  flood of %d addresses x %d threads for %lld s: checked %ld, refused by the limits %ld, refused as "
              "busy %ld, other %ld\n",
              kFloodAddresses, kFloodThreadsEach, static_cast<long long>(kFloodTime.count()), totals[401], totals[429],
              totals[503], other);
  std::printf("  passwords checked: %.1f a second\n",
              static_cast<double>(totals[401]) / static_cast<double>(kFloodTime.count()));
  std::printf("  per second, checked:%s\n", checked.c_str());
  std::printf("  per second, refused by the limits:%s\n", limited.c_str());
  std::printf("  per second, busy:%s\n", busy.c_str());
  printAddressTimes(run.addressMs, "flood");
  printSignIns(run.signIns);
  std::printf("  load average %.1f before, %.1f after, on %u cores\n", run.loadBefore, run.loadAfter,
              std::thread::hardware_concurrency());
}

// A crowd: its addresses, each with a sign-in of its own started, send a
// wrong password for a new e-mail about once every `pace` (the next one a
// pace after the last was sent, or at once when its answer came later),
// their first tries spread over the first pace; with no pace, each sends
// the next as soon as the last is answered, all from the start. Beside it
// GET /ip every second and a real person who signs in at eight moments (10 s
// apart unless told), the first once every address has had its first try
// (and not before 10 s). The crowd ends a moment's spacing after the last.
struct Crowd {
  int addresses = 150;
  std::chrono::seconds pace{2};  // 0: again as soon as answered
  std::chrono::seconds apart{10};
};
constexpr int kCrowdMoments = 8;

struct CrowdRun {
  std::string server;
  Crowd crowd;
  std::vector<double> addressMs;
  std::vector<SignIn> signIns;
  std::map<int, int> statuses;  // the crowd's answers (0: none)
  std::vector<int> checkedPerSecond;  // the crowd's passwords checked (401) in each second
  double seconds = 0;                 // from the crowd's start to its end
  double firstMoment = 0;             // from the crowd's start
  int tries = 0;
  double loadBefore = 0, loadAfter = 0;
  bool ok = true;
};

CrowdRun crowdRun(const std::string& name, const std::string& program, const Crowd& crowd) {
  CrowdRun run;
  run.server = name;
  run.crowd = crowd;
  hv::test::CloudServer cloud(false);
  cloud.program = program;
  cloud.start();
  const int port = cloud.port();
  const std::string email = registerPerson(port, name);
  if (email.empty()) {
    run.ok = false;
    return run;
  }
  const auto source = [](int address) {
    return "127.1." + std::to_string(address / 250) + "." + std::to_string(1 + address % 250);
  };
  std::vector<std::string> nonces(static_cast<std::size_t>(crowd.addresses));
  {
    std::vector<std::thread> starters;
    for (int t = 0; t < 16; ++t)
      starters.emplace_back([&, t] {
        for (int a = t; a < crowd.addresses; a += 16) nonces[static_cast<std::size_t>(a)] = startSignIn(port, source(a));
      });
    for (auto& starter : starters) starter.join();
  }
  if (std::any_of(nonces.begin(), nonces.end(), [](const std::string& nonce) { return nonce.empty(); })) {
    std::fprintf(stderr, "%s: the crowd's sign-ins did not start\n", name.c_str());
    run.ok = false;
    return run;
  }

  const auto firstMoment = std::max<Clock::duration>(crowd.pace, 10s);
  const auto length = firstMoment + crowd.apart * kCrowdMoments;
  run.loadBefore = loadAverage();
  const auto begin = Clock::now();
  const auto end = begin + length;
  run.seconds = std::chrono::duration<double>(length).count();
  run.firstMoment = std::chrono::duration<double>(firstMoment).count();
  run.checkedPerSecond.resize(static_cast<std::size_t>(run.seconds) + 30);
  std::mutex lock;
  std::vector<std::thread> threads;
  for (int a = 0; a < crowd.addresses; ++a)
    threads.emplace_back([&, a] {
      const auto pace = std::chrono::duration_cast<Clock::duration>(crowd.pace);
      auto next = begin + pace * a / crowd.addresses;
      while (pace.count() == 0 ? Clock::now() < end : next < end) {
        std::this_thread::sleep_until(next);
        next += pace;
        const int status = completeSignIn(port, source(a), nonces[static_cast<std::size_t>(a)],
                                          "yok-" + lowerHex(5) + "@bench.example.com", "yanlis-parola");
        const auto second = static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - begin).count());
        std::lock_guard guard(lock);
        ++run.statuses[status];
        ++run.tries;
        if (status == 401) ++run.checkedPerSecond[std::min(second, run.checkedPerSecond.size() - 1)];
      }
    });
  std::thread prober([&] {
    while (Clock::now() < end) {
      run.addressMs.push_back(timedAddress(port));
      std::this_thread::sleep_for(1s);
    }
  });
  for (int moment = 0; moment < kCrowdMoments; ++moment) {
    const auto at = firstMoment + crowd.apart * moment;
    std::this_thread::sleep_until(begin + at);
    run.signIns.push_back(timedSignIn(port, email, kPersonPassword));
    run.signIns.back().at = std::chrono::duration<double>(at).count();
  }
  for (auto& one : threads) one.join();
  prober.join();
  run.loadAfter = loadAverage();
  cloud.stop();
  // A wrong password is checked (401), refused by the limits (429) or as
  // busy (503), or goes unanswered on a machine too busy; the person's
  // right one signs in or is refused as busy. Anything else is a fault.
  for (const auto& [status, count] : run.statuses)
    if (status != 0 && status != 401 && status != 429 && status != 503) {
      std::fprintf(stderr, "%s: the crowd was answered %d (%d times)\n", name.c_str(), status, count);
      run.ok = false;
    }
  for (const auto& signIn : run.signIns)
    if (signIn.status != 200 && signIn.status != 503) {
      std::fprintf(stderr, "%s: the person's sign-in was answered %d\n", name.c_str(), signIn.status);
      run.ok = false;
    }
  return run;
}

void printCrowd(const CrowdRun& run) {
  std::string statuses;
  for (const auto& [status, count] : run.statuses) statuses += " " + std::to_string(status) + " x" + std::to_string(count);
  if (run.crowd.pace.count() == 0) {
    std::printf("%s, fast crowd:\n", run.server.c_str());
    std::printf("  crowd of %d addresses, each sending a wrong password again as soon as it is answered, for %.0f s: "
                "%d tries (%.1f a second), answers:%s\n",
                run.crowd.addresses, run.seconds, run.tries, run.tries / run.seconds, statuses.c_str());
  } else {
    std::printf("%s, paced crowd:\n", run.server.c_str());
    std::printf("  crowd of %d addresses, one wrong password each every %lld s (%.1f a second) for %.0f s: %d tries, "
                "answers:%s\n",
                run.crowd.addresses, static_cast<long long>(run.crowd.pace.count()),
                run.crowd.addresses / static_cast<double>(run.crowd.pace.count()), run.seconds, run.tries,
                statuses.c_str());
  }
  // From the first moment to the crowd's end: the steady state.
  const auto from = static_cast<std::size_t>(run.firstMoment), to = static_cast<std::size_t>(run.seconds);
  long checked = 0;
  for (std::size_t s = from; s < to && s < run.checkedPerSecond.size(); ++s) checked += run.checkedPerSecond[s];
  std::printf("  the crowd's passwords checked from %.0f s on: %.1f a second\n", run.firstMoment,
              to > from ? static_cast<double>(checked) / static_cast<double>(to - from) : 0.0);
  printAddressTimes(run.addressMs, "crowd");
  printSignIns(run.signIns);
  std::printf("  load average %.1f before, %.1f after, on %u cores\n", run.loadBefore, run.loadAfter,
              std::thread::hardware_concurrency());
}

// The flood and the paced crowds against the build's halvio-cloud, and
// against the one in `baseline` (a folder) when given, in alternating order.
int loginFlood(const std::string& baseline, const std::vector<Crowd>& crowds) {
  std::vector<std::pair<std::string, std::string>> servers;  // name, program
  if (baseline.empty()) {
    servers.emplace_back("this build's halvio-cloud", std::string());
  } else {
    const std::string before = baseline + "/halvio-cloud";
    for (int round = 0; round < 2; ++round)
      for (int side = 0; side < 2; ++side)
        servers.push_back(side == round ? std::pair{"baseline " + before, before}
                                        : std::pair{std::string("this build's halvio-cloud"), std::string()});
  }
  bool ok = true;
  for (const auto& [name, program] : servers) {
    const FloodRun flood = floodRun(name, program);
    printFlood(flood);
    ok = ok && flood.ok;
    for (const Crowd& crowd : crowds) {
      const CrowdRun run = crowdRun(name, program, crowd);
      printCrowd(run);
      ok = ok && run.ok;
    }
  }
  return ok ? 0 : 1;
}

// The steady churn: 2,000 TLS connections held open and, beside them, 200
// new ones a second from 16 addresses, each making its handshake and one
// GET /ip and closing 0 to 5 s later (the core's client opens a connection
// for each request, a browser keeps one a while), for 60 s; then the 2,000
// close at once while the churn goes on for 30 s more, the moment the
// server has the most to give back while it is busy. Meanwhile three
// people each do one thing again and again, on a new connection each time
// and timed from when it was due: GET /ip every 100 ms, a device document's
// full write every 100 ms, and a sign-in on the login page (its start and
// the password) every second. Then the server's size 10 s after every
// connection has closed, once what it gives back has gone.
constexpr int kChurnOpen = 2000;
constexpr int kChurnOpenPerAddress = 100;
constexpr int kChurnPerSecond = 200;
constexpr auto kChurnBeside = 60s;  // beside the open connections
constexpr auto kChurnAfter = 30s;   // after they closed
constexpr int kChurnThreads = 8;
constexpr int kChurnLongestHoldMs = 5000;
constexpr auto kChurnProbePeriod = 100ms;
constexpr auto kChurnSignInPeriod = 1s;
// A caller's sign-in starts are limited: the sign-ins come from several.
constexpr int kChurnSignInAddresses = 8;

// One person's requests in the churn's two parts.
struct Probe {
  Latencies beside, after;
  int failed = 0;
};

struct ChurnRun {
  std::string server;
  Probe address, write, signIn;
  long churned = 0, churnFailed = 0;
  long restingKib = 0, openKib = 0, besideKib = 0, afterKib = 0, closedKib = 0;
  std::vector<double> load;  // at the start and every 10 s after
  bool ok = true;
};

// `once` again and again, each due a period after the last was due and timed
// from then: a stall delays the ones due behind it, and that is theirs too.
// One that is slower than its period by nature (a sign-in's password hash
// on a loaded machine) would have every later one timed from further back:
// with `skipMissed`, the next is due no earlier than the last has ended.
void paced(Clock::time_point begin, Clock::time_point split, Clock::time_point end, Clock::duration period,
           bool skipMissed, Probe& into, const std::function<bool()>& once) {
  for (auto next = begin; next < end; next += period) {
    if (skipMissed) next = std::max(next, Clock::now());
    std::this_thread::sleep_until(next);
    const bool ok = once();
    (next < split ? into.beside : into.after).values.push_back(ms(Clock::now() - next));
    if (!ok) ++into.failed;
  }
}

ChurnRun churnRun(const std::string& name, const std::string& program) {
  ChurnRun run;
  run.server = name;
  // As in production, but the open connections stay open for the whole run
  // rather than being closed at the default 10 s.
  hv::test::CloudServer cloud(false);
  cloud.program = program;
  cloud.extraArguments = {"--request-limit-ms", "600000"};
  cloud.start();
  const int port = cloud.port();
  const pid_t server = cloud.pid();
  const auto config = cloud.config();
  const std::string email = registerPerson(port, name);
  // An anonymous account, as every computer signs up, and its device's document.
  std::string token, uid;
  {
    Connection connection(port, "127.0.0.4");
    const auto signedUp = connection.request("POST", "/v1/accounts:signUp?key=" + config.at("webApiKey").get<std::string>(),
                                             json{{"returnSecureToken", true}}.dump());
    const auto body = json::parse(signedUp.second, nullptr, false);
    if (signedUp.first == 200 && body.is_object() && body.contains("idToken")) {
      token = body["idToken"].get<std::string>();
      uid = body["localId"].get<std::string>();
    }
  }
  if (email.empty() || token.empty()) {
    std::fprintf(stderr, "%s: the accounts could not be made\n", name.c_str());
    run.ok = false;
    return run;
  }
  const std::string document = "/v1/projects/" + config.at("project").get<std::string>() +
                               "/databases/(default)/documents/projects/Halvio/devices/" +
                               std::to_string(100000000 + ::getpid() % 800000000);
  int writes = 0;
  const auto writeDocument = [&] {
    Connection connection(port, "127.0.0.4");
    const json fields = {{"ownerUid", {{"stringValue", uid}}},
                         {"name", {{"stringValue", "Masaüstü " + std::to_string(writes++)}}},
                         {"online", {{"booleanValue", true}}}};
    return connection.request("PATCH", document, json{{"fields", fields}}.dump(), token).first == 200;
  };
  if (!writeDocument() || startSignIn(port, "127.0.0.2").empty()) {
    std::fprintf(stderr, "%s: a first write or sign-in failed\n", name.c_str());
    run.ok = false;
    return run;
  }
  std::this_thread::sleep_for(2s);
  run.restingKib = statusField(server, "VmRSS:");

  std::vector<std::unique_ptr<Connection>> open(kChurnOpen);
  {
    std::vector<std::thread> openers;
    for (int t = 0; t < kChurnThreads; ++t)
      openers.emplace_back([&, t] {
        for (int i = t; i < kChurnOpen; i += kChurnThreads)
          open[static_cast<std::size_t>(i)] =
              std::make_unique<Connection>(port, "127.0.2." + std::to_string(1 + i / kChurnOpenPerAddress));
      });
    for (auto& opener : openers) opener.join();
  }
  if (std::any_of(open.begin(), open.end(), [](const auto& c) { return !c->ready(); })) {
    std::fprintf(stderr, "%s: an open connection failed\n", name.c_str());
    run.ok = false;
    return run;
  }
  std::this_thread::sleep_for(1s);
  run.openKib = statusField(server, "VmRSS:");

  const auto begin = Clock::now() + 1s;
  const auto split = begin + kChurnBeside;
  const auto end = split + kChurnAfter;
  std::atomic<long> churned{0}, churnFailed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kChurnThreads; ++t)
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t + 1));
      std::multimap<Clock::time_point, std::unique_ptr<Connection>> held;  // by when each closes
      const auto period = std::chrono::microseconds(1'000'000 * kChurnThreads / kChurnPerSecond);
      const std::string source = "127.0.3." + std::to_string(1 + t * 2);
      const std::string other = "127.0.3." + std::to_string(2 + t * 2);
      long made = 0;
      for (auto next = begin + period * t / kChurnThreads; next < end; next += period) {
        std::this_thread::sleep_until(next);
        auto connection = std::make_unique<Connection>(port, made++ % 2 ? source : other);
        (connection->request("GET", "/ip?format=json", {}).first == 200 ? churned : churnFailed)++;
        held.emplace(Clock::now() + std::chrono::milliseconds(random() % kChurnLongestHoldMs), std::move(connection));
        while (!held.empty() && held.begin()->first <= Clock::now()) held.erase(held.begin());
      }
    });
  threads.emplace_back([&] {
    paced(begin, split, end, kChurnProbePeriod, false, run.address, [&] { return timedAddress(port) >= 0; });
  });
  threads.emplace_back([&] { paced(begin, split, end, kChurnProbePeriod, false, run.write, writeDocument); });
  threads.emplace_back([&] {
    int n = 0;
    paced(begin, split, end, kChurnSignInPeriod, true, run.signIn, [&] {
      const std::string source = "127.0.4." + std::to_string(1 + n++ % kChurnSignInAddresses);
      const std::string nonce = startSignIn(port, source);
      return !nonce.empty() && completeSignIn(port, source, nonce, email, kPersonPassword) == 200;
    });
  });
  for (auto at = begin; at <= end; at += 10s) {
    std::this_thread::sleep_until(at);
    run.load.push_back(loadAverage());
    if (at + 10s > split && at <= split) {
      std::this_thread::sleep_until(split);
      run.besideKib = statusField(server, "VmRSS:");
      open.clear();
    }
  }
  for (auto& thread : threads) thread.join();
  run.churned = churned;
  run.churnFailed = churnFailed;
  run.afterKib = statusField(server, "VmRSS:");
  std::this_thread::sleep_for(10s);
  run.closedKib = statusField(server, "VmRSS:");
  cloud.stop();
  run.ok = run.address.failed + run.write.failed + run.signIn.failed == 0 && churnFailed == 0;
  return run;
}

std::string churnFigures(const Latencies& latencies) {
  char text[96];
  std::snprintf(text, sizeof text, "p50 %7.1f ms  p99 %7.1f ms  slowest %7.1f ms (%zu)", latencies.at(0.5),
                latencies.at(0.99),
                latencies.values.empty() ? 0.0 : *std::max_element(latencies.values.begin(), latencies.values.end()),
                latencies.values.size());
  return text;
}

constexpr const char* kChurnParts[] = {"beside the open connections", "after they closed"};

void printProbe(const char* what, const Probe& probe) {
  std::printf("  %s  %s | %s", what, churnFigures(probe.beside).c_str(), churnFigures(probe.after).c_str());
  std::printf(probe.failed ? "  %d failed\n" : "\n", probe.failed);
}

void printChurn(const ChurnRun& run) {
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024; };
  std::printf("%s: %d new connections a second beside %d open ones for %lld s, then for %lld s after they closed "
              "(%ld made, %ld failed); %s | %s:\n",
              run.server.c_str(), kChurnPerSecond, kChurnOpen, static_cast<long long>(kChurnBeside.count()),
              static_cast<long long>(kChurnAfter.count()), run.churned, run.churnFailed, kChurnParts[0],
              kChurnParts[1]);
  printProbe("GET /ip       ", run.address);
  printProbe("document write", run.write);
  printProbe("sign-in       ", run.signIn);
  std::printf("  server memory: %.1f MiB resting, %.1f with the open connections, %.1f when they closed, %.1f at the "
              "churn's end, %.1f 10 s after every connection closed\n",
              mib(run.restingKib), mib(run.openKib), mib(run.besideKib), mib(run.afterKib), mib(run.closedKib));
  std::string load;
  for (const double at : run.load) {
    char one[16];
    std::snprintf(one, sizeof one, " %.1f", at);
    load += one;
  }
  std::printf("  load average every 10 s:%s, on %u cores\n", load.c_str(), std::thread::hardware_concurrency());
}

// The churn against the halvio-cloud of each folder given and this build's,
// the order reversed in every second round; then each server's figures over
// all its rounds, its p99 against the first server's.
int churn(const std::vector<std::string>& folders, int rounds) {
  std::vector<std::pair<std::string, std::string>> servers;  // name, program
  for (const auto& folder : folders) servers.emplace_back(folder + "/halvio-cloud", folder + "/halvio-cloud");
  servers.emplace_back("this build's halvio-cloud", std::string());
  std::vector<ChurnRun> all(servers.size());
  bool ok = true;
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < servers.size(); ++i) {
      const std::size_t which = round % 2 ? servers.size() - 1 - i : i;
      const ChurnRun run = churnRun(servers[which].first, servers[which].second);
      printChurn(run);
      ok = ok && run.ok;
      auto& into = all[which];
      into.server = run.server;
      for (auto [from, to] : {std::pair{&run.address, &into.address}, std::pair{&run.write, &into.write},
                              std::pair{&run.signIn, &into.signIn}}) {
        to->beside.values.insert(to->beside.values.end(), from->beside.values.begin(), from->beside.values.end());
        to->after.values.insert(to->after.values.end(), from->after.values.begin(), from->after.values.end());
      }
    }
  std::printf("Over all %d rounds, %s | %s (p99 against the first server's):\n", rounds, kChurnParts[0],
              kChurnParts[1]);
  const auto& first = all.front();
  for (const auto& run : all) {
    std::printf("  %s:\n", run.server.c_str());
    for (auto [what, mine, theirs] : {std::tuple{"GET /ip       ", &run.address, &first.address},
                                      std::tuple{"document write", &run.write, &first.write},
                                      std::tuple{"sign-in       ", &run.signIn, &first.signIn}})
      std::printf("    %s  %s  p99 %+5.1f %% | %s  p99 %+5.1f %%\n", what, churnFigures(mine->beside).c_str(),
                  100 * (mine->beside.at(0.99) / theirs->beside.at(0.99) - 1), churnFigures(mine->after).c_str(),
                  100 * (mine->after.at(0.99) / theirs->after.at(0.99) - 1));
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: serving_bench [contacts|login-flood [--crowd ADDRESSES/SECONDS[/APART]]... [BASELINE-BIN-FOLDER]|"
      "churn [--rounds N] [BIN-FOLDER...]]\n"
      "halvio-cloud on 127.0.0.1 under 1,000 kept-alive clients, 1,000 idle connections, connection-per-request "
      "clients and parallel contact lists; with \"contacts\", the contact lists and the idle wakes alone; with "
      "\"login-flood\", the passwords checked a second and GET /ip and a real person's sign-ins while 16 addresses "
      "send wrong passwords from 2 threads each for 25 s, then beside each crowd given (ADDRESSES each sending one "
      "every SECONDS, or again as soon as answered with 0, the person signing in APART seconds apart, 10 unless "
      "given; 150/2 unless given), also "
      "against the halvio-cloud of the folder given, in alternating order; "
      "with \"churn\", the p50 and p99 of GET /ip, a document write and a sign-in while 200 connections a second "
      "open and close beside 2,000 open ones for 60 s and for 30 s after those closed, against the halvio-cloud of "
      "each folder given and this build's, the order reversed every second round (2 rounds unless given).";
  hv::test::checkArguments(argc, argv, usage, 0, 32);
  const std::string mode = argc >= 2 ? argv[1] : "";
  const bool contactsOnly = mode == "contacts";
  const bool loginFloodOnly = mode == "login-flood";
  const bool churnOnly = mode == "churn";
  if (argc >= 2 && !contactsOnly && !loginFloodOnly && !churnOnly) hv::test::usageError(usage);
  if (argc > 2 && contactsOnly) hv::test::usageError(usage);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> folders;
  std::vector<Crowd> crowds;
  int rounds = 2;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (churnOnly && argument == "--rounds" && i + 1 < argc) {
      rounds = hv::test::integerArgument(argv[++i], usage);
      if (rounds < 1) hv::test::usageError(usage, "--rounds needs at least 1");
      continue;
    }
    if (loginFloodOnly && argument == "--crowd" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto slash = spec.find('/');
      const auto second = slash == std::string::npos ? slash : spec.find('/', slash + 1);
      if (slash == std::string::npos) hv::test::usageError(usage, "--crowd needs ADDRESSES/SECONDS");
      Crowd crowd;
      crowd.addresses = hv::test::integerArgument(spec.substr(0, slash).c_str(), usage);
      crowd.pace =
          std::chrono::seconds(hv::test::integerArgument(spec.substr(slash + 1, second - slash - 1).c_str(), usage));
      if (second != std::string::npos)
        crowd.apart = std::chrono::seconds(hv::test::integerArgument(spec.substr(second + 1).c_str(), usage));
      if (crowd.addresses < 1 || crowd.addresses > 60000 || crowd.pace.count() < 0 || crowd.apart.count() < 1)
        hv::test::usageError(usage, "--crowd needs 1 to 60,000 addresses, 0 s or more between tries and 1 s or "
                                    "more between the person's moments");
      crowds.push_back(crowd);
      continue;
    }
    if (::access((argument + "/halvio-cloud").c_str(), X_OK) != 0)
      hv::test::usageError(usage, "no halvio-cloud program in " + argument);
    folders.push_back(argument);
  }
  if (loginFloodOnly && folders.size() > 1) hv::test::usageError(usage);
  if (crowds.empty()) crowds.push_back(Crowd{});
  if (churnOnly || loginFloodOnly) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (churnOnly) return churn(folders, rounds);
  if (loginFloodOnly) return loginFlood(folders.empty() ? std::string() : folders.front(), crowds);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096) {
    std::fprintf(stderr, "needs 4,096 descriptors, the system allows %ld\n", static_cast<long>(files.rlim_cur));
    return 1;
  }

  hv::test::CloudServer cloud(true);
  // Idle connections stay open for the whole run rather than being cut at
  // the default 10 s.
  cloud.extraArguments = {"--request-limit-ms", "600000"};
  cloud.start();
  const std::string key = cloud.config()["webApiKey"].get<std::string>();
  // The server made every table when it started.
  cloud.stop();

  std::vector<Account> chat(kChatClients);
  Account owner{"owner" + hv::randomHex(8), {}, {}};
  {
    halvio_cloud::Database database(cloud.dataFolder() / "state.sqlite");
    std::vector<std::vector<std::string>> users, contacts, groups, members;
    const auto user = [&](const std::string& uid, const std::string& name) {
      users.push_back({uid, uid + "@bench.example.com", name});
    };
    user(owner.uid, "Rehber Sahibi");
    for (int i = 0; i < kChatClients; ++i) {
      chat[i].uid = "chat" + std::to_string(i) + hv::randomHex(6);
      user(chat[i].uid, "Sohbet " + std::to_string(i));
    }
    for (int i = 0; i < kChatClients; i += 2) {
      contacts.push_back({chat[i].uid, chat[i + 1].uid, "1"});
      contacts.push_back({chat[i + 1].uid, chat[i].uid, "1"});
    }
    for (int i = 0; i < kContacts; ++i) {
      const std::string uid = "kisi" + std::to_string(i) + hv::randomHex(6);
      user(uid, "Kişi Numara " + std::to_string(i));
      contacts.push_back({owner.uid, uid, std::to_string(i + 1)});
      members.push_back({owner.uid, "group" + std::to_string(i % kGroups), uid, std::to_string(i / kGroups + 1)});
    }
    for (int g = 0; g < kGroups; ++g)
      groups.push_back({owner.uid, "group" + std::to_string(g), "Grup " + std::to_string(g), std::to_string(g + 1)});
    database.transaction([&] {
      insertRows(database,
                 "INSERT INTO users(uid, email, name, photo_url, password_hash, blocked, created)"
                 " VALUES(?1, ?2, ?3, '', 'none', 0, 0)",
                 users);
      insertRows(database, "INSERT INTO contacts(owner, contact, position) VALUES(?1, ?2, ?3)", contacts);
      insertRows(database, "INSERT INTO contact_groups(owner, id, name, position) VALUES(?1, ?2, ?3, ?4)", groups);
      insertRows(database,
                 "INSERT INTO contact_group_members(owner, group_id, contact, position) VALUES(?1, ?2, ?3, ?4)",
                 members);
    });
  }
  cloud.start();
  const int port = cloud.port();
  const pid_t server = cloud.pid();
  std::printf("halvio-cloud on %s\n", cloud.baseUrl().c_str());

  // Tokens for every account, and the pairs' conversations.
  {
    Connection setup(port, "127.0.0.2");
    const auto signIn = [&](Account& account) {
      const auto custom = setup.request("POST", "/control/customToken", json{{"uid", account.uid}}.dump());
      const auto token = json::parse(custom.second).at("token").get<std::string>();
      const auto signedIn = setup.request("POST", "/v1/accounts:signInWithCustomToken?key=" + key,
                                          json{{"token", token}, {"returnSecureToken", true}}.dump());
      account.token = json::parse(signedIn.second).at("idToken").get<std::string>();
    };
    signIn(owner);
    for (auto& account : chat) signIn(account);
    for (int i = 0; i < kChatClients; i += 2) {
      const auto opened = result(setup.request(
          "POST", "/functions/halvioMeeting",
          meetingCall({{"action", "messengerOpen"}, {"person", chat[i + 1].uid}}), chat[i].token));
      if (!opened) {
        std::fprintf(stderr, "messengerOpen failed\n");
        return 1;
      }
      chat[i].conversation = chat[i + 1].conversation = opened->at("conversation").get<std::string>();
    }
  }
  const std::string functions = "/functions/halvioMeeting";
  const auto pollOf = [](const Account& a) {
    return meetingCall({{"action", "messengerPoll"}, {"conversation", a.conversation}});
  };
  const long rssStart = statusField(server, "VmRSS:");

  std::atomic<long> dropped{0};
  if (!contactsOnly) {
    // 1. A request's p50 with 1,000 idle connections open against none, in
    // alternating rounds so that the machine's changing load falls on both.
    constexpr int sequentialCalls = 200;
    constexpr int rounds = 3;
    sequential(port, functions, pollOf(chat[0]), chat[0].token, 50);  // warm
    std::vector<std::unique_ptr<Connection>> idle;
    const auto openIdle = [&] {
      for (int i = 0; i < kIdleSockets; ++i) {
        idle.push_back(std::make_unique<Connection>(port, sourceAddress(i)));
        if (!idle.back()->ready()) {
          std::fprintf(stderr, "idle connection %d failed\n", i);
          std::exit(1);
        }
      }
    };
    std::vector<double> quietP50, crowdedP50;
    long rssIdle = 0;
    for (int round = 0; round < rounds; ++round) {
      idle.clear();
      std::this_thread::sleep_for(1s);  // the server has seen them close
      quietP50.push_back(sequential(port, functions, pollOf(chat[0]), chat[0].token, sequentialCalls).at(0.5));
      openIdle();
      rssIdle = statusField(server, "VmRSS:");
      crowdedP50.push_back(sequential(port, functions, pollOf(chat[0]), chat[0].token, sequentialCalls).at(0.5));
    }
    const double quiet = hv::bench::median(quietP50), crowded = hv::bench::median(crowdedP50);
    std::printf("messengerPoll p50, no idle connections        %7.2f ms (median of %d rounds)\n", quiet, rounds);
    std::printf("messengerPoll p50, %d idle TLS connections  %7.2f ms   %.2fx (goal <= 1.2x)\n", kIdleSockets, crowded,
                crowded / quiet);

    // 2. 1,000 kept-alive clients for 60 s beside the idle connections.
    std::atomic<long> refused{0}, sends{0}, polls{0};
    std::mutex lock;
    Latencies sendLatency, pollLatency;
    const auto loadStart = Clock::now() + 2s;  // every thread started and connected by then
    const auto loadEnd = loadStart + kLoadTime;
    std::vector<std::thread> clients;
    for (int c = 0; c < kChatClients + kPollClients; ++c)
      clients.emplace_back([&, c] {
        const bool sender = c < kChatClients;
        const Account& account = chat[c % kChatClients];
        const auto period = sender ? 2000ms : 1000ms;
        // Spread over the period, so the load is steady rather than in bursts.
        auto next = loadStart + std::chrono::milliseconds((c * 7919) % period.count());
        auto connection = std::make_unique<Connection>(port, sourceAddress(c + 3));
        std::vector<double> mine;
        long count = 0;
        for (int n = 0; next < loadEnd; ++n, next += period) {
          std::this_thread::sleep_until(next);
          if (!connection->ready()) connection = std::make_unique<Connection>(port, sourceAddress(c + 3));
          const std::string body =
              sender ? meetingCall({{"action", "messengerSend"},
                                    {"conversation", account.conversation},
                                    {"kind", "text"},
                                    {"value", "Mesaj " + std::to_string(n) + ": toplantı yarın saat onda."},
                                    {"name", ""}})
                     : pollOf(account);
          const auto reply = connection->request("POST", functions, body, account.token);
          // Timed from when the request was due, not from when it was sent: a
          // server that stalls delays the requests queued behind the stall,
          // and that delay is theirs too.
          mine.push_back(ms(Clock::now() - next));
          ++count;
          if (reply.first == 0) {
            ++dropped;
          } else if (!result(reply)) {
            ++refused;
          }
        }
        std::lock_guard guard(lock);
        auto& into = sender ? sendLatency : pollLatency;
        into.values.insert(into.values.end(), mine.begin(), mine.end());
        (sender ? sends : polls) += count;
      });
    long rssPeak = 0;
    while (Clock::now() < loadEnd) {
      std::this_thread::sleep_for(1s);
      rssPeak = std::max(rssPeak, statusField(server, "VmRSS:"));
    }
    for (auto& client : clients) client.join();
    std::printf("%d kept-alive clients for %lld s beside %d idle connections:\n", kChatClients + kPollClients,
                static_cast<long long>(kLoadTime.count()), kIdleSockets);
    std::printf("  requests %ld (%ld chat sends, %ld polls), dropped %ld, refused %ld\n", sends + polls, sends.load(),
                polls.load(), dropped.load(), refused.load());
    std::printf("  (each timed from when it was due)\n");
    std::printf("  chat send p50 %7.2f ms  p99 %7.2f ms (goal <= 100 ms)\n", sendLatency.at(0.5), sendLatency.at(0.99));
    std::printf("  poll      p50 %7.2f ms  p99 %7.2f ms\n", pollLatency.at(0.5), pollLatency.at(0.99));
    std::printf("  server memory: %ld KiB at start, %ld KiB with the idle connections, %ld KiB at most under load\n",
                rssStart, rssIdle, rssPeak);
    idle.clear();

    // 3. A new connection per request against kept-alive connections.
    constexpr int backlogClients = 64;
    constexpr int backlogCalls = 50;
    const long overflowsBefore = listenOverflows();
    const std::string poll = pollOf(chat[0]);
    const auto keptAlive = closedLoop(port, backlogClients, backlogCalls, false, functions, poll, chat[0].token);
    const auto perRequest = closedLoop(port, backlogClients, backlogCalls, true, functions, poll, chat[0].token);
    const long overflows = listenOverflows() - overflowsBefore;
    std::printf("%d clients, messengerPoll: kept alive p50 %.2f ms p99 %.2f ms; a connection per request p50 %.2f ms "
                "p99 %.2f ms: p99 %.2fx (goal <= 3x); failed %d + %d; listen-queue overflows on the system %ld\n",
                backlogClients, keptAlive.latencies.at(0.5), keptAlive.latencies.at(0.99), perRequest.latencies.at(0.5),
                perRequest.latencies.at(0.99), perRequest.latencies.at(0.99) / keptAlive.latencies.at(0.99),
                keptAlive.failed, perRequest.failed, overflows);

  }

  // 4. The contact list from 1 client and from 64.
  const std::string contacts = meetingCall({{"action", "contacts"}});
  {
    Connection check(port, "127.0.0.2");
    const auto directory = result(check.request("POST", functions, contacts, owner.token));
    if (!directory || directory->at("contacts").size() != kContacts) {
      std::fprintf(stderr, "the directory is not the one written\n");
      return 1;
    }
  }
  const double cpu0 = cpuSeconds(server);
  const auto one = closedLoop(port, 1, 200, false, functions, contacts, owner.token);
  const double cpu1 = cpuSeconds(server);
  const auto many = closedLoop(port, 64, 20, false, functions, contacts, owner.token);
  const double cpu2 = cpuSeconds(server);
  const double oneRate = 200 / one.seconds, manyRate = 64 * 20 / many.seconds;
  // The server's CPU per reply: the same at 64 clients when nothing serialises
  // them, whatever share of the machine the run gets.
  std::printf("contacts: server CPU per reply %.2f ms at 1 client, %.2f ms at 64; server cores busy %.2f and %.2f; "
              "load average %.0f\n",
              (cpu1 - cpu0) * 1000 / 200, (cpu2 - cpu1) * 1000 / (64 * 20), (cpu1 - cpu0) / one.seconds,
              (cpu2 - cpu1) / many.seconds, [] {
                double load = 0;
                std::ifstream("/proc/loadavg") >> load;
                return load;
              }());
  std::printf("contacts (1,000): 1 client %.0f /s (p99 %.1f ms), 64 clients %.0f /s (p99 %.1f ms): %.2fx (goal >= 4x); "
              "failed %d + %d\n",
              oneRate, one.latencies.at(0.99), manyRate, many.latencies.at(0.99), manyRate / oneRate, one.failed,
              many.failed);

  // 5. Wakes of the idle server: every client gone.
  std::this_thread::sleep_for(3s);
  const long switchesBefore = contextSwitches(server);
  constexpr int idleSeconds = 10;
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const long wakes = contextSwitches(server) - switchesBefore;
  std::printf("idle server: %.1f wakes a second (goal <= 1); memory %ld KiB\n",
              static_cast<double>(wakes) / idleSeconds, statusField(server, "VmRSS:"));
  cloud.stop();
  return dropped == 0 ? 0 : 1;
}
