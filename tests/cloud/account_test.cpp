// The account store, the account requests and the web sign-in end to end: a
// restartable program drives the core's "account" host command against
// halvio-cloud, and the test completes the sign-in on the login page as the
// page's own script would.
#include <gmock/gmock.h>

#include <algorithm>
#include <barrier>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "base/utilities.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "cloud_test.h"
#include "platform/protect.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

using testing::HasSubstr;

namespace {

constexpr char loginRequired[] = "GOOGLE_LOGIN_REQUIRED";
constexpr char expiredText[] = "Giriş süresi doldu. Yeniden deneyin.";
constexpr char password[] = "parola-1234";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::filesystem::path accountFile(const std::filesystem::path& userFolder) {
  return userFolder / "Halvio" / "google-account.bin";
}

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The account record as stored, opened with this user's key.
nlohmann::json storedRecord(const std::filesystem::path& userFolder) {
  const auto blob = readBytes(accountFile(userFolder));
  auto opened = hv::platform::unprotectData({reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()},
                                            "Halvio Google account");
  if (opened.status != hv::platform::UnprotectStatus::ok) return nullptr;
  return nlohmann::json::parse(opened.plain.view());
}

// One run of the desktop side: a process with the core's host handle.
class AccountProgram {
 public:
  explicit AccountProgram(std::vector<std::string> arguments = {})
      : process_(std::make_unique<hv::test::ChildProcess>("halvio-test-account", std::move(arguments))) {
    process_->expect("READY");
  }
  // A run with these variables ("NAME=value") set over the test's own.
  static AccountProgram withEnvironment(std::vector<std::string> const& variables) {
    std::vector<std::string> arguments = variables;
    arguments.push_back(hv::test::binaryPath("halvio-test-account"));
    return AccountProgram(std::make_unique<hv::test::ChildProcess>("/usr/bin/env", std::move(arguments)));
  }
  ~AccountProgram() {
    process_->kill(SIGKILL);
    process_->wait();
  }

  nlohmann::json command(nlohmann::json request) {
    request["Kind"] = "account";
    process_->writeLine("command " + request.dump());
    for (;;) {
      const auto line = process_->readLine(std::chrono::seconds(60));
      if (!line) throw std::runtime_error("no reply from halvio-test-account");
      if (line->starts_with("OPEN ")) opened_.push_back(line->substr(5));
      if (line->starts_with("REPLY ")) return nlohmann::json::parse(line->substr(6));
    }
  }
  nlohmann::json action(const std::string& name) { return command({{"action", name}}); }
  // The page address the core opened, oldest first.
  std::string openedUrl() {
    if (opened_.empty()) throw std::runtime_error("no page was opened");
    std::string url = opened_.front();
    opened_.erase(opened_.begin());
    return url;
  }

 private:
  explicit AccountProgram(std::unique_ptr<hv::test::ChildProcess> process) : process_(std::move(process)) {
    process_->expect("READY");
  }

