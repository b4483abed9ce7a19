/*
 * Runs the halvio-cloud program as a child for tests and talks to it over HTTPS. start forks and
 * execs the server, reads its first output line to learn the port, and then checks it answers
 * using its own CA file. stop and kill end it by pid and reap it through waitForExit. control, and
 * the helpers built on it, send JSON to /control paths and parse the reply. shared keeps one
 * server for the process, and isolateUserFolders moves per-user folders into a temporary one. Both
 * cleanups act only in the process that made them.
 */
#include "cloud_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace hv::test {
namespace {

// Start waits up to 20 s for the listening line; each signal sent to end the server gets up to 10
// s.
constexpr int startTimeoutMs = 20'000;
constexpr int exitTimeoutMs = 10'000;

// Waits for the process to end, for at most `timeoutMs`; true when it ended.
bool waitForExit(pid_t pid, int timeoutMs) {
  // glibc 2.36 declares pidfd_open without C linkage; the system call serves.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // A pidfd polls readable once the process ends, which bounds the wait. If pidfd_open fails, the
  // code falls through to a waitpid that blocks until the exit.
  if (fd >= 0) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    // On timeout the process is left running and unreaped, so the caller can escalate.
    if (ready == 0) return false;
  }
  int status = 0;
  // Reaps the ended process so no zombie stays, retrying after EINTR.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// libcurl write callback: appends each chunk to the string given as WRITEDATA. Returning the full
// size tells libcurl everything was taken.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

RawReply rawRequest(const std::string& method, const std::string& url, const std::string& body,
                    const std::filesystem::path& caFile, const std::string& bearer,
                    const std::vector<std::string>& extraHeaders, const std::string& source) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  RawReply reply;
  // Every request declares a JSON body. The bearer header is added only when a token is given.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string authorization = "Authorization: Bearer " + bearer;
  if (!bearer.empty()) headers = curl_slist_append(headers, authorization.c_str());
  for (const auto& header : extraHeaders) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
  // An empty proxy string makes libcurl ignore proxy environment variables, so loopback requests
  // go straight to the server.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 30'000L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  const std::string bindTo = "host!" + source;
  if (!source.empty()) curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, bindTo.c_str());
  // GET sends no body. Every other method sends body with an explicit size, even when it is empty.
  if (method != "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  const CURLcode result = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  // Only transport failures throw; any HTTP status, error codes included, is returned for the
  // caller to check.
  if (result != CURLE_OK) throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(result));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

CloudServer::CloudServer(bool testMode)
    // The back end syncs every commit: its state is kept off a busy disk.
    : folder_(makeMemoryFolder("halvio-cloud-test")),
      dataFolder_(folder_ / "data"),
      configPath_(folder_ / "cloud.json"),
      testMode_(testMode),
      owner_(::getpid()) {}

