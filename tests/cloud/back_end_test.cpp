// halvio-cloud's services beyond documents: the callable-function envelope,
// custom-token sign-in, the API key check, and the test control being absent
// in a production start; and what requests no client of ours sends get: long
// paths, bodies framed more than one way, chunked bodies with large
// trailers, document ids that are no text.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utilities.h"
#include "cloud/cloud_config.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "cloud_test.h"
#include "support/temp_folder.h"
#include "support/tls_test_client.h"

using testing::HasSubstr;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

std::string functionUrl(const std::string& name) { return "https://" + hv::cloudConfig().functionsHost + "/" + name; }

std::string identityUrl(const std::string& operation, const std::string& key = hv::webApiKey()) {
  return "https://" + hv::cloudConfig().identityHost + "/v1/accounts:" + operation + "?key=" + key;
}

// The database file of a back end, opened beside it.
class StoredState {
 public:
  explicit StoredState(const std::filesystem::path& dataFolder) {
    if (sqlite3_open((dataFolder / "state.sqlite").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("no database");
    sqlite3_busy_timeout(db_, 30000);
  }
  ~StoredState() { sqlite3_close(db_); }
  StoredState(const StoredState&) = delete;
  StoredState& operator=(const StoredState&) = delete;

  // Every document: its path and stored fields, by path.
  std::vector<std::pair<std::string, std::string>> documents() {
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db_, "SELECT path, fields FROM documents ORDER BY path", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
    sqlite3_finalize(select);
    return rows;
  }

  void run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

using BackEndTest = CloudTest;

TEST_F(BackEndTest, UnknownFunctionAnswers404) {
  EXPECT_TRUE(hv::httpsJson("POST", functionUrl("halvioNotDeployed"), nlohmann::json{{"data", {}}}, {}).is_null());
}

TEST_F(BackEndTest, FunctionResultComesInItsEnvelopeWithTheCaller) {
  const nlohmann::json data = {{"action", "profile"}, {"n", 3}};
  auto reply = hv::httpsJson("POST", functionUrl("testEcho"), nlohmann::json{{"data", data}}, {});
  EXPECT_EQ(reply, (nlohmann::json{{"result", {{"data", data}, {"uid", nullptr}}}}));

  hv::FirebaseClient client;
  client.ensureSignedIn();
  reply = hv::httpsJson("POST", functionUrl("testEcho"), nlohmann::json{{"data", data}}, client.idToken);
  EXPECT_EQ(reply["result"]["uid"], client.uid);
}

TEST_F(BackEndTest, FunctionFailureIsAnErrorMessage) {
  const auto reply =
      hv::httpsJson("POST", functionUrl("testFail"), nlohmann::json{{"data", {{"message", "Bilet geçersiz."}}}}, {});
  EXPECT_EQ(reply, (nlohmann::json{{"error", {{"message", "Bilet geçersiz."}}}}));
}

TEST_F(BackEndTest, FunctionCallNeedsTheDataMemberAndAValidBearer) {
  EXPECT_THAT([] { hv::httpsJson("POST", functionUrl("testEcho"), nlohmann::json{{"x", 1}}, {}); },
              ThrowsMessage<std::runtime_error>(StartsWith("Firebase / HTTPS: HTTP 400")));
  EXPECT_THAT([] { hv::httpsJson("POST", functionUrl("testEcho"), nlohmann::json{{"data", 1}}, "forged.token"); },
              ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 401 \u00B7 UNAUTHENTICATED")));
}

TEST_F(BackEndTest, CustomTokenSignsInOnceAndItsTokensWork) {
  const auto token = cloud().customToken("google-user-1");
  const auto reply = hv::httpsJson("POST", identityUrl("signInWithCustomToken"),
                                   nlohmann::json{{"returnSecureToken", true}, {"token", token}}, {});
  ASSERT_TRUE(reply.contains("idToken"));
  ASSERT_TRUE(reply.contains("refreshToken"));

  // The tokens belong to that account: refresh names it, documents accept it.
  hv::FirebaseClient client;
  client.refreshToken = reply["refreshToken"].get<std::string>();
  client.ensureSignedIn();
  EXPECT_EQ(client.uid, "google-user-1");
  client.createDocument("devices/555555555", {{"ownerUid", hv::stringValue("google-user-1")}});

  EXPECT_THAT(
      [&] {
        hv::httpsJson("POST", identityUrl("signInWithCustomToken"),
                      nlohmann::json{{"returnSecureToken", true}, {"token", token}}, {});
      },
      ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 400 \u00B7 INVALID_CUSTOM_TOKEN")));
  EXPECT_THAT(
      [&] {
        hv::httpsJson("POST", identityUrl("signInWithCustomToken"),
                      nlohmann::json{{"returnSecureToken", true}, {"token", ""}}, {});
      },
      ThrowsMessage<std::runtime_error>(StartsWith("Firebase / HTTPS: HTTP 400")));
  EXPECT_EQ(cloud().count("signUp"), 0);
}

TEST_F(BackEndTest, SignUpAnswersTheIdentityServiceForm) {
  const auto reply = hv::httpsJson("POST", identityUrl("signUp"), nlohmann::json{{"returnSecureToken", true}}, {});
  for (const char* member : {"idToken", "refreshToken", "localId"}) EXPECT_TRUE(reply[member].is_string()) << member;
  // Valid for an hour at least, well beyond the client's own 3000 s.
  EXPECT_GE(std::stoi(reply["expiresIn"].get<std::string>()), 3600);
}

// Anonymous accounts cost nothing to make: sign-ups are limited per caller
// (its address), and so are the documents that all the anonymous accounts of
// one caller store together; another caller is not held up by either.
TEST_F(BackEndTest, AnonymousSignUpsAndTheirDocumentsAreBoundedPerCaller) {
  const auto signUp = [](const std::string& caller) {
    return hv::test::rawRequest("POST", identityUrl("signUp"), R"({"returnSecureToken":true})", cloud().caFile(), {},
                                {"X-Test-Caller: " + caller});
  };
  const std::string office = "buro-" + hv::randomHex(4);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(signUp(office).status, 200) << i;
  const auto refused = signUp(office);
  EXPECT_EQ(refused.status, 429);
  EXPECT_THAT(refused.body, testing::HasSubstr("TOO_MANY_ATTEMPTS_TRY_LATER"));
  EXPECT_EQ(signUp("baska-" + hv::randomHex(4)).status, 200);

  const std::string project = cloud().config()["project"].get<std::string>();
  const auto create = [&](const nlohmann::json& account) {
    const std::string uid = account["localId"].get<std::string>();
    return hv::test::rawRequest(
        "PATCH",
        cloud().baseUrl() + "/v1/projects/" + project + "/databases/(default)/documents/projects/Halvio/invitations/" +
            hv::randomHex(16) + "?currentDocument.exists=false",
        nlohmann::json{{"fields", {{"hostUid", {{"stringValue", uid}}}}}}.dump(), cloud().caFile(),
        account["idToken"].get<std::string>());
  };
  // Twenty accounts of one caller, fifty documents each: the caller's share.
  const std::string filler = "doldurucu-" + hv::randomHex(4);
  for (int a = 0; a < 20; ++a) {
    const auto account = nlohmann::json::parse(signUp(filler).body);
    for (int d = 0; d < 50; ++d) ASSERT_EQ(create(account).status, 200) << a << " " << d;
  }
  const auto full = create(nlohmann::json::parse(signUp(filler).body));
  EXPECT_EQ(full.status, 429);
  EXPECT_THAT(full.body, testing::HasSubstr("anonymous accounts of this address"));
  EXPECT_EQ(create(nlohmann::json::parse(signUp("baska-" + hv::randomHex(4)).body)).status, 200);
}

// The per-address limits are the operator's to set, since every computer of
// an office or a school behind one NAT address shares them; each refusal
// names its address and its option in the back end's log, once for a burst.
TEST(BackEndAddressLimits, AreOptionsAndEachRefusalIsLogged) {
  hv::test::isolateUserFolders();
  const auto folder = hv::test::makeTempFolder("halvio-address-limits");
  hv::test::CloudServer server;
  server.extraArguments = {"--sign-ups-per-address", "3", "--documents-per-address", "5"};
  server.errorFile = folder / "log.txt";
  server.start();
  const std::string key = server.config()["webApiKey"].get<std::string>();
  const auto signUp = [&](const std::string& caller) {
    return hv::test::rawRequest("POST", server.baseUrl() + "/v1/accounts:signUp?key=" + key,
                                R"({"returnSecureToken":true})", server.caFile(), {}, {"X-Test-Caller: " + caller});
  };
  const std::string project = server.config()["project"].get<std::string>();
  const auto create = [&](const nlohmann::json& account) {
    return hv::test::rawRequest(
        "PATCH",
        server.baseUrl() + "/v1/projects/" + project + "/databases/(default)/documents/projects/Halvio/invitations/" +
            hv::randomHex(16) + "?currentDocument.exists=false",
        nlohmann::json{{"fields", {{"hostUid", {{"stringValue", account["localId"]}}}}}}.dump(), server.caFile(),
        account["idToken"].get<std::string>());
  };
  const auto log = [&] {
    std::ifstream in(folder / "log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };

  std::vector<nlohmann::json> accounts;
  for (int i = 0; i < 3; ++i) {
    const auto reply = signUp("192.0.2.10");
    ASSERT_EQ(reply.status, 200) << i;
    accounts.push_back(nlohmann::json::parse(reply.body));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(signUp("192.0.2.10").status, 429) << i;
  EXPECT_EQ(signUp("192.0.2.11").status, 200) << "another address has its own";
  for (int d = 0; d < 5; ++d) ASSERT_EQ(create(accounts[d % 3]).status, 200) << d;
  for (const auto& account : accounts) {
    const auto full = create(account);
    EXPECT_EQ(full.status, 429);
    EXPECT_THAT(full.body, testing::HasSubstr("already have 5 documents"));
  }
  EXPECT_THAT(log(), testing::ElementsAre(
                         "halvio-cloud: istek reddedildi, adres 192.0.2.10: bu adresten son bir saatte 3 anonim hesap "
                         "açıldı (sınır: --sign-ups-per-address)",
                         "halvio-cloud: istek reddedildi, adres 192.0.2.10: bu adresten açılan anonim hesapların "
                         "birlikte 5 belgesi var (sınır: --documents-per-address)"));
  server.stop();
  std::filesystem::remove_all(folder);
}

// One connection kept open for many requests, as a busy client keeps it: the
// status of each, 0 when it failed.
class KeptClient {
 public:
  explicit KeptClient(const std::filesystem::path& caFile) : curl_(curl_easy_init(), &curl_easy_cleanup) {
    curl_easy_setopt(curl_.get(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl_.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT_MS, 30'000L);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t size, void*) { return size; });
  }
  long post(const std::string& url, const std::string& body, const std::string& header) {
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDS, body.c_str());
    long status = 0;
    if (curl_easy_perform(curl_.get()) == CURLE_OK) curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return status;
  }

 private:
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
};

// The log remembers a bounded number of refused addresses for its line a
// minute; past them, a crowd of addresses shares one line a minute for each
// limit, which tells about how many of them were refused how often since.
TEST(BackEndAddressLimits, AddressesBeyondTheLogsTableShareOneLineAMinute) {
  hv::test::isolateUserFolders();
  const auto folder = hv::test::makeTempFolder("halvio-refusal-log");
  hv::test::CloudServer server;
  server.extraArguments = {"--sign-ups-per-address", "1"};
  server.errorFile = folder / "log.txt";
  server.start();
  // The minute of the log is the back end's: stopped, then moved on at will.
  server.control("POST", "/control/clock", {{"frozen", true}});
  const std::string url =
      server.baseUrl() + "/v1/accounts:signUp?key=" + server.config()["webApiKey"].get<std::string>();
  const std::string cause =
      ": bu adresten son bir saatte 1 anonim hesap açıldı (sınır: --sign-ups-per-address)";
  const std::string perAddress = "halvio-cloud: istek reddedildi, adres ";
  const std::string shared = "halvio-cloud: istek reddedildi, günlük tablosuna sığmayan adresler (sonuncusu ";
  const auto log = [&] {
    std::ifstream in(folder / "log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // Each address asks `times` times, from eight clients at once; the answers
  // by status.
  const auto ask = [&](const std::vector<std::string>& addresses, int times) {
    std::map<long, int> statuses;
    std::mutex lock;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
      clients.emplace_back([&, c] {
        KeptClient client(server.caFile());
        std::map<long, int> mine;
        for (std::size_t i = static_cast<std::size_t>(c); i < addresses.size(); i += 8)
          for (int t = 0; t < times; ++t)
            ++mine[client.post(url, R"({"returnSecureToken":true})", "X-Test-Caller: " + addresses[i])];
        std::lock_guard guard(lock);
        for (const auto& [status, count] : mine) statuses[status] += count;
      });
    for (auto& client : clients) client.join();
    return statuses;
  };

  constexpr int kRemembered = 4096;
  constexpr int kBeyond = 300;
  std::vector<std::string> addresses;
  for (int i = 0; i < kRemembered + kBeyond; ++i)
    addresses.push_back("10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  // Each address signs up once and is refused once.
  EXPECT_EQ(ask(addresses, 2), (std::map<long, int>{{200, kRemembered + kBeyond}, {429, kRemembered + kBeyond}}));
  std::vector<std::string> remembered, beyond;
  std::vector<std::string> sharedLines;
  for (const auto& line : log()) {
    if (line.starts_with(shared)) {
      sharedLines.push_back(line);
    } else {
      ASSERT_TRUE(line.starts_with(perAddress) && line.ends_with(cause)) << line;
      remembered.push_back(line.substr(perAddress.size(), line.size() - perAddress.size() - cause.size()));
    }
  }
  ASSERT_EQ(remembered.size(), static_cast<std::size_t>(kRemembered));
  ASSERT_EQ(sharedLines.size(), 1u);
  ASSERT_TRUE(sharedLines[0].ends_with(cause)) << sharedLines[0];
  std::sort(remembered.begin(), remembered.end());
  for (const auto& address : addresses)
    if (!std::binary_search(remembered.begin(), remembered.end(), address)) beyond.push_back(address);
  ASSERT_EQ(beyond.size(), static_cast<std::size_t>(kBeyond));

  // Within the minute: no line more, however many are refused again.
  EXPECT_EQ(ask(beyond, 3), (std::map<long, int>{{429, 3 * kBeyond}}));
  EXPECT_EQ(ask(remembered, 1), (std::map<long, int>{{429, kRemembered}}));
  EXPECT_EQ(log().size(), static_cast<std::size_t>(kRemembered + 1));

  // A minute on, each remembered address has its line again, with how many
  // more it was refused since; and the first refusal beyond them writes the
  // shared line, with about how many addresses were refused how often.
  server.control("POST", "/control/clock", {{"advanceSeconds", 61}});
  EXPECT_EQ(ask(remembered, 1), (std::map<long, int>{{429, kRemembered}}));
  EXPECT_EQ(ask({beyond.front()}, 1), (std::map<long, int>{{429, 1}}));
  const auto lines = log();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kRemembered + 2));
  for (std::size_t i = kRemembered + 1; i < lines.size() - 1; ++i)
    EXPECT_TRUE(lines[i].starts_with(perAddress) &&
                lines[i].ends_with(cause + " (önceki satırdan bu yana 1 kez daha)"))
        << lines[i];
  const std::string last = lines.back();
  ASSERT_TRUE(last.starts_with(shared + beyond.front() + ")" + cause + " (önceki satırdan bu yana yaklaşık "))
      << last;
  ASSERT_TRUE(last.ends_with(" kez daha)")) << last;
  // Since the shared line: each beyond address's first refusal but one, and
  // three more of each.
  const std::string counts = last.substr(last.rfind("yaklaşık ") + std::string("yaklaşık ").size());
  int addressesCounted = 0, refusalsCounted = 0;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%d adresten %d kez daha)", &addressesCounted, &refusalsCounted), 2) << last;
  EXPECT_EQ(refusalsCounted, kBeyond - 1 + 3 * kBeyond);
  EXPECT_NEAR(addressesCounted, kBeyond, kBeyond / 20);
  server.stop();
  std::filesystem::remove_all(folder);
}

// Paths and document ids from 1 KB up to the header limit: every one is
// answered, those past the target's limit with 414 before any service sees
// them, and the back end lives on after each.
TEST_F(BackEndTest, LongPathsAndDocumentIdsAreAnsweredAndTheBackEndLivesOn) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const std::string project = cloud().config()["project"].get<std::string>();
  const std::string devices =
      "/v1/projects/" + project + "/databases/(default)/documents/projects/Halvio/devices/";
  struct Case {
    std::size_t bytes;
    long path;      // GET of "/" and that many "a"
    long document;  // GET of a device document whose id is that long
  };
  // A document id over 1,500 bytes is no valid path segment (400).
  const Case cases[] = {{1'024, 404, 404},   {4'096, 404, 400},   {8'000, 404, 400},   {8'200, 414, 414},
                        {20'000, 414, 414},  {30'000, 414, 414},  {40'000, 414, 414},  {60'000, 414, 414},
                        {64'000, 414, 414}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string filler(c.bytes, 'a');
    EXPECT_EQ(hv::test::rawRequest("GET", cloud().baseUrl() + "/" + filler, {}, cloud().caFile()).status, c.path);
    EXPECT_EQ(hv::test::rawRequest("GET", cloud().baseUrl() + devices + filler, {}, cloud().caFile(), client.idToken)
                  .status,
              c.document);
    ASSERT_EQ(::kill(cloud().pid(), 0), 0) << "the back end ended";
    ASSERT_EQ(hv::test::rawRequest("GET", cloud().baseUrl() + "/ip?format=json", {}, cloud().caFile()).status, 200);
  }
}

// A chunked body's trailer is held to the header's limit, whether in one
// long field or in many, and its fields are not the header's (the trailer's
// bearer below is not taken for the caller's): each request is answered,
// those past the limit with 431, and the back end lives on after each. A
// field of 65,534 bytes or more in a trailer once ended the back end.
TEST_F(BackEndTest, TrailersAreHeldToTheHeaderLimitAndTheBackEndLivesOn) {
  ::signal(SIGPIPE, SIG_IGN);  // a refused client may write into a closed connection
  const std::string body = R"({"data":{"n":1}})";
  const auto chunked = [&](const std::string& trailer) {
    std::ostringstream size;
    size << std::hex << body.size();
    return "POST /functions/testEcho HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" +
           size.str() + "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n";
  };
  const auto field = [](std::size_t valueBytes) { return "X-Trailer: " + std::string(valueBytes, 'a') + "\r\n"; };
  const auto fields = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": b\r\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string trailer;
    long status;
  };
  const Case cases[] = {
      {"no trailer", "", 200},
      {"a bearer after the body", "Authorization: Bearer forged.token\r\n", 200},
      {"a field of 60,000 bytes", field(60'000), 200},
      {"a field of 65,533 bytes", field(65'533), 431},
      {"a field of 65,534 bytes", field(65'534), 431},
      {"a field of 65,535 bytes", field(65'535), 431},
      {"a field of 65,536 bytes", field(65'536), 431},
      {"a field of 100,000 bytes", field(100'000), 431},
      {"a field of 1 MiB", field(1 << 20), 431},
      {"4,000 fields", fields(4'000), 200},
      {"20,000 fields", fields(20'000), 431},
      {"200,000 fields", fields(200'000), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      hv::test::TlsClient client(cloud().port());
      ASSERT_TRUE(client.handshaken());
      const auto reply = client.exchange(chunked(c.trailer));
      EXPECT_EQ(reply.status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false),
                  (nlohmann::json{{"result", {{"data", {{"n", 1}}}, {"uid", nullptr}}}}));
      }
    }
    ASSERT_EQ(hv::test::rawRequest("GET", cloud().baseUrl() + "/ip?format=json", {}, cloud().caFile()).status, 200)
        << "the back end no longer answers";
  }
}

// What the handlers read is the header that came: a chunked body's trailer
// never adds, replaces or removes a header field, whatever names it repeats.
// Before, the trailer's fields were dropped by their place, while the parser
// files a field whose name it has seen next to the earlier one: a trailer
// that repeated a field before the header's last one dropped that last one
// (the bearer here, and the owner was refused its own document).
TEST_F(BackEndTest, ATrailerNeitherAddsNorReplacesNorRemovesAHeaderField) {
  ::signal(SIGPIPE, SIG_IGN);  // a refused client may write into a closed connection
  const auto signedUp = hv::test::rawRequest("POST", identityUrl("signUp"), R"({"returnSecureToken":true})",
                                             cloud().caFile(), {}, {"X-Test-Caller: trailer-" + hv::randomHex(4)});
  ASSERT_EQ(signedUp.status, 200);
  const auto account = nlohmann::json::parse(signedUp.body);
  const std::string uid = account["localId"].get<std::string>();
  const std::string project = cloud().config()["project"].get<std::string>();
  const std::string path = "/v1/projects/" + project +
                           "/databases/(default)/documents/projects/Halvio/invitations/" + hv::randomHex(16);
  ASSERT_EQ(hv::test::rawRequest("PATCH", cloud().baseUrl() + path + "?currentDocument.exists=false",
                                 nlohmann::json{{"fields", {{"hostUid", {{"stringValue", uid}}}}}}.dump(),
                                 cloud().caFile(), account["idToken"].get<std::string>())
                .status,
            200);
  const std::string bearer = "Authorization: Bearer " + account["idToken"].get<std::string>() + "\r\n";
  // The bearer last, after a field that a trailer repeats.
  const std::string header = "X-A: 1\r\nTransfer-Encoding: chunked\r\n" + bearer;
  struct Case {
    const char* name;
    std::string header;   // after the host
    std::string trailer;
    long status;
  };
  const Case cases[] = {
      {"no trailer", header, "", 200},
      {"a field before the bearer repeated", header, "X-A: 2\r\n", 200},
      {"the host, that field twice and a new one", header,
       "Host: elsewhere.test\r\nX-A: 2\r\nX-A: 3\r\nX-B: 4\r\n", 200},
      {"a forged bearer", header, "Authorization: Bearer forged.token\r\n", 200},
      {"the bearer, none in the header", "X-A: 1\r\nTransfer-Encoding: chunked\r\n", bearer, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hv::test::TlsClient client(cloud().port());
    ASSERT_TRUE(client.handshaken());
    const auto reply = client.exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.header + "\r\n0\r\n" +
                                       c.trailer + "\r\n");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      const auto document = nlohmann::json::parse(reply.body, nullptr, false);
      const nlohmann::json::json_pointer owner("/fields/hostUid/stringValue");
      EXPECT_EQ(document.is_object() ? document.value(owner, "") : "", uid) << reply.body;
    }
  }
}

// A body is read one way only: by its length, or by chunks alone on
// HTTP/1.1. A request whose header frames it any other way, or both ways, or
// whose header or trailer has a folded line (one that begins with a space or
// a tab, which a proxy in front may read as a field of its own), is refused
// and its connection closed, so that what follows it on the connection is
// never answered as a request: a proxy in front that read the same bytes
// another way would have passed that as the first one's body. Requests
// framed one way are answered, and the one behind them too. Before, a coding
// other than chunked was taken for no body and the bytes after the header
// answered as a request of their own, and a folded line was joined to the
// field before it.
TEST_F(BackEndTest, ABodyIsFramedOneWayOnlyAndWhatFollowsAnUnclearOneIsNeverAnswered) {
  ::signal(SIGPIPE, SIG_IGN);  // a refused client may write into a closed connection
  const std::string body = R"({"data":{"n":1}})";
  const std::string length = std::to_string(body.size());
  // Chunks of a body, with a trailer.
  const auto chunksOf = [](const std::string& content, const std::string& trailer = "") {
    std::ostringstream size;
    size << std::hex << content.size();
    return size.str() + "\r\n" + content + "\r\n0\r\n" + trailer + "\r\n";
  };
  const std::string chunks = chunksOf(body);
  // The same JSON with lines in it that begin with a space and a tab: a body
  // is no header.
  const std::string spaced = "\n {\"data\":\r\n\t{\"n\":1}}";
  const auto post = [](const std::string& fields, const std::string& version = "1.1") {
    return "POST /functions/testEcho HTTP/" + version + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           fields + "\r\n";
  };
  const std::string next = "GET /ip?format=json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;  // the next one follows it on the connection
    long status;          // of the answer to it; past 299 the next one is never answered
    bool byteByByte = false;  // sent in writes of one byte each, which reach the server apart
  };
  const Case cases[] = {
      // What follows the header is the next request, unless the header
      // framed it as this one's body.
      {"gzip", post("Transfer-Encoding: gzip\r\n"), 400},
      {"xchunked", post("Transfer-Encoding: xchunked\r\n"), 400},
      {"identity", post("Transfer-Encoding: identity\r\n"), 400},
      {"chunked, identity", post("Transfer-Encoding: chunked, identity\r\n"), 400},
      {"chunked;x=1", post("Transfer-Encoding: chunked;x=1\r\n"), 400},
      {"an empty coding", post("Transfer-Encoding: \r\n"), 400},
      {"only commas", post("Transfer-Encoding: , ,\r\n"), 400},
      {"chunked, chunked", post("Transfer-Encoding: chunked, chunked\r\n") + chunks, 400},
      {"chunked on two lines", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + chunks, 400},
      {"chunked, then identity on a line of its own",
       post("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n") + chunks, 400},
      {"a space before the colon", post("Transfer-Encoding : chunked\r\n") + chunks, 400},
      {"gzip with a length", post("Transfer-Encoding: gzip\r\nContent-Length: " + length + "\r\n") + body, 400},
      {"a length, then gzip", post("Content-Length: " + length + "\r\nTransfer-Encoding: gzip\r\n") + body, 400},
      {"a length, then chunked", post("Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n") + chunks,
       400},
      {"chunked, then a length", post("Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n") + chunks,
       400},
      {"chunked on HTTP/1.0", post("Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n", "1.0") + chunks, 400},
      {"gzip on HTTP/1.0", post("Connection: keep-alive\r\nTransfer-Encoding: gzip\r\n", "1.0"), 400},
      // Framed, but in a coding beneath the chunks that is not undone here.
      {"gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n") + chunks, 501},
      {"gzip and chunked on two lines", post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + chunks,
       501},
      // Lengths that are no one number.
      {"two lengths", post("Content-Length: " + length + "\r\nContent-Length: 0\r\n") + body, 400},
      {"two lengths in one line", post("Content-Length: " + length + ", 0\r\n") + body, 400},
      {"a signed length", post("Content-Length: +" + length + "\r\n") + body, 400},
      {"a hexadecimal length", post("Content-Length: 0x10\r\n") + body, 400},
      {"a length with a space inside", post("Content-Length: 1 6\r\n") + body, 400},
      {"an empty length", post("Content-Length: \r\n") + body, 400},
      {"a length past 64 bits", post("Content-Length: 18446744073709551616\r\n") + body, 400},
      // Folded lines, in the header and in the trailer, and lines that end
      // in a bare LF.
      {"a Transfer-Encoding folded into the field before",
       post("X-Pad: a\r\n Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n") + body, 400},
      {"the same, a byte at a time",
       post("X-Pad: a\r\n Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n") + body, 400, true},
      {"a line folded with a tab", post("X-Pad: a\r\n\tb\r\nContent-Length: " + length + "\r\n") + body, 400},
      {"gzip and chunked folded into one line", post("Transfer-Encoding: gzip,\r\n chunked\r\n") + chunks, 400},
      {"a folded line as the header's last",
       post("Content-Length: " + length + "\r\nX-Pad: a\r\n \r\n") + body, 400},
      {"a line that begins with a space right after the request line",
       "POST /functions/testEcho HTTP/1.1\r\n X-Pad: a\r\nHost: 127.0.0.1\r\nContent-Length: " + length +
           "\r\n\r\n" + body,
       400},
      {"a folded line after a bare LF",
       post("X-Pad: a\n Transfer-Encoding: chunked\r\nContent-Length: " + length + "\r\n") + body, 400},
      {"a line that ends in a bare LF", post("X-Pad: a\nContent-Length: " + length + "\r\n") + body, 400},
      {"a folded line in the trailer",
       post("Transfer-Encoding: chunked\r\n") + chunksOf(body, "X-Trailer: a\r\n Content-Length: 5\r\n"), 400},
      {"the same, a byte at a time",
       post("Transfer-Encoding: chunked\r\n") + chunksOf(body, "X-Trailer: a\r\n Content-Length: 5\r\n"), 400,
       true},
      {"a trailer line folded with a tab",
       post("Transfer-Encoding: chunked\r\n") + chunksOf(body, "X-Trailer: a\r\n\tb\r\nX-Other: c\r\n"), 400},
      {"a trailer whose first line begins with a space",
       post("Transfer-Encoding: chunked\r\n") + chunksOf(body, " X-Trailer: a\r\n"), 400},
      {"a folded line in the trailer after a bare LF",
       post("Transfer-Encoding: chunked\r\n") + chunksOf(body, "X-Trailer: a\n b\r\n"), 400},
      // Framed one way: answered, and the next one too.
      {"chunked", post("Transfer-Encoding: chunked\r\n") + chunks, 200},
      {"Chunked in capitals", post("Transfer-Encoding: CHUNKED\r\n") + chunks, 200},
      {"chunked among spaces and empty elements", post("Transfer-Encoding: ,\t chunked ,\r\n") + chunks, 200},
      {"a length", post("Content-Length: " + length + "\r\n") + body, 200},
      {"the same length twice", post("Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n") + body,
       200},
      {"the same length twice in one line", post("Content-Length: " + length + ", " + length + "\r\n") + body, 200},
      // Spaces and tabs where they belong: inside a value, and in a body.
      {"spaces and tabs inside values",
       post("X-Pad: a \t b\r\nContent-Length: " + length + "\r\n") + body, 200},
      {"a body whose lines begin with a space and a tab",
       post("Content-Length: " + std::to_string(spaced.size()) + "\r\n") + spaced, 200},
      {"chunks whose lines begin with a space and a tab, and a trailer",
       post("Transfer-Encoding: chunked\r\n") + chunksOf(spaced, "X-Trailer: a \t b\r\n"), 200},
      {"the same, a byte at a time",
       post("Transfer-Encoding: chunked\r\n") + chunksOf(spaced, "X-Trailer: a \t b\r\n"), 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hv::test::TlsClient client(cloud().port());
    ASSERT_TRUE(client.handshaken());
    const auto reply = client.exchange(c.request + next, c.byteByByte ? 1 : 0);
    EXPECT_EQ(reply.status, c.status);
    if (c.status >= 300) {
      // The connection ends after the answer, with nothing more.
      EXPECT_EQ(client.rest(), "") << "what followed the request was answered";
      continue;
    }
    EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false),
              (nlohmann::json{{"result", {{"data", {{"n", 1}}}, {"uid", nullptr}}}}));
    const auto after = client.exchange("");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(nlohmann::json::parse(after.body, nullptr, false).value("ip", ""), "127.0.0.1");
  }
}

// An id is text: one made of bytes that are no UTF-8 (a byte no character
// starts with, an overlong "..", a lead byte without its follower, a
// surrogate, a code point past U+10FFFF, a bad byte after good ones) is
// refused with 400 before anything is written, in whatever place of the path
// it stands, and the database stays as it was. Ids in Turkish letters are
// text like any other.
TEST_F(BackEndTest, DocumentIdsThatAreNoTextAreRefusedBeforeAnythingIsWritten) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  const std::string project = cloud().config()["project"].get<std::string>();
  const std::string base =
      cloud().baseUrl() + "/v1/projects/" + project + "/databases/(default)/documents/projects/Halvio/";
  const std::string owned = nlohmann::json{{"fields", {{"ownerUid", {{"stringValue", client.uid}}}}}}.dump();
  const auto send = [&](const char* method, const std::string& path) {
    const bool patch = std::string(method) == "PATCH";
    return hv::test::rawRequest(method, base + path, patch ? owned : std::string(), cloud().caFile(), client.idToken);
  };
  StoredState stored(cloud().dataFolder());
  const auto before = stored.documents();

  for (const std::string id : {"%FF", "%C0%AE%C0%AE", "%C3%28", "%ED%A0%80", "%F4%90%80%80", "cihaz%FF"}) {
    for (const std::string& path : {"devices/" + id, "devices/" + id + "?currentDocument.exists=false",
                                    "invitations/" + id + "/signal/connection", id + "/x"}) {
      for (const char* method : {"PATCH", "GET", "DELETE"}) {
        SCOPED_TRACE(std::string(method) + " " + path);
        const auto reply = send(method, path);
        EXPECT_EQ(reply.status, 400);
        EXPECT_THAT(reply.body, HasSubstr("Invalid document path."));
      }
    }
  }
  // A query's name that is no text is named in no answer.
  const auto query = send("PATCH", "devices/123456780?%FF=1");
  EXPECT_EQ(query.status, 400);
  EXPECT_THAT(query.body, HasSubstr("Invalid query parameter."));
  EXPECT_EQ(stored.documents(), before);

  const std::string turkish = "devices/%C3%A7ay-%C4%9F%C3%BC%C5%9F-%C4%B0";  // "çay-ğüş-İ"
  ASSERT_EQ(send("PATCH", turkish).status, 200);
  const auto read = send("GET", turkish);
  ASSERT_EQ(read.status, 200);
  EXPECT_THAT(nlohmann::json::parse(read.body)["name"].get<std::string>(), testing::EndsWith("/devices/çay-ğüş-İ"));
  EXPECT_EQ(stored.documents().size(), before.size() + 1);
}

TEST_F(BackEndTest, WrongApiKeyIsRefused) {
  EXPECT_THAT([] { hv::httpsJson("POST", identityUrl("signUp", "wrong"), nlohmann::json{{"a", 1}}, {}); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("Firebase / HTTPS: HTTP 400 \u00B7 API key not valid. Please pass a valid API key.")));
  EXPECT_THAT(
      [] {
        hv::httpsJson("POST", "https://" + hv::cloudConfig().tokenHost + "/v1/token",
                      nlohmann::json{{"grant_type", "refresh_token"}, {"refresh_token", "x"}}, {});
      },
      ThrowsMessage<std::runtime_error>(StartsWith("Firebase / HTTPS: HTTP 400 \u00B7 API key not valid")));
}

TEST_F(BackEndTest, RefreshNeedsTheRefreshGrant) {
  hv::FirebaseClient client;
  client.ensureSignedIn();
  EXPECT_THAT(
      [&] {
        hv::httpsJson("POST", "https://" + hv::cloudConfig().tokenHost + "/v1/token?key=" + hv::webApiKey(),
                      nlohmann::json{{"grant_type", "password"}, {"refresh_token", client.refreshToken}}, {});
      },
      ThrowsMessage<std::runtime_error>(StrEq("Firebase / HTTPS: HTTP 400 \u00B7 INVALID_GRANT_TYPE")));
}

// Documents an earlier back end stored under ids that are no text before it
// failed their request: no call reaches them, yet they count against their
// creator's documents. The back end drops them when it starts, and nothing else.
TEST(BackEndStoredDocuments, OnesUnderIdsThatAreNoTextAreDroppedAtStart) {
  hv::test::isolateUserFolders();
  hv::test::CloudServer server;
  server.start();
  server.stop();
  {
    StoredState stored(server.dataFolder());
    // As an earlier back end left its database: two such documents beside
    // good ones, and no record of the check.
    stored.run(
        "INSERT INTO documents(path, fields, create_time, update_time, creator) VALUES"
        " ('projects/Halvio/devices/' || CAST(X'FF' AS TEXT), '{}', 't', 't', 'u'),"
        " ('projects/Halvio/invitations/' || CAST(X'C0AEC0AE' AS TEXT), '{}', 't', 't', 'u'),"
        " ('projects/Halvio/devices/123456789', '{}', 't', 't', 'u'),"
        " ('projects/Halvio/devices/çay', '{}', 't', 't', 'u')");
    stored.run("DELETE FROM meta WHERE key = 'documentPathsAreText'");
  }
  server.start();
  StoredState stored(server.dataFolder());
  const auto documents = stored.documents();
  std::vector<std::string> paths;
  for (const auto& [path, fields] : documents) paths.push_back(path);
  EXPECT_THAT(paths, testing::ElementsAre("projects/Halvio/devices/123456789", "projects/Halvio/devices/çay"));
  server.stop();
}

TEST(BackEndProduction, HasNoTestControlNorTestFunctions) {
  hv::test::CloudServer production(/*testMode=*/false);
  production.start();
  const auto control = hv::test::rawRequest("GET", production.baseUrl() + "/control/counters", {}, production.caFile());
  EXPECT_EQ(control.status, 404);
  const auto echo =
      hv::test::rawRequest("POST", production.baseUrl() + "/functions/testEcho", R"({"data":1})", production.caFile());
  EXPECT_EQ(echo.status, 404);
  const auto config = production.config();
  EXPECT_EQ(config["hosts"]["identity"], "127.0.0.1:" + std::to_string(production.port()));
  EXPECT_EQ(config["webApiKey"].get<std::string>().size(), 39u);
  production.stop();
}

}  // namespace
