// The back end deployed for several computers, on loopback: listening on
// several addresses (IPv4 and IPv6), the certificate naming every address and
// name and made again under the same authority when they change, an
// operator's certificate, the client configuration for computers elsewhere,
// the caller's address and the limits behind a named proxy, and the Turkish
// texts of wrong options.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "base/utilities.h"
#include "cloud/https_json.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "support/tls_test_client.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace std::chrono_literals;

// A folder of the test's own, removed at its end.
class Folder {
 public:
  Folder() : path_(hv::test::makeTempFolder("halvio-deployment")) {}
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The subject alternative names of a certificate, as text.
std::set<std::string> certificateNames(const fs::path& path) {
  std::set<std::string> names;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return names;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!certificate) return names;
  auto* all = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; all && i < sk_GENERAL_NAME_num(all); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(all, i);
    if (name->type == GEN_DNS) {
      names.insert(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)));
    } else if (name->type == GEN_IPADD) {
      char text[INET6_ADDRSTRLEN] = {};
      const int length = ASN1_STRING_length(name->d.iPAddress);
      inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text);
      names.insert(text);
    }
  }
  GENERAL_NAMES_free(all);
  X509_free(certificate);
  return names;
}

// One GET with an optional extra header; without a CA file the system's
// store decides. Status 0 when the exchange failed (TLS included).
struct Reply {
  long status = 0;
  std::string body;
};
// With a body: a POST of it as JSON.
// From: the local address to ask from, when not the system's choice.
Reply get(const std::string& url, const fs::path& caFile, const std::string& header = {},
          const std::optional<nlohmann::json>& body = std::nullopt, const std::string& from = {}) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  Reply reply;
  curl_slist* headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  const std::string sent = body ? body->dump() : std::string();
  if (body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, sent.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  if (!caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
  if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  if (!from.empty()) curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, ("host!" + from).c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t size, void* out) {
    static_cast<std::string*>(out)->append(data, size);
    return size;
  });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl.get()) == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  return reply;
}

std::string callerSeen(const std::string& base, const fs::path& caFile, const std::string& header = {}) {
  const auto reply = get(base + "/ip?format=json", caFile, header);
  if (reply.status != 200) return "HTTP " + std::to_string(reply.status);
  return nlohmann::json::parse(reply.body).value("ip", "");
}

// halvio-cloud with these arguments, until the test ends: the base URL of
// each address it listens on, in the order given.
class Server {
 public:
  Server(const fs::path& data, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--data", data.string()});
    process_ = std::make_unique<hv::test::ChildProcess>("halvio-cloud", arguments);
    const std::string prefix = "halvio-cloud listening on ";
    bases_.push_back(process_->expect(prefix));
    // The lines are written together: the rest are here already or not at all.
    while (const auto line = process_->readLine(100ms)) {
      if (!line->starts_with(prefix)) break;
      bases_.push_back(line->substr(prefix.size()));
    }
  }
  ~Server() {
    process_->kill(SIGTERM);
    process_->wait();
  }
  const std::vector<std::string>& bases() const { return bases_; }
  std::string base(std::size_t i = 0) const { return bases_.at(i); }
  int port(std::size_t i = 0) const { return std::stoi(bases_.at(i).substr(bases_.at(i).rfind(':') + 1)); }

 private:
  std::unique_ptr<hv::test::ChildProcess> process_;
  std::vector<std::string> bases_;
};

// A run that must fail: its exit status and what it wrote to stderr.
struct Failure {
  int code = -1;
  std::string text;
};
Failure failedRun(const fs::path& folder, std::vector<std::string> arguments) {
  const auto errors = folder / "stderr.txt";
  arguments.insert(arguments.begin(), {"--data", (folder / "data").string()});
  const pid_t pid = hv::test::spawnProgram(hv::test::binaryPath("halvio-cloud"), arguments, {},
                                           "/dev/null", errors.string());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(errors)};
}