CloudServer::~CloudServer() {
  // A forked child of the test that exits normally must not end the parent's
  // server nor remove its folder.
  if (::getpid() != owner_) return;
  if (running()) kill();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string CloudServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

nlohmann::json CloudServer::config() const {
  std::ifstream in(configPath_);
  return nlohmann::json::parse(in);
}

void CloudServer::start() {
  if (running()) throw std::runtime_error("halvio-cloud already runs");
  // An empty program member means the build's halvio-cloud, found through binaryPath.
  const std::string program = this->program.empty() ? binaryPath("halvio-cloud") : this->program;
  const std::string data = dataFolder_;
  const std::string config = configPath_;
  // On the first start port_ is 0. Afterwards it holds the port the server reported, so a restart
  // asks for the same one.
  const std::string port = std::to_string(port_);
  std::vector<const char*> argv = {program.c_str(), "--data", data.c_str(), "--port", port.c_str(),
                                   "--write-config", config.c_str()};
  if (testMode_) argv.push_back("--test");
  for (const auto& argument : extraArguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  int out[2];
  // O_CLOEXEC keeps the pipe and log descriptors out of the exec'd server, except for the copies
  // dup2 places on stdout and stderr.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int errors = -1;
  if (!errorFile.empty()) {
    // The log is opened for appending, so output from earlier starts is kept.
    errors = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (errors < 0) throw std::runtime_error("cannot open " + errorFile.string());
  }
  // Taken before fork so the child can tell whether its parent is still the test.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Only async-signal-safe calls here. The server dies with the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never arrive. Comparing
    // getppid with the saved pid catches that case and exits.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    if (errors >= 0) ::dup2(errors, STDERR_FILENO);
    ::execv(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  if (errors >= 0) ::close(errors);
  ::close(out[1]);
  pid_ = child;

  // Ready once it printed its listening line (it has bound and written the
  // configuration by then).
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
  // Reads until a newline arrives, the deadline passes, poll fails or the pipe ends; only the
  // first line is used.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // The port is the text after the last colon. For a line ending in ":41234\n", stoi stops at the
  // newline and gives 41234.
  const auto colon = line.rfind(':');
  // Without a full line or a colon the start failed, so the child is killed rather than left
  // running.
  if (line.find('\n') == std::string::npos || colon == std::string::npos) {
    kill();
    throw std::runtime_error("halvio-cloud did not start: " + line);
  }
  port_ = std::stoi(line.substr(colon + 1));
  // A GET of /ip with the server's own CA confirms HTTPS works before start returns; a transport
  // failure throws from rawRequest.
  const auto answer = rawRequest("GET", baseUrl() + "/ip?format=json", {}, caFile());
  if (answer.status != 200) {
    kill();
    throw std::runtime_error("halvio-cloud does not answer");
  }
}

void CloudServer::stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM lets the server shut down by itself; SIGKILL follows only if it has not exited within
  // 10 s.
  if (!waitForExit(pid_, exitTimeoutMs)) {
    ::kill(pid_, SIGKILL);
    waitForExit(pid_, exitTimeoutMs);
  }
  pid_ = -1;
}

void CloudServer::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  waitForExit(pid_, exitTimeoutMs);
  pid_ = -1;
}

nlohmann::json CloudServer::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
  // GET sends no body, and other methods send the serialised JSON. Any status other than 200
  // throws with the server's reply text.
  const auto reply = rawRequest(method, baseUrl() + path, method == "GET" ? std::string() : body.dump(), caFile());
  if (reply.status != 200) throw std::runtime_error("control " + path + " failed: " + reply.body);
  return nlohmann::json::parse(reply.body);
}

void CloudServer::addFault(const nlohmann::json& fault) { control("POST", "/control/faults", fault); }

std::int64_t CloudServer::count(const std::string& kind) {
  // A counter missing from the reply reads as 0.
  return control("GET", "/control/counters")["counters"].value(kind, std::int64_t{0});
}

nlohmann::json CloudServer::recentRequests() { return control("GET", "/control/counters")["requests"]; }

void CloudServer::reset() { control("POST", "/control/reset"); }

std::string CloudServer::customToken(const std::string& uid) {
  return control("POST", "/control/customToken", {{"uid", uid}})["token"].get<std::string>();
}

CloudServer& CloudServer::shared() {
  // The static is built on the first call only. If start throws, initialisation is not complete
  // and the next call tries again. atexit takes a captureless lambda, which can still name server
  // because it is a static.
  static CloudServer* server = [] {
    auto* created = new CloudServer();
    created->start();
    ::setenv("HALVIO_CLOUD_CONFIG", created->configPath().c_str(), 1);
    // Ended and cleaned up when the test process exits normally.
    std::atexit([] { delete server; });
    return created;
  }();
  return *server;
}

std::filesystem::path isolateUserFolders() {
  // Built once per process, so the environment is changed only on the first call.
  static const std::filesystem::path appData = [] {
    const auto root = makeTempFolder("halvio-user");
    const auto local = root / "local";
    const auto runtime = root / "runtime";
    std::filesystem::create_directories(local);
    // XDG_RUNTIME_DIR is given mode 0700. With DBUS_SESSION_BUS_ADDRESS unset, no session bus of
    // the real user is reachable.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A function-local static destroyed at normal exit removes the temporary root, but only in the
    // process that created it.
    static struct Cleanup {
      std::filesystem::path root;
      pid_t owner;
      ~Cleanup() {
        if (::getpid() != owner) return;  // a forked child exiting
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
      }
    } cleanup{root, ::getpid()};
    return local;
  }();
  return appData;
}

}  // namespace hv::test
