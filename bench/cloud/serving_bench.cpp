// halvio-cloud's serving under many clients on loopback, all in one run:
//   - a request's p50 with 1,000 idle TLS connections open, against none;
//   - 1,000 kept-alive clients for 60 s, half sending chat texts (one every
//     2 s each) and half polling their conversation (once a second each):
//     requests dropped, p99 of a chat send, the server's memory;
//   - 64 clients with a new connection per request (as the core's client
//     does) against the same 64 kept alive: p99 ratio, listen-queue overflows;
//   - the contact list (1,000 contacts) from 64 clients against 1;
//   - how often the server wakes on its own once every client has gone.
// With "login-flood" instead: GET /ip and a real sign-in on the login page,
// on a quiet server and while 150 addresses each send 2 wrong passwords at
// once (every check needs a slow password hash).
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
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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
// and the tries. Told that the server is busy, the person presses again a
// second later.
struct SignIn {
  double ms = 0;
  int status = 0;
  int tries = 0;
  double startMs = 0;       // the sign-in's start, as the program makes it
  std::string triesMs;      // each press: when it was answered, from the start
};
SignIn timedSignIn(int port, const std::string& email, const std::string& password) {
  const auto start = Clock::now();
  const std::string nonce = startSignIn(port, "127.0.0.2");
  if (nonce.empty()) return {ms(Clock::now() - start), 0, 0, 0, {}};
  SignIn out;
  out.startMs = ms(Clock::now() - start);
  do {
    if (out.tries > 0) std::this_thread::sleep_for(1s);
    out.status = completeSignIn(port, "127.0.0.2", nonce, email, password);
    ++out.tries;
    char line[48];
    std::snprintf(line, sizeof line, "%s%d at %.0f ms", out.triesMs.empty() ? "" : ", ", out.status,
                  ms(Clock::now() - start));
    out.triesMs += line;
  } while (out.status == 503 && out.tries < 10);
  out.ms = ms(Clock::now() - start);
  return out;
}