class Deployment : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    hv::test::isolateUserFolders();
    // The core of this process trusts the authority of a back end made here
    // for a name only, so that it can be served where it names nothing else.
    operatorFolder_ = new Folder();
    { Server made(operatorFolder_->path() / "data", {"--name", "operator.test"}); }
    const auto config = operatorFolder_->path() / "cloud.json";
    std::ofstream(config) << nlohmann::json{{"caFile", (operatorFolder_->path() / "data" / "ca.pem").string()},
                                            {"hosts",
                                             {{"identity", "x"},
                                              {"token", "x"},
                                              {"documents", "x"},
                                              {"functions", "x"},
                                              {"publicAddress", "x"},
                                              {"login", "x"}}},
                                            {"project", "p"},
                                            {"webApiKey", "k"}}
                                 .dump();
    ::setenv("HALVIO_CLOUD_CONFIG", config.c_str(), 1);
  }
  static fs::path operatorData() { return operatorFolder_->path() / "data"; }
  Folder folder_;
  static inline Folder* operatorFolder_ = nullptr;
};

TEST_F(Deployment, EveryAddressAndNameIsInTheCertificateAndTheConfigurationNamesTheHost) {
  const auto data = folder_.path() / "data";
  const auto config = folder_.path() / "client" / "cloud.json";
  Server server(data, {"--listen", "127.0.0.1", "--listen", "[::1]:0", "--listen", "127.0.0.2:0", "--name",
                       "Halvio.Example.test", "--stun", "198.51.100.7", "--stun", "198.51.100.8:3478",
                       "--write-config", config.string()});
  ASSERT_EQ(server.bases().size(), 3u);
  EXPECT_THAT(server.base(1), HasSubstr("https://[::1]:"));
  EXPECT_THAT(certificateNames(data / "server.pem"),
              ElementsAre("127.0.0.1", "127.0.0.2", "::1", "halvio.example.test", "localhost"));
  // Each address answers, and its caller is seen as itself.
  const auto ca = data / "ca.pem";
  EXPECT_EQ(callerSeen(server.base(0), ca), "127.0.0.1");
  EXPECT_EQ(callerSeen(server.base(1), ca), "::1");
  EXPECT_EQ(callerSeen(server.base(2), ca), "127.0.0.1");

  // The configuration for computers elsewhere: the name, the first port, the
  // authority beside it, the STUN servers.
  const auto written = nlohmann::json::parse(readText(config));
  const std::string host = "Halvio.Example.test:" + std::to_string(server.port(0));
  EXPECT_EQ(written["hosts"]["identity"], host);
  EXPECT_EQ(written["hosts"]["functions"], host + "/functions");
  EXPECT_EQ(written["hosts"]["publicAddress"], host + "/ip");
  EXPECT_EQ(written["caFile"], "ca.pem");
  EXPECT_EQ(readText(config.parent_path() / "ca.pem"), readText(ca));
  // Both are for the programs of every user of a computer, however private
  // the back end keeps the rest; the authority's key stays its own.
  for (const auto& file : {config, config.parent_path() / "ca.pem"})
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read) << file;
  EXPECT_EQ(fs::status(config.parent_path()).permissions() & fs::perms::others_exec, fs::perms::others_exec);
  EXPECT_EQ(fs::status(data / "ca-key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(written["stunServers"], (nlohmann::json{"stun:198.51.100.7:19302", "stun:198.51.100.8:3478"}));
}

TEST_F(Deployment, WithoutANameTheConfigurationNamesTheFirstAddress) {
  const auto config = folder_.path() / "cloud.json";
  Server server(folder_.path() / "data", {"--listen", "[::1]", "--write-config", config.string()});
  const auto written = nlohmann::json::parse(readText(config));
  EXPECT_EQ(written["hosts"]["token"], "[::1]:" + std::to_string(server.port()));
  EXPECT_EQ(written["stunServers"], nlohmann::json::array());
}

// The local default names its authority as every other configuration does:
// "ca.pem" beside the file.
TEST_F(Deployment, TheLocalDefaultNamesTheAuthorityBesideTheFile) {
  const auto data = folder_.path() / "data";
  const auto config = folder_.path() / "cloud.json";
  Server server(data, {"--write-config", config.string()});
  EXPECT_THAT(server.bases(), ElementsAre("https://127.0.0.1:" + std::to_string(server.port())));
  EXPECT_THAT(certificateNames(data / "server.pem"), ElementsAre("127.0.0.1", "localhost"));
  const auto written = nlohmann::json::parse(readText(config));
  EXPECT_EQ(written["hosts"]["identity"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(written["caFile"], "ca.pem");
  EXPECT_EQ(readText(config.parent_path() / "ca.pem"), readText(data / "ca.pem"));
}

TEST_F(Deployment, NewNamesGiveANewServerCertificateUnderTheSameAuthority) {
  const auto data = folder_.path() / "data";
  { Server first(data, {"--name", "one.test"}); }
  const std::string authority = readText(data / "ca.pem");
  const std::string certificate = readText(data / "server.pem");
  {
    Server same(data, {"--name", "ONE.test"});
    EXPECT_EQ(readText(data / "server.pem"), certificate) << "the same names make nothing new";
  }
  Server changed(data, {"--name", "one.test", "--name", "two.test", "--listen", "127.0.0.3"});
  EXPECT_EQ(readText(data / "ca.pem"), authority);
  EXPECT_NE(readText(data / "server.pem"), certificate);
  EXPECT_THAT(certificateNames(data / "server.pem"),
              ElementsAre("127.0.0.1", "127.0.0.3", "localhost", "one.test", "two.test"));
  // Clients that trusted the authority before still reach it.
  EXPECT_EQ(callerSeen(changed.base(), data / "ca.pem"), "127.0.0.1");
}

TEST_F(Deployment, AnOperatorsCertificateIsServedAndClientsCheckItAgainstTheSystemStore) {
  const auto config = folder_.path() / "cloud.json";
  Server server(folder_.path() / "data",
                {"--listen", "127.0.0.1", "--listen", "127.0.0.2", "--cert", (operatorData() / "server.pem").string(),
                 "--key", (operatorData() / "server-key.pem").string(), "--write-config", config.string()});
  const auto written = nlohmann::json::parse(readText(config));
  EXPECT_FALSE(written.contains("caFile")) << written.dump();
  EXPECT_FALSE(fs::exists(folder_.path() / "data" / "ca.pem"));
  // Served: trusted with the authority that made it, refused by the system's
  // store, which does not know it.
  EXPECT_EQ(callerSeen(server.base(0), operatorData() / "ca.pem"), "127.0.0.1");
  EXPECT_EQ(get(server.base(0) + "/ip?format=json", {}).status, 0);
  // A certificate for another name: the core refuses it with its text.
  try {
    hv::httpsJson("GET", server.base(1) + "/ip?format=json", std::nullopt, "");
    ADD_FAILURE() << "a certificate for another name was accepted";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "HTTPS bağlantısı başarısız / zaman aşımı.");
  }
  // The log says why, for an administrator.
  {
    std::ifstream log(hv::test::isolateUserFolders() / "Halvio" / "Logs" / "native.log");
    int named = 0;
    const std::string host = server.base(1).substr(8);
    for (std::string line; std::getline(log, line);)
      named += line.find("(" + host + "): sunucu sertifikası bu adı taşımıyor") != std::string::npos;
    EXPECT_EQ(named, 1);
  }
  EXPECT_EQ(hv::httpsJson("GET", server.base(0) + "/ip?format=json", std::nullopt, "")["ip"], "127.0.0.1");
}

TEST_F(Deployment, AForwardedAddressCountsOnlyFromANamedProxy) {
  const auto ca = [&] { return folder_.path() / "data" / "ca.pem"; };
  {
    Server open(folder_.path() / "data", {"--listen", "127.0.0.1", "--listen", "127.0.0.2"});
    EXPECT_EQ(callerSeen(open.base(), ca(), "X-Forwarded-For: 203.0.113.9"), "127.0.0.1");
  }
  Server proxied(folder_.path() / "data", {"--listen", "127.0.0.1", "--listen", "[::1]", "--trusted-proxy", "127.0.0.1"});
  struct Case {
    const char* header;
    const char* seen;
  };
  for (const Case& c : {Case{"X-Forwarded-For: 203.0.113.9", "203.0.113.9"},
                        Case{"X-Forwarded-For: 198.51.100.1, 203.0.113.9", "203.0.113.9"},
                        Case{"X-Forwarded-For:  2001:db8::5 ", "2001:db8::5"},
                        Case{"X-Forwarded-For: not-an-address", "127.0.0.1"},
                        Case{"X-Forwarded-For: 203.0.113.9, junk", "127.0.0.1"},
                        Case{"", "127.0.0.1"}})
    EXPECT_EQ(callerSeen(proxied.base(0), ca(), c.header), c.seen) << c.header;
  // The same header from a caller that is not the proxy.
  EXPECT_EQ(callerSeen(proxied.base(1), ca(), "X-Forwarded-For: 203.0.113.9"), "::1");
}

// Behind the proxy every caller connects from its address: what is limited per
// caller must count the address the proxy forwarded for, and only from it.
TEST_F(Deployment, BehindANamedProxyEachForwardedCallerHasItsOwnLimits) {
  Server proxied(folder_.path() / "data", {"--listen", "127.0.0.1", "--listen", "[::1]", "--trusted-proxy", "127.0.0.1"});
  const auto ca = folder_.path() / "data" / "ca.pem";
  int made = 0;
  const auto registers = [&](const std::string& base, const std::string& forwardedFor) {
    const nlohmann::json account{{"email", "kisi" + std::to_string(++made) + "@example.com"},
                                 {"password", "Uzun-bir-parola-2026"},
                                 {"name", "Kişi"}};
    return get(base + "/login/register", ca, "X-Forwarded-For: " + forwardedFor, account);
  };
  // One caller behind the proxy opens accounts until it is refused ...
  std::vector<long> many;
  for (int i = 0; i < 6; ++i) many.push_back(registers(proxied.base(0), "203.0.113.9").status);
  EXPECT_THAT(many, ElementsAre(200, 200, 200, 200, 200, 429));
  // ... and another person behind the same proxy still opens one.
  EXPECT_EQ(registers(proxied.base(0), "198.51.100.7").status, 200);
  // A caller that is not the proxy gains nothing by naming other addresses.
  std::vector<long> spoofed;
  for (int i = 0; i < 6; ++i) spoofed.push_back(registers(proxied.base(1), "192.0.2." + std::to_string(i)).status);
  EXPECT_THAT(spoofed, ElementsAre(200, 200, 200, 200, 200, 429));
}

// A trailer comes from the client, after the body the proxy passed on: it
// never names the caller, for the public address service nor for the limits
// per caller. Before, the trailer's X-Forwarded-For was read as the
// caller's, and a caller at its sign-up limit signed up again by naming
// another address in each request's trailer.
TEST_F(Deployment, BehindANamedProxyATrailerNeverNamesTheCaller) {
  const auto config = folder_.path() / "cloud.json";
  Server proxied(folder_.path() / "data", {"--listen", "127.0.0.1", "--trusted-proxy", "127.0.0.1",
                                           "--sign-ups-per-address", "3", "--write-config", config.string()});
  const std::string key = nlohmann::json::parse(readText(config))["webApiKey"].get<std::string>();
  // From the proxy, each request on a connection of its own.
  const auto chunked = [&](const std::string& start, const std::string& body, const std::string& trailer) {
    std::ostringstream chunks;
    if (!body.empty()) chunks << std::hex << body.size() << "\r\n" << body << "\r\n";
    chunks << "0\r\n" << trailer << "\r\n";
    hv::test::TlsClient proxy(proxied.port());
    return proxy.exchange(start + "Transfer-Encoding: chunked\r\n\r\n" + chunks.str());
  };
  const auto callerSeen = [&](const std::string& header, const std::string& trailer) {
    const auto reply = chunked("GET /ip?format=json HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header, "", trailer);
    return reply.status == 200 ? nlohmann::json::parse(reply.body, nullptr, false).value("ip", "")
                               : "HTTP " + std::to_string(reply.status);
  };
  EXPECT_EQ(callerSeen("X-Forwarded-For: 10.1.1.1\r\n", "X-Forwarded-For: 6.6.6.6\r\n"), "10.1.1.1");
  EXPECT_EQ(callerSeen("X-Forwarded-For: 10.1.1.1\r\nX-A: 1\r\n", "X-A: 2\r\nX-Forwarded-For: 6.6.6.6\r\n"),
            "10.1.1.1");
  EXPECT_EQ(callerSeen("", "X-Forwarded-For: 6.6.6.6\r\n"), "127.0.0.1");

  const auto signUp = [&](const std::string& caller, const std::string& trailerCaller) {
    return chunked("POST /v1/accounts:signUp?key=" + key +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Forwarded-For: " +
                       caller + "\r\n",
                   R"({"returnSecureToken":true})", "X-Forwarded-For: " + trailerCaller + "\r\n")
        .status;
  };
  // A caller names another address in each trailer, and is held to its own limit ...
  std::vector<long> statuses;
  for (int i = 1; i <= 5; ++i) statuses.push_back(signUp("198.51.100.7", "203.0.113." + std::to_string(i)));
  EXPECT_THAT(statuses, ElementsAre(200, 200, 200, 429, 429));
  // ... which the addresses it named do not share; the next caller has its own.
  EXPECT_EQ(signUp("203.0.113.1", "198.51.100.7"), 200);
}

// A named proxy's connections carry the requests of all its callers: they
// are held to the server's cap on open connections, not to one caller's 512
// (before, the 513th was closed at once, whoever it forwarded for). What
// bounds a crowd behind the proxy is then the limits on requests, which
// count each forwarded caller, while a caller that is not the proxy is still
// held to its 512.
TEST_F(Deployment, ANamedProxyIsNotHeldToOneCallersConnectionsAndItsCallersKeepTheirLimits) {
  constexpr int perCaller = 512;
  constexpr int throughProxy = 600;
  // This process holds both crowds at once.
  rlimit descriptors{};
  ::getrlimit(RLIMIT_NOFILE, &descriptors);
  descriptors.rlim_cur = std::max<rlim_t>(descriptors.rlim_cur, std::min<rlim_t>(descriptors.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &descriptors);
  if (descriptors.rlim_cur < throughProxy + perCaller + 64) GTEST_SKIP() << "too few descriptors";
  const auto config = folder_.path() / "cloud.json";
  // Long enough for every held connection to be made before the back end
  // would cut it for sending nothing.
  Server server(folder_.path() / "data", {"--listen", "127.0.0.1", "--trusted-proxy", "127.0.0.2",
                                          "--request-limit-ms", "120000", "--sign-ups-per-address", "3",
                                          "--write-config", config.string()});
  const std::string key = nlohmann::json::parse(readText(config))["webApiKey"].get<std::string>();
  const auto askIp = [](hv::test::TlsClient& proxy, const std::string& caller) {
    const auto reply =
        proxy.exchange("GET /ip?format=json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " + caller + "\r\n\r\n");
    return reply.status == 200 ? nlohmann::json::parse(reply.body, nullptr, false).value("ip", "")
                               : "HTTP " + std::to_string(reply.status);
  };
  const auto signUp = [&](hv::test::TlsClient& proxy, const std::string& caller) {
    const std::string body = R"({"returnSecureToken":true})";
    return proxy
        .exchange("POST /v1/accounts:signUp?key=" + key +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Forwarded-For: " + caller +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
        .status;
  };
  const auto callerNumber = [](int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); };

  // The proxy holds more connections than one caller may, each forwarding
  // another caller: every one is served.
  std::vector<std::unique_ptr<hv::test::TlsClient>> proxy;
  for (int i = 0; i < throughProxy; ++i) {
    proxy.push_back(std::make_unique<hv::test::TlsClient>(server.port(), "127.0.0.2"));
    ASSERT_TRUE(proxy.back()->handshaken()) << "the proxy's connection " << i;
  }
  for (int i = 0; i < throughProxy; ++i) ASSERT_EQ(askIp(*proxy[i], callerNumber(i)), callerNumber(i)) << i;

  // Beside them, a caller that is not the proxy still has its 512 at most.
  std::vector<int> held;
  for (int i = 0; i < perCaller; ++i) {
    held.push_back(hv::test::tcpSocketFrom("127.0.0.3", server.port()));
    ASSERT_GE(held.back(), 0) << "connection " << i;
  }
  // Accepted in order: all the ones before it are counted when this one comes.
  const int extra = hv::test::tcpSocketFrom("127.0.0.3", server.port());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(hv::test::closedByServer(extra));
  ::close(extra);

  // The proxy's next connection is served all the same.
  hv::test::TlsClient next(server.port(), "127.0.0.2");
  ASSERT_TRUE(next.handshaken());
  EXPECT_EQ(askIp(next, "203.0.113.9"), "203.0.113.9");
  // And each caller behind it is still held to its own limits on requests,
  // however many of the proxy's connections its requests come on.
  std::vector<long> oneCaller;
  for (int i = 0; i < 4; ++i) oneCaller.push_back(signUp(*proxy[i * 100], "198.51.100.7"));
  EXPECT_THAT(oneCaller, ElementsAre(200, 200, 200, 429));
  EXPECT_EQ(signUp(*proxy[1], "198.51.100.8"), 200);
  for (int fd : held) ::close(fd);
}

// One home or office network holds a whole /64 and its computers pick new
// addresses in it at will: behind the proxy an IPv6 caller counts by its /64
// for every limit per address, and an IPv4 address written as IPv6 as itself.
TEST_F(Deployment, BehindANamedProxyAnIpv6CallerCountsByItsNetwork) {
  const auto config = folder_.path() / "cloud.json";
  Server proxied(folder_.path() / "data",
                 {"--listen", "127.0.0.1", "--trusted-proxy", "127.0.0.1", "--sign-ups-per-address", "3",
                  "--documents-per-address", "2", "--write-config", config.string()});
  const auto ca = folder_.path() / "data" / "ca.pem";
  const auto client = nlohmann::json::parse(readText(config));
  const std::string key = client["webApiKey"].get<std::string>();
  const std::string project = client["project"].get<std::string>();
  const auto from = [](const std::string& caller) { return std::vector<std::string>{"X-Forwarded-For: " + caller}; };
  const auto signUp = [&](const std::string& caller) {
    return hv::test::rawRequest("POST", proxied.base() + "/v1/accounts:signUp?key=" + key,
                                R"({"returnSecureToken":true})", ca, {}, from(caller));
  };
  const auto signUps = [&](const std::vector<std::string>& callers) {
    std::vector<long> statuses;
    for (const auto& caller : callers) statuses.push_back(signUp(caller).status);
    return statuses;
  };

  // Anonymous sign-ups: three for the whole /64, whichever of its addresses
  // asks; the next /64 has its own.
  EXPECT_THAT(signUps({"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:a:b:c:d", "2001:db8:1:2::4",
                       "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:3::1"}),
              ElementsAre(200, 200, 200, 429, 429, 200));
  // IPv4 callers one by one, also when the proxy writes one as IPv6.
  EXPECT_THAT(signUps({"198.51.100.7", "198.51.100.7", "198.51.100.7", "::ffff:198.51.100.7", "198.51.100.8"}),
              ElementsAre(200, 200, 200, 429, 200));

  // Documents: the anonymous accounts of two addresses of one /64 share its
  // documents; an account of another /64 has its own.
  const auto account = [&](const std::string& caller) {
    const auto reply = signUp(caller);
    EXPECT_EQ(reply.status, 200) << caller;
    return nlohmann::json::parse(reply.body);
  };
  const auto first = account("2001:db8:7:7::1");
  const auto second = account("2001:db8:7:7::2");
  const auto other = account("2001:db8:7:8::1");
  const auto create = [&](const nlohmann::json& owner) -> long {
    return hv::test::rawRequest(
               "PATCH",
               proxied.base() + "/v1/projects/" + project +
                   "/databases/(default)/documents/projects/Halvio/invitations/" + hv::randomHex(16) +
                   "?currentDocument.exists=false",
               nlohmann::json{{"fields", {{"hostUid", {{"stringValue", owner["localId"]}}}}}}.dump(), ca,
               owner["idToken"].get<std::string>())
        .status;
  };
  EXPECT_THAT((std::vector<long>{create(first), create(second), create(first), create(second), create(other)}),
              ElementsAre(200, 200, 429, 429, 200));

  // Registrations on the login page (the password limits count callers the
  // same way): five for the /64.
  int made = 0;
  const auto registers = [&](const std::string& caller) {
    const nlohmann::json body{{"email", "kisi" + std::to_string(++made) + "@example.com"},
                              {"password", "Uzun-bir-parola-2026"},
                              {"name", "Kişi"}};
    return hv::test::rawRequest("POST", proxied.base() + "/login/register", body.dump(), ca, {}, from(caller)).status;
  };
  std::vector<long> registrations;
  for (int i = 1; i <= 6; ++i) registrations.push_back(registers("2001:db8:5:6::" + std::to_string(i)));
  registrations.push_back(registers("2001:db8:5:7::1"));
  EXPECT_THAT(registrations, ElementsAre(200, 200, 200, 200, 200, 429, 200));
}

// Loopback of a network namespace of this test's own, up, with these IPv6
// addresses on it; false where the process may not make one (not root).
// The back end started afterwards by this thread lives in it too.
bool ownNetworkWithAddresses(const std::vector<std::string>& addresses) {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool made = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  made = made && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // The kernel's own form of the request (linux/ipv6.h's in6_ifreq).
  struct {
    in6_addr address;
    std::uint32_t prefixLength;
    int interface;
  } added{};
  added.prefixLength = 64;
  added.interface = static_cast<int>(::if_nametoindex("lo"));
  for (const auto& address : addresses)
    made = made && ::inet_pton(AF_INET6, address.c_str(), &added.address) == 1 && ::ioctl(fd, SIOCSIFADDR, &added) == 0;
  ::close(fd);
  return made;
}

// A TCP connection from `source` to [::1]:port that sends nothing; -1 when
// it could not be made.
int tcp6From(const std::string& source, int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, source.c_str(), &address.sin6_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections made straight to the back end count by caller too: the
// addresses of one IPv6 /64 share one caller's 512 open connections, and a
// caller of another /64 is still served.
TEST_F(Deployment, AnIpv6NetworksConnectionsShareOneCallersLimit) {
  if (!ownNetworkWithAddresses({"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2::3", "2001:db8:1:3::1"}))
    GTEST_SKIP() << "needs a network namespace of its own (root)";
  // Long enough for every held connection to be made before the back end
  // would cut it for sending nothing.
  Server server(folder_.path() / "data", {"--listen", "[::1]", "--request-limit-ms", "120000"});
  constexpr int perCaller = 512;
  std::vector<int> held;
  for (int i = 0; i < perCaller; ++i) {
    held.push_back(tcp6From(i % 2 ? "2001:db8:1:2::2" : "2001:db8:1:2::1", server.port()));
    ASSERT_GE(held.back(), 0) << "connection " << i;
  }
  // Accepted in order: all the ones before it are counted when this one comes.
  const int extra = tcp6From("2001:db8:1:2::3", server.port());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(hv::test::closedByServer(extra));
  ::close(extra);
  for (int fd : held) {
    pollfd entry{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0);  // nothing read, not closed
  }
  const auto other = get(server.base() + "/ip?format=json", folder_.path() / "data" / "ca.pem", {}, std::nullopt,
                         "2001:db8:1:3::1");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(nlohmann::json::parse(other.body, nullptr, false).value("ip", ""), "2001:db8:1:3::1");
  for (int fd : held) ::close(fd);
}

TEST_F(Deployment, WrongOptionsAreRefusedWithTheirText) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* text;
  };
  const auto pem = (operatorData() / "server.pem").string();
  const auto otherKey = (folder_.path() / "other-key.pem").string();
  { Server other(folder_.path() / "other", {}); }
  fs::copy_file(folder_.path() / "other" / "server-key.pem", otherKey);
  for (const Case& c : std::vector<Case>{
           {{"--listen", "halvio.test"}, 2, "--listen için geçersiz adres: halvio.test"},
           {{"--listen", "127.0.0.1:70000"}, 2, "--listen için geçersiz adres: 127.0.0.1:70000"},
           {{"--listen", "[::1"}, 2, "--listen için geçersiz adres: [::1"},
           {{"--listen", "127.0.0.1:"}, 2, "--listen için geçersiz adres"},
           {{"--name", "a.test,IP:10.0.0.1"}, 2, "--name için geçersiz ad: a.test,IP:10.0.0.1"},
           {{"--name", "a..test"}, 2, "--name için geçersiz ad"},
           {{"--stun", "stun.test:0"}, 2, "--stun için geçersiz sunucu: stun.test:0"},
           {{"--trusted-proxy", "proxy.test"}, 2, "--trusted-proxy için geçersiz adres: proxy.test"},
           {{"--cert", pem}, 2, "--cert ve --key birlikte verilmeli"},
           {{"--listen", "0.0.0.0", "--listen", "[::]", "--write-config", (folder_.path() / "c.json").string()},
            2,
            "--write-config için --name gerekli"},
           {{"--cert", pem, "--key", otherKey}, 1, "anahtar bu sertifikanın değil"},
           {{"--cert", pem + ".missing", "--key", otherKey}, 1, "sertifika dosyası okunamadı"},
       }) {
    const auto failure = failedRun(folder_.path(), c.arguments);
    EXPECT_EQ(failure.code, c.code) << c.arguments.back();
    EXPECT_THAT(failure.text, HasSubstr(c.text)) << c.arguments.back();
  }
}

}  // namespace