  std::unique_ptr<hv::test::ChildProcess> process_;
  std::vector<std::string> opened_;
};

class AccountTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    std::filesystem::remove(accountFile(userFolder()));
  }
  static std::filesystem::path userFolder() { return hv::test::isolateUserFolders(); }
  // Requests that reached the token service, also those a fault answered.
  static int tokenRequests() {
    int count = 0;
    for (const auto& request : cloud().recentRequests())
      count += request.value("target", "").starts_with("/v1/token");
    return count;
  }

  // A page call as the login page's script makes it.
  static hv::test::RawReply page(const std::string& path, const nlohmann::json& body) {
    return hv::test::rawRequest("POST", cloud().baseUrl() + path, body.dump(), cloud().caFile());
  }
  static nlohmann::json login(const nlohmann::json& data) {
    const auto reply = hv::test::rawRequest("POST", cloud().baseUrl() + "/functions/halvioLogin",
                                            nlohmann::json{{"data", data}}.dump(), cloud().caFile());
    return nlohmann::json::parse(reply.body);
  }
  // A new local account with a unique e-mail.
  static std::string newUser(const std::string& name = "Ayşe Yılmaz") {
    static int counter = 0;
    const std::string email = "kullanici" + std::to_string(++counter) + "-" + lower(hv::randomHex(3)) + "@example.com";
    const auto reply = page("/login/register", {{"email", email}, {"password", password}, {"name", name}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return email;
  }
  static hv::test::RawReply completeOnPage(const std::string& nonce, const std::string& email,
                                           const std::string& secret = password, bool confirmed = true) {
    return page("/login/complete", {{"nonce", nonce}, {"email", email}, {"password", secret}, {"confirmed", confirmed}});
  }
  // login-start, the page completed for the account, login-poll: the final poll reply.
  static nlohmann::json signIn(AccountProgram& program, const std::string& email) {
    const auto started = program.command({{"action", "login-start"}});
    const std::string nonce = started.value("nonce", "");
    EXPECT_EQ(started.value("url", ""), cloud().baseUrl() + "/login.html#" + nonce);
    EXPECT_EQ(completeOnPage(nonce, email).status, 200);
    return program.command({{"action", "login-poll"}, {"nonce", nonce}});
  }
};

TEST_F(AccountTest, ScriptedSignInStoresTheAccountAndARestartRefreshesOnce) {
  const std::string email = newUser();
  std::string uid;
  {
    AccountProgram program;
    const auto started = program.command({{"action", "login-start"}});
    const std::string nonce = started.value("nonce", "");
    ASSERT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{64}"))) << started.dump();
    EXPECT_EQ(started.value("url", ""), cloud().baseUrl() + "/login.html#" + nonce);

    // Before the page is completed the poll is pending and signs nobody in.
    EXPECT_EQ(program.command({{"action", "login-poll"}, {"nonce", nonce}}), (nlohmann::json{{"pending", true}}));
    EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", loginRequired}}));

    const auto state = page("/login/state", {{"nonce", nonce}});
    ASSERT_EQ(state.status, 200);
    EXPECT_NEAR(nlohmann::json::parse(state.body)["startedAt"].get<double>(), std::time(nullptr), 60);
    // A wrong password and a missing confirmation hand out nothing.
    EXPECT_EQ(completeOnPage(nonce, email, "yanlis-parola").status, 401);
    EXPECT_EQ(completeOnPage(nonce, email, password, false).status, 400);
    EXPECT_EQ(program.command({{"action", "login-poll"}, {"nonce", nonce}}), (nlohmann::json{{"pending", true}}));

    ASSERT_EQ(completeOnPage(nonce, email).status, 200);
    const auto done = program.command({{"action", "login-poll"}, {"nonce", nonce}});
    ASSERT_TRUE(done.contains("profile")) << done.dump();
    EXPECT_EQ(done["profile"]["email"], email);
    EXPECT_EQ(done["profile"]["name"], "Ayşe Yılmaz");
    EXPECT_EQ(done["profile"]["blocked"], false);
    EXPECT_EQ(done["profile"]["photoURL"], "");
    EXPECT_EQ(done["notifications"], nlohmann::json::array());
    EXPECT_EQ(done["support"], nlohmann::json::array());
    // Signed in with a fresh token: no refresh was needed.
    EXPECT_EQ(cloud().count("token"), 0);

    const auto record = storedRecord(userFolder());
    ASSERT_TRUE(record.is_object());
    EXPECT_TRUE(record.contains("token"));
    EXPECT_FALSE(record.contains("uid"));
    const std::string refresh = record.value("refresh", "");
    ASSERT_FALSE(refresh.empty());
    EXPECT_EQ(readBytes(accountFile(userFolder())).find(refresh), std::string::npos);
    // The nonce is single use.
    EXPECT_EQ(program.command({{"action", "login-poll"}, {"nonce", nonce}}), (nlohmann::json{{"Error", expiredText}}));
  }
  cloud().reset();
  {
    AccountProgram restarted;
    EXPECT_EQ(restarted.action("profile")["profile"]["email"], email);
    EXPECT_EQ(cloud().count("token"), 1);
    EXPECT_EQ(restarted.action("profile")["profile"]["email"], email);
    EXPECT_EQ(cloud().count("token"), 1);
    uid = storedRecord(userFolder()).value("uid", "");
    EXPECT_FALSE(uid.empty());

    EXPECT_EQ(restarted.action("logout"), (nlohmann::json{{"ok", true}}));
    EXPECT_FALSE(std::filesystem::exists(accountFile(userFolder())));
    cloud().reset();
    EXPECT_EQ(restarted.action("profile"), (nlohmann::json{{"Error", loginRequired}}));
    EXPECT_EQ(cloud().count("total"), 0);
    // Signing out twice is no error.
    EXPECT_EQ(restarted.action("logout"), (nlohmann::json{{"ok", true}}));
  }
}

TEST_F(AccountTest, AnotherUsersAccountFileGivesItsTextOnceThenSignedOut) {
  {
    AccountProgram program;
    ASSERT_TRUE(signIn(program, newUser()).contains("profile"));
  }
  const auto otherUser = hv::test::makeTempFolder("halvio-other-user");
  std::filesystem::create_directories(otherUser / "Halvio");
  std::filesystem::copy_file(accountFile(userFolder()), accountFile(otherUser));
  cloud().reset();
  AccountProgram program({"--user-folder", otherUser.string()});
  EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", "Hesap kaydı okunamadı."}}));
  EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", loginRequired}}));
  EXPECT_EQ(cloud().count("total"), 0);
  std::filesystem::remove_all(otherUser);
}

TEST_F(AccountTest, AReadThatMayWorkLaterIsTriedAgainInTheSameRun) {
  {
    AccountProgram program;
    ASSERT_TRUE(signIn(program, newUser()).contains("profile"));
  }
  const auto good = readBytes(accountFile(userFolder()));
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"key store unreachable",
       [&] {
         auto blob = good;
         blob[4] = 1;  // made with a Secret Service key, and none runs
         writeBytes(accountFile(userFolder()), blob);
       }},
      {"I/O error",
       [&] {
         std::filesystem::remove(accountFile(userFolder()));
         std::filesystem::create_directory(accountFile(userFolder()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    AccountProgram program;
    EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", "Hesap kaydı okunamadı."}}));
    std::filesystem::remove_all(accountFile(userFolder()));
    writeBytes(accountFile(userFolder()), good);
    EXPECT_TRUE(program.action("profile").contains("profile"));
  }
}

// A configuration that cannot be read does not hide who is signed in: a
// person who never signed in is asked to sign in, and only a stored sign-in
// meets the configuration's fault.
TEST_F(AccountTest, AnUnreadableConfigurationStillAsksWhoNeverSignedInToSignIn) {
  const auto folder = hv::test::makeTempFolder("halvio-bad-config");
  const auto config = folder / "cloud.json";
  writeBytes(config, "{\"hosts\": ");
  const std::string variable = "HALVIO_CLOUD_CONFIG=" + config.string();
  const nlohmann::json meeting = {{"action", "meeting"}, {"request", {{"action", "rooms"}}}};
  {
    auto program = AccountProgram::withEnvironment({variable});
    EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", loginRequired}}));
    EXPECT_EQ(program.command(meeting), (nlohmann::json{{"Error", loginRequired}}));
  }
  {
    AccountProgram program;
    ASSERT_TRUE(signIn(program, newUser()).contains("profile"));
  }
  cloud().reset();
  auto program = AccountProgram::withEnvironment({variable});
  const auto reply = program.action("profile");
  EXPECT_THAT(reply.value("Error", ""), HasSubstr("Bulut yapılandırması geçersiz")) << reply.dump();
  EXPECT_EQ(cloud().count("total"), 0);
  // The stored sign-in is kept for a run that can read its configuration.
  EXPECT_TRUE(std::filesystem::exists(accountFile(userFolder())));
  std::filesystem::remove_all(folder);
}

TEST_F(AccountTest, ARevokedRefreshTokenSignsOutAndIsNeverSentAgain) {
  {
    AccountProgram program;
    ASSERT_TRUE(signIn(program, newUser()).contains("profile"));
    program.action("profile");
  }
  AccountProgram first;  // a new run refreshes the stored token first
  const auto profile = first.action("profile");
  const std::string uid = storedRecord(userFolder()).value("uid", "");
  ASSERT_FALSE(uid.empty()) << profile.dump();
  cloud().control("POST", "/control/revokeRefreshTokens", {{"uid", uid}});
  cloud().reset();

  AccountProgram program;
  EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", loginRequired}}));
  EXPECT_EQ(cloud().count("token"), 1);
  EXPECT_FALSE(std::filesystem::exists(accountFile(userFolder())));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", loginRequired}}));
  EXPECT_EQ(cloud().count("token"), 1);
  EXPECT_EQ(cloud().count("total"), 1);
}

TEST_F(AccountTest, OnlyARefusalOfTheTokenItselfDropsIt) {
  {
    AccountProgram program;
    ASSERT_TRUE(signIn(program, newUser()).contains("profile"));
  }
  const auto good = readBytes(accountFile(userFolder()));
  struct Case {
    const char* name;
    int status;
    const char* message;
    bool dropped;
  };
  const Case cases[] = {
      {"outage", 503, "UNAVAILABLE", false},
      {"server error without message", 500, nullptr, false},
      {"wrong API key", 400, "API key not valid. Please pass a valid API key.", false},
      {"revoked", 400, "INVALID_REFRESH_TOKEN", true},
      {"account disabled", 400, "USER_DISABLED", true},
      {"account deleted", 400, "USER_NOT_FOUND", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(accountFile(userFolder()), good);
    cloud().reset();
    nlohmann::json fault = {{"prefix", "/v1/token"}, {"status", c.status}};
    if (c.message) fault["body"] = nlohmann::json{{"error", {{"code", c.status}, {"message", c.message}}}}.dump();
    cloud().addFault(fault);
    AccountProgram program;
    const auto failed = program.action("profile");
    if (c.dropped) {
      EXPECT_EQ(failed, (nlohmann::json{{"Error", loginRequired}}));
      EXPECT_FALSE(std::filesystem::exists(accountFile(userFolder())));
      EXPECT_EQ(program.action("profile"), (nlohmann::json{{"Error", loginRequired}}));
      EXPECT_EQ(tokenRequests(), 1);
    } else {
      EXPECT_THAT(failed.value("Error", ""), HasSubstr("HTTP " + std::to_string(c.status)));
      EXPECT_TRUE(std::filesystem::exists(accountFile(userFolder())));
      EXPECT_TRUE(program.action("profile").contains("profile"));
      EXPECT_EQ(tokenRequests(), 2);
    }
  }
}

TEST_F(AccountTest, ANonceReadFromTheBrowserYieldsNoTokenToAnotherProcess) {
  const std::string email = newUser();
  AccountProgram owner;
  const std::string nonce = owner.command({{"action", "login-start"}}).value("nonce", "");
  ASSERT_EQ(completeOnPage(nonce, email).status, 200);

  // Another process knows the nonce but cannot derive the owner's verifier.
  AccountProgram thief;
  EXPECT_EQ(thief.command({{"action", "login-poll"}, {"nonce", nonce}}), (nlohmann::json{{"Error", expiredText}}));
  EXPECT_EQ(thief.action("profile"), (nlohmann::json{{"Error", loginRequired}}));
  EXPECT_TRUE(owner.command({{"action", "login-poll"}, {"nonce", nonce}}).contains("profile"));
}

TEST_F(AccountTest, LoginFunctionHandsTheTokenOnceForAFreshNonceAndItsVerifier) {
  const std::string email = newUser();
  const auto challengeOf = [](const std::string& verifier) {
    return lower(hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
  };
  const auto lowerHex = [] { return lower(hv::randomHex(32)); };
  const auto refused = nlohmann::json{{"error", {{"message", expiredText}}}};

  // Used: the second poll gets nothing.
  const std::string verifier = lowerHex();
  const std::string nonce = lowerHex();
  login({{"action", "start"}, {"nonce", nonce}, {"challenge", challengeOf(verifier)}});
  ASSERT_EQ(completeOnPage(nonce, email).status, 200);
  EXPECT_EQ(login({{"action", "poll"}, {"nonce", nonce}, {"verifier", lowerHex()}}), refused);
  EXPECT_EQ(login({{"action", "poll"}, {"nonce", nonce}}), refused);
  const auto handed = login({{"action", "poll"}, {"nonce", nonce}, {"verifier", verifier}});
  ASSERT_TRUE(handed["result"].contains("token")) << handed.dump();
  EXPECT_EQ(login({{"action", "poll"}, {"nonce", nonce}, {"verifier", verifier}}), refused);
  // A nonce is registered once.
  EXPECT_TRUE(login({{"action", "start"}, {"nonce", nonce}, {"challenge", challengeOf(verifier)}}).contains("error"));

  // Unknown.
  EXPECT_EQ(login({{"action", "poll"}, {"nonce", lowerHex()}, {"verifier", verifier}}), refused);

  // Expired: ten minutes after the start, completed or not.
  const std::string late = lowerHex();
  const std::string lateCompleted = lowerHex();
  login({{"action", "start"}, {"nonce", late}, {"challenge", challengeOf(verifier)}});
  login({{"action", "start"}, {"nonce", lateCompleted}, {"challenge", challengeOf(verifier)}});
  ASSERT_EQ(completeOnPage(lateCompleted, email).status, 200);
  cloud().control("POST", "/control/clock", {{"advanceSeconds", 600}});
  struct ClockBack {
    ~ClockBack() { hv::test::CloudServer::shared().control("POST", "/control/clock", {{"advanceSeconds", -600}}); }
  } clockBack;
  EXPECT_EQ(login({{"action", "poll"}, {"nonce", lateCompleted}, {"verifier", verifier}}), refused);
  EXPECT_EQ(completeOnPage(late, email).status, 410);
  EXPECT_EQ(page("/login/state", {{"nonce", late}}).status, 410);
  EXPECT_EQ(login({{"action", "poll"}, {"nonce", late}, {"verifier", verifier}}), refused);
}

TEST_F(AccountTest, RelayedActionsKeepKindAndBringTheFunctionsText) {
  AccountProgram program;
  ASSERT_TRUE(signIn(program, newUser()).contains("profile"));
  const nlohmann::json sent = {{"action", "testEcho"}, {"subject", "Konu"}, {"nested", {{"n", 1}}}};
  auto expected = sent;
  expected["Kind"] = "account";
  EXPECT_EQ(program.command(sent), (nlohmann::json{{"data", expected}}));
  EXPECT_EQ(program.command({{"action", "testFail"}, {"message", "Talep açılamadı."}}),
            (nlohmann::json{{"Error", "Talep açılamadı."}}));
  EXPECT_EQ(program.command({{"action", "testFail"}}), (nlohmann::json{{"Error", "Hesap servisi başarısız."}}));
  // Only the exact action names are handled by the core.
  EXPECT_EQ(program.action("Logout"), (nlohmann::json{{"Error", "Bilinmeyen hesap işlemi."}}));
  EXPECT_TRUE(std::filesystem::exists(accountFile(userFolder())));
  EXPECT_EQ(program.command({{"action", "meeting"}, {"request", {{"op", "x"}}}}),
            (nlohmann::json{{"Error", "Bilinmeyen görüşme işlemi."}}));
  EXPECT_TRUE(program.command({{"action", "meeting"}}).contains("Error"));
  EXPECT_TRUE(program.command({{"action", "login-poll"}}).contains("Error"));
}

TEST_F(AccountTest, AccountFunctionRefusesAnonymousAndMissingTokens) {
  hv::FirebaseClient device;
  device.ensureSignedIn();
  const std::string url = "https://" + cloud().config()["hosts"]["functions"].get<std::string>() + "/halvioAccount";
  const nlohmann::json body = {{"data", {{"action", "profile"}}}};
  EXPECT_THAT([&] { hv::httpsJson("POST", url, body, device.idToken); },
              testing::ThrowsMessage<std::runtime_error>(HasSubstr(loginRequired)));
  EXPECT_THAT([&] { hv::httpsJson("POST", url, body, ""); },
              testing::ThrowsMessage<std::runtime_error>(HasSubstr(loginRequired)));
  EXPECT_THAT([&] { hv::httpsJson("POST", url, body, "forged.token"); },
              testing::ThrowsMessage<std::runtime_error>(HasSubstr("HTTP 401")));
}

// The default browser does not know the back end's own CA and would show a
// certificate warning: the page is left to the program, with the key of the
// one server its window may trust.
TEST_F(AccountTest, ABackEndWithItsOwnCaLeavesThePageToTheProgramWithTheServersKey) {
  AccountProgram program;
  const auto started = program.command({{"action", "login-start"}});
  const std::string nonce = started.value("nonce", "");
  EXPECT_EQ(started.value("url", ""), cloud().baseUrl() + "/login.html#" + nonce);
  EXPECT_EQ(started.value("opened", true), false);
  EXPECT_THAT([&] { program.openedUrl(); }, testing::Throws<std::runtime_error>());
  // The same figure as openssl's, from the certificate file the server uses.
  hv::test::ChildProcess digest(
      "/bin/sh", {"-c", "openssl x509 -in \"$1\" -pubkey -noout | openssl pkey -pubin -outform der | "
                   "openssl dgst -sha256 -binary | base64",
             "sh", (cloud().dataFolder() / "server.pem").string()});
  const auto expected = digest.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(expected);
  EXPECT_EQ(started.value("serverKey", ""), *expected);
  EXPECT_EQ(digest.wait(), 0);
}

TEST_F(AccountTest, AccountsMadeWithTheCommandSignIn) {
  const std::string email = "komut-" + lower(hv::randomHex(3)) + "@example.com";
  {
    hv::test::ChildProcess command("halvio-cloud",
                                   {"add-account", "--data", cloud().dataFolder().string(), email, "Komut Kullanıcı"});
    command.writeLine(password);
    EXPECT_THAT(command.expect("hesap açıldı: "), HasSubstr(email));
    EXPECT_EQ(command.wait(), 0);
  }
  {
    hv::test::ChildProcess again("halvio-cloud", {"add-account", "--data", cloud().dataFolder().string(), email});
    again.writeLine(password);
    EXPECT_NE(again.wait(), 0);
  }
  AccountProgram program;
  const auto done = signIn(program, email);
  EXPECT_EQ(done["profile"]["name"], "Komut Kullanıcı");

  hv::test::ChildProcess block("halvio-cloud", {"block-account", "--data", cloud().dataFolder().string(), email});
  EXPECT_EQ(block.wait(), 0);
  EXPECT_EQ(program.action("profile")["profile"]["blocked"], true);
}

TEST_F(AccountTest, LoginPageIsServedLockedDown) {
  const auto reply = hv::test::rawRequest("GET", cloud().baseUrl() + "/login.html", {}, cloud().caFile());
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("/login.js"));
  const auto script = hv::test::rawRequest("GET", cloud().baseUrl() + "/login.js", {}, cloud().caFile());
  EXPECT_THAT(script.body, HasSubstr("history.replaceState"));
  // Bad input on the page's calls.
  EXPECT_EQ(page("/login/state", {{"nonce", "../../etc"}}).status, 410);
  EXPECT_EQ(page("/login/register", {{"email", "adres-degil"}, {"password", password}}).status, 400);
  EXPECT_EQ(page("/login/register", {{"email", "kisa@example.com"}, {"password", "kisa"}}).status, 400);
  const std::string email = newUser();
  EXPECT_EQ(page("/login/register", {{"email", email}, {"password", password}}).status, 409);
}

// Password guessing on the login page: failures for one account make the next
// try wait, then lock the account for a while; the right password gets the
// same answer then, and an e-mail without an account answers exactly alike.
class LoginGuessing : public AccountTest {
 protected:
  // Moves the back end's clock; every move is undone when the test ends.
  void advance(long long seconds) {
    cloud().control("POST", "/control/clock", {{"advanceSeconds", seconds}});
    moved_ += seconds;
  }
  // Stops the back end's clock, so that guesses sent together are all judged
  // at one moment (the waits are counted in whole seconds).
  void freeze() {
    cloud().control("POST", "/control/clock", {{"frozen", true}});
    frozen_ = true;
  }
  void TearDown() override {
    if (frozen_) cloud().control("POST", "/control/clock", {{"frozen", false}});
    if (moved_ != 0) cloud().control("POST", "/control/clock", {{"advanceSeconds", -moved_}});
    AccountTest::TearDown();
  }
  static hv::test::RawReply pageAs(const std::string& caller, const std::string& path, const nlohmann::json& body) {
    return hv::test::rawRequest("POST", cloud().baseUrl() + path, body.dump(), cloud().caFile(), {},
                                {"X-Test-Caller: " + caller});
  }
  // A fresh sign-in started and completed on the page with this password.
  static hv::test::RawReply attempt(const std::string& email, const std::string& secret,
                                    const std::string& caller = {}) {
    const std::string nonce = lower(hv::randomHex(32));
    login({{"action", "start"}, {"nonce", nonce}, {"challenge", lower(hv::randomHex(32))}});
    const nlohmann::json body = {{"nonce", nonce}, {"email", email}, {"password", secret}, {"confirmed", true}};
    return caller.empty() ? page("/login/complete", body) : pageAs(caller, "/login/complete", body);
  }
  // The wait the back end asks for before the next try after this many failures.
  static long long waitAfter(int failures, int firstWaiting) {
    return std::min(60LL, 1LL << std::min(failures - firstWaiting, 6));
  }
  static std::string message(const hv::test::RawReply& reply) {
    return nlohmann::json::parse(reply.body)["error"]["message"].get<std::string>();
  }
  long long moved_ = 0;
  bool frozen_ = false;
};

TEST_F(LoginGuessing, FailuresForOneAccountSlowDownThenLockItWithoutTellingItExists) {
  const std::string email = newUser();
  const std::string nobody = "kimse-" + lower(hv::randomHex(4)) + "@example.com";
  for (const auto& address : {email, nobody}) {
    SCOPED_TRACE(address);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt(address, "yanlis-parola").status, 401) << i;
    // The next try has to wait: refused before the password is looked at.
    advance(-30);
    auto waiting = attempt(address, address == email ? password : "yanlis-parola");
    EXPECT_EQ(waiting.status, 429);
    EXPECT_THAT(message(waiting), HasSubstr("saniye sonra yeniden deneyin"));
    advance(30);
    for (int i = 3; i < 10; ++i) {
      advance(waitAfter(i, 3) + 1);
      EXPECT_EQ(attempt(address, "yanlis-parola").status, 401) << i;
    }
    advance(61);
    const auto locked = attempt(address, address == email ? password : "yanlis-parola");
    EXPECT_EQ(locked.status, 429);
    EXPECT_THAT(message(locked), HasSubstr("kilitlendi"));
  }
  // Both answers were the same; after the lock's time the right password works.
  advance(900);
  EXPECT_EQ(attempt(email, password).status, 200);
}

// Guesses released at once by a barrier: however many arrive together, no
// more passwords are checked than the limits allow (each check counts from
// the moment it is let through, not from when its hash is done). Those the
// server is too busy for are sent again, together, until each has its answer
// (each round answers at least the one that found a place).
TEST_F(LoginGuessing, GuessesSentTogetherAreCheckedNoMoreThanTheLimitsAllow) {
  freeze();
  constexpr int guesses = 30;
  struct Case {
    const char* name;
    bool oneAccount;
    bool oneCaller;
    int checked;
  };
  const std::string victim = newUser();
  for (const Case& c : {Case{"OneAccountFromOneCaller", true, true, 3},
                        Case{"OneAccountFromManyCallers", true, false, 3},
                        Case{"ManyAccountsFromOneCaller", false, true, 10}}) {
    SCOPED_TRACE(c.name);
    const std::string tag = lower(hv::randomHex(4));
    const std::string email = c.oneAccount ? "hedef-" + tag + "@example.com" : std::string();
    std::vector<nlohmann::json> bodies;
    for (int i = 0; i < guesses; ++i) {
      const std::string nonce = lower(hv::randomHex(32));
      login({{"action", "start"}, {"nonce", nonce}, {"challenge", lower(hv::randomHex(32))}});
      bodies.push_back({{"nonce", nonce},
                        {"email", c.oneAccount ? email : "yok" + std::to_string(i) + "-" + tag + "@example.com"},
                        {"password", "yanlis-parola"},
                        {"confirmed", true}});
    }
    std::vector<long> statuses(guesses, 503);
    for (int round = 0; round < 4 * guesses && std::count(statuses.begin(), statuses.end(), 503) != 0; ++round) {
      std::vector<int> busy;
      for (int i = 0; i < guesses; ++i)
        if (statuses[i] == 503) busy.push_back(i);
      std::barrier release(static_cast<std::ptrdiff_t>(busy.size()));
      std::vector<std::thread> senders;
      for (int i : busy)
        senders.emplace_back([&, i] {
          const std::string caller = "ayni-anda-" + tag + (c.oneCaller ? std::string() : "-" + std::to_string(i));
          release.arrive_and_wait();
          const auto reply = pageAs(caller, "/login/complete", bodies[i]);
          statuses[i] = reply.status;
          if (reply.status == 503) {
            EXPECT_EQ(message(reply), "Sunucu şu anda çok yoğun. Lütfen birkaç saniye sonra yeniden deneyin.");
          }
        });
      for (auto& sender : senders) sender.join();
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), c.checked);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), guesses - c.checked);
  }
  // The right password of an account nobody guessed is still let through.
  EXPECT_EQ(attempt(victim, password, "baska-" + hv::randomHex(4)).status, 200);
}