// The flood of wrong passwords beside GET /ip and a real sign-in.
int loginFlood() {
  constexpr int floodAddresses = 150;
  constexpr int guessesEach = 2;
  // As in production: the callers are the addresses.
  hv::test::CloudServer cloud(false);
  cloud.start();
  const int port = cloud.port();
  std::printf("halvio-cloud on %s\n", cloud.baseUrl().c_str());
  const std::string email = "gercek-" + lowerHex(4) + "@bench.example.com";
  const std::string password = "gercek-parola-1234";
  {
    Connection connection(port, "127.0.0.2");
    const auto made = connection.request("POST", "/login/register",
                                         json{{"email", email}, {"password", password}, {"name", "Gerçek"}}.dump());
    if (made.first != 200) {
      std::fprintf(stderr, "registration failed: %d %s\n", made.first, made.second.c_str());
      return 1;
    }
  }

  std::vector<double> quietAddress, quietSignIn;
  for (int i = 0; i < 5; ++i) quietAddress.push_back(timedAddress(port));
  for (int i = 0; i < 3; ++i) {
    const auto quiet = timedSignIn(port, email, password);
    if (quiet.status != 200) {
      std::fprintf(stderr, "a quiet sign-in failed: %d\n", quiet.status);
      return 1;
    }
    quietSignIn.push_back(quiet.ms);
  }

  // Each flooding address starts its sign-ins first (the page refuses a
  // password for a sign-in nobody started).
  std::vector<std::string> nonces(floodAddresses * guessesEach);
  {
    std::vector<std::thread> starters;
    for (int a = 0; a < floodAddresses; ++a)
      starters.emplace_back([&, a] {
        for (int g = 0; g < guessesEach; ++g)
          nonces[a * guessesEach + g] = startSignIn(port, "127.0.0." + std::to_string(10 + a));
      });
    for (auto& starter : starters) starter.join();
  }
  if (std::count(nonces.begin(), nonces.end(), std::string()) != 0) {
    std::fprintf(stderr, "the flood's sign-ins did not start\n");
    return 1;
  }

  std::mutex lock;
  std::condition_variable released;
  bool go = false;
  std::vector<int> statuses(nonces.size());
  std::vector<std::thread> guesses;
  for (std::size_t i = 0; i < nonces.size(); ++i)
    guesses.emplace_back([&, i] {
      {
        std::unique_lock wait(lock);
        released.wait(wait, [&] { return go; });
      }
      statuses[i] = completeSignIn(port, "127.0.0." + std::to_string(10 + static_cast<int>(i) / guessesEach),
                                   nonces[i], "yok" + std::to_string(i) + "-" + lowerHex(3) + "@bench.example.com",
                                   "yanlis-parola");
    });
  std::this_thread::sleep_for(500ms);  // every guess is waiting for the start
  const auto floodStart = Clock::now();
  {
    std::lock_guard hold(lock);
    go = true;
  }
  released.notify_all();
  // While the guesses arrive: a real sign-in, and GET /ip every 100 ms.
  std::atomic<bool> flooding{true};
  std::vector<double> floodAddress;
  std::thread prober([&] {
    while (flooding) {
      floodAddress.push_back(timedAddress(port));
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(100ms);
  const auto floodSignIn = timedSignIn(port, email, password);
  for (auto& guess : guesses) guess.join();
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  flooding = false;
  prober.join();

  const auto counted = [&](int status) { return std::count(statuses.begin(), statuses.end(), status); };
  const double worstAddress = *std::max_element(floodAddress.begin(), floodAddress.end());
  const bool unanswered = std::count(floodAddress.begin(), floodAddress.end(), -1.0) != 0;
  std::printf("quiet: GET /ip p50 %.1f ms; real sign-in (start and password) p50 %.1f ms\n",
              hv::bench::median(quietAddress), hv::bench::median(quietSignIn));
  std::printf("flood of %d addresses x %d wrong passwords at once, over in %.2f s: checked %ld, refused as busy %ld, "
              "refused by the limits %ld, other %ld\n",
              floodAddresses, guessesEach, floodSeconds, counted(401), counted(503), counted(429),
              static_cast<long>(statuses.size()) - counted(401) - counted(503) - counted(429));
  std::printf("under the flood: GET /ip p50 %.1f ms, worst %.1f ms of %zu%s (goal < 1000 ms); real sign-in %.1f ms, "
              "status %d after %d tries (goal < 3000 ms, 200)\n",
              hv::bench::median(floodAddress), worstAddress, floodAddress.size(), unanswered ? ", some unanswered" : "",
              floodSignIn.ms, floodSignIn.status, floodSignIn.tries);
  std::printf("  the sign-in under the flood: started in %.0f ms; presses answered %s\n", floodSignIn.startMs,
              floodSignIn.triesMs.c_str());
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  std::printf("load average %.1f on %u cores\n", load, std::thread::hardware_concurrency());
  cloud.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage =
      "usage: serving_bench [contacts|login-flood]\nhalvio-cloud on 127.0.0.1 under 1,000 kept-alive clients, 1,000 "
      "idle connections, connection-per-request clients and parallel contact lists; with \"contacts\", the contact "
      "lists and the idle wakes alone; with \"login-flood\", GET /ip and a real sign-in while 150 addresses send "
      "wrong passwords at once.";
  hv::test::checkArguments(argc, argv, usage, 0, 1);
  const bool contactsOnly = argc == 2 && std::string(argv[1]) == "contacts";
  const bool loginFloodOnly = argc == 2 && std::string(argv[1]) == "login-flood";
  if (argc == 2 && !contactsOnly && !loginFloodOnly) hv::test::usageError(usage);
  hv::test::flushEveryLine();
  hv::test::isolateUserFolders();
  ::signal(SIGPIPE, SIG_IGN);
  if (loginFloodOnly) return loginFlood();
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