// Two addresses guessing at once, each as much as its limit lets it: the
// server turns away what it cannot check now, but each of them holds only a
// few of the places for checks, so a person at a third address who signs in
// then is let through at the first try.
TEST_F(LoginGuessing, AFloodFromTwoAddressesLeavesRoomForAnotherSignIn) {
  const std::string email = newUser();
  const std::string tag = lower(hv::randomHex(4));
  constexpr int guesses = 20;
  std::vector<nlohmann::json> bodies;
  for (int i = 0; i < guesses; ++i) {
    const std::string nonce = lower(hv::randomHex(32));
    login({{"action", "start"}, {"nonce", nonce}, {"challenge", lower(hv::randomHex(32))}});
    bodies.push_back({{"nonce", nonce},
                      {"email", "yok" + std::to_string(i) + "-" + tag + "@example.com"},
                      {"password", "yanlis-parola"},
                      {"confirmed", true}});
  }
  std::mutex lock;
  std::condition_variable answered;
  int busy = 0;
  int done = 0;
  std::barrier release(guesses);
  std::vector<long> statuses(guesses);
  std::vector<std::thread> senders;
  for (int i = 0; i < guesses; ++i)
    senders.emplace_back([&, i] {
      release.arrive_and_wait();
      statuses[i] = pageAs("sel-" + tag + "-" + std::to_string(i % 2), "/login/complete", bodies[i]).status;
      std::lock_guard guard(lock);
      busy += statuses[i] == 503;
      ++done;
      answered.notify_all();
    });
  // Once the server has turned a guess away, the person tries.
  {
    std::unique_lock wait(lock);
    answered.wait(wait, [&] { return busy > 0 || done == guesses; });
  }
  const auto person = attempt(email, password, "kisi-" + tag);
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(person.status, 200) << person.body;
  for (long status : statuses) EXPECT_TRUE(status == 401 || status == 503) << status;
}

TEST_F(LoginGuessing, OneCallerGuessingAcrossAccountsIsSlowedThenLocked) {
  const std::string caller = "tahminci-" + hv::randomHex(4);
  const std::string email = newUser();
  const auto stranger = [&](int i) { return "yok" + std::to_string(i) + "-" + lower(hv::randomHex(3)) + "@example.com"; };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt(stranger(i), "x-parola-1", caller).status, 401);
  advance(-30);
  EXPECT_EQ(attempt(email, password, caller).status, 429);
  advance(30);
  for (int i = 10; i < 25; ++i) {
    advance(waitAfter(i, 10) + 1);
    EXPECT_EQ(attempt(stranger(i), "x-parola-1", caller).status, 401) << i;
  }
  advance(61);
  const auto locked = attempt(email, password, caller);
  EXPECT_EQ(locked.status, 429);
  EXPECT_THAT(message(locked), HasSubstr("kilitlendi"));
  // Another caller is not held up by this one.
  EXPECT_EQ(attempt(email, password, "baska-" + hv::randomHex(4)).status, 200);
}

TEST_F(LoginGuessing, RegistrationsAndSignInStartsAreLimitedPerCaller) {
  const std::string caller = "kayitci-" + hv::randomHex(4);
  const auto registration = [&](const std::string& who) {
    return pageAs(who, "/login/register",
                  {{"email", "yeni-" + lower(hv::randomHex(5)) + "@example.com"}, {"password", password}});
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(registration(caller).status, 200) << i;
  const auto refused = registration(caller);
  EXPECT_EQ(refused.status, 429);
  EXPECT_THAT(message(refused), HasSubstr("çok fazla hesap"));
  EXPECT_EQ(registration("baska-" + hv::randomHex(4)).status, 200);

  const auto start = [&](const std::string& who) {
    const auto reply = hv::test::rawRequest(
        "POST", cloud().baseUrl() + "/functions/halvioLogin",
        nlohmann::json{{"data", {{"action", "start"}, {"nonce", lower(hv::randomHex(32))}, {"challenge", lower(hv::randomHex(32))}}}}
            .dump(),
        cloud().caFile(), {}, {"X-Test-Caller: " + who});
    return nlohmann::json::parse(reply.body);
  };
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(start(caller).contains("result")) << i;
  EXPECT_EQ(start(caller), (nlohmann::json{{"error", {{"message", "Çok fazla giriş isteği yapıldı. Lütfen biraz sonra yeniden deneyin."}}}}));
  EXPECT_TRUE(start("baska-" + hv::randomHex(4)).contains("result"));
}

}  // namespace
