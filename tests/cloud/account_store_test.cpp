// The account store in this process: its file limits, the function envelope
// as the client reads it, the sign-in reply and the sign-in verifier.
#include <gmock/gmock.h>

#include <fstream>
#include <atomic>
#include <regex>
#include <thread>

#include "base/utilities.h"
#include "cloud/account_requests.h"
#include "cloud/account_store.h"
#include "cloud/https_json.h"
#include "cloud/login_verifier.h"
#include "cloud_test.h"
#include "platform/open_url.h"
#include "platform/protect.h"

using testing::HasSubstr;
using testing::ThrowsMessage;

namespace {

// The fixture clears the in-process account state under accountMutex and deletes the file, so each
// test starts signed out with nothing cached.
class AccountStoreTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    std::lock_guard lock(hv::accountMutex);
    hv::accountRecord = nlohmann::json::object();
    hv::accountLoaded = false;
    hv::accountExpiry = 0;
    std::filesystem::remove(hv::accountPath());
  }
  // The file is truncated so a shorter write fully replaces a longer one from an earlier call, and
  // written in binary so the bytes land unchanged.
  static void writeFile(const std::string& bytes) {
    std::filesystem::create_directories(hv::accountPath().parent_path());
    std::ofstream(hv::accountPath(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Returns what() of the profile call's error, or an empty string if the call succeeds.
  static std::string profileError() {
    try {
      hv::callAccount({{"action", "profile"}});
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
};

TEST_F(AccountStoreTest, WithoutAFileAuthenticatedCallsSendNothing) {
  EXPECT_EQ(profileError(), "GOOGLE_LOGIN_REQUIRED");
  EXPECT_EQ(profileError(), "GOOGLE_LOGIN_REQUIRED");
  // A count of 0 means the fake cloud received no request at all.
  EXPECT_EQ(cloud().count("total"), 0);
  // Unauthenticated calls still go out.
  EXPECT_THAT([] { hv::callFunction("halvioLogin", {{"action", "poll"}}, false); },
              ThrowsMessage<std::runtime_error>("Giriş süresi doldu. Yeniden deneyin."));
}

TEST_F(AccountStoreTest, FileSizeLimitIsInclusive) {
  // 65,536 bytes are read (and then are no blob of ours), one more are refused unread.
  writeFile(std::string(65'536, 'x'));
  EXPECT_EQ(profileError(), "Hesap kaydı okunamadı.");
  // SetUp runs again to drop the state loaded from the first file before the second is written.
  SetUp();
  writeFile(std::string(65'537, 'x'));
  EXPECT_EQ(profileError(), "Hesap kaydı geçersiz.");
  // The refused file is reported once; the next call finds no account.
  EXPECT_EQ(profileError(), "GOOGLE_LOGIN_REQUIRED");
}

TEST_F(AccountStoreTest, ProtectedTextThatIsNoObjectIsRefusedOnce) {
  for (const char* plain : {"not json", "[1,2]"}) {
    SetUp();
    const auto blob = hv::platform::protectData(std::string_view(plain), "Halvio Google account");
    writeFile(std::string(blob.begin(), blob.end()));
    // The first call reports the unreadable record. The second gets GOOGLE_LOGIN_REQUIRED, so the
    // record was dropped rather than refused on every call.
    EXPECT_NE(profileError(), "GOOGLE_LOGIN_REQUIRED") << plain;
    EXPECT_EQ(profileError(), "GOOGLE_LOGIN_REQUIRED") << plain;
  }
}

TEST_F(AccountStoreTest, SaveLeavesOnlyTheProtectedFile) {
  // The test holds accountMutex across saveAccount, as callers that change accountRecord do.
  std::lock_guard lock(hv::accountMutex);
  hv::accountRecord = {{"refresh", "r-secret"}, {"token", "t"}};
  hv::saveAccount();
  EXPECT_TRUE(std::filesystem::exists(hv::accountPath()));
  // No .tmp file is left beside the saved file.
  EXPECT_FALSE(std::filesystem::exists(hv::accountPath().string() + ".tmp"));
  std::ifstream in(hv::accountPath(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The refresh token never appears in plain text in the saved bytes.
  EXPECT_EQ(bytes.find("r-secret"), std::string::npos);
}

TEST_F(AccountStoreTest, EnvelopeRepliesAsTheClientReadsThem) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    std::optional<nlohmann::json> result;
    const char* error;
  };
  // Each case adds one fault for the function's path. A JSON null result is returned as a value,
  // not turned into an error.
  const Case cases[] = {
      {"not deployed", {{"status", 404}}, std::nullopt, "Hesap servisi henüz yayımlanmamış."},
      {"error without message", {{"body", R"({"error":{}})"}}, std::nullopt, "Hesap servisi başarısız."},
      {"error with message", {{"body", R"({"error":{"message":"Olmadı."}})"}}, std::nullopt, "Olmadı."},
      {"null result", {{"body", R"({"result":null})"}}, nlohmann::json(nullptr), nullptr},
      {"HTTP error", {{"status", 500}, {"body", R"({"error":{"message":"INTERNAL"}})"}}, std::nullopt,
       "Firebase / HTTPS: HTTP 500 · INTERNAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fault = c.fault;
    fault["prefix"] = "/functions/halvioLogin";
    cloud().addFault(fault);
    if (c.result) {
      EXPECT_EQ(hv::callFunction("halvioLogin", nlohmann::json::object(), false), *c.result);
    } else {
      EXPECT_THAT([] { hv::callFunction("halvioLogin", nlohmann::json::object(), false); },
                  ThrowsMessage<std::runtime_error>(c.error));
    }
  }
}

TEST_F(AccountStoreTest, HttpErrorsCarryStatusAndTheWholeServiceMessage) {
  // The message is 200 characters. serviceMessage keeps all of it, while what() keeps only the
  // first 160.
  const std::string message(200, 'm');
  cloud().addFault({{"prefix", "/functions/halvioLogin"},
                    {"status", 400},
                    {"body", nlohmann::json{{"error", {{"message", message}}}}.dump()}});
  try {
    hv::httpsJson("POST", "https://" + cloud().config()["hosts"]["functions"].get<std::string>() + "/halvioLogin",
                  nlohmann::json{{"data", 1}}, {});
    FAIL() << "no error";
  } catch (const hv::HttpsError& error) {
    EXPECT_EQ(error.status(), 400);
    EXPECT_EQ(error.serviceMessage(), message);
    EXPECT_EQ(std::string(error.what()), "Firebase / HTTPS: HTTP 400 · " + message.substr(0, 160));
  }
}

TEST_F(AccountStoreTest, PollResultsWithoutATokenPassUnchangedAndAnEmptyTokenStillSignsIn) {
  const std::string nonce = hv::newLoginNonce();
  // Poll results without a token come back unchanged, whether they are objects or plain text.
  cloud().addFault({{"prefix", "/functions/halvioLogin"}, {"body", R"({"result":{"pending":false,"x":[1]}})"}});
  EXPECT_EQ(hv::accountCommand({{"Kind", "account"}, {"action", "login-poll"}, {"nonce", nonce}}),
            (nlohmann::json{{"pending", false}, {"x", {1}}}));
  cloud().addFault({{"prefix", "/functions/halvioLogin"}, {"body", R"({"result":"text"})"}});
  EXPECT_EQ(hv::accountCommand({{"Kind", "account"}, {"action", "login-poll"}, {"nonce", nonce}}), "text");
  // An empty token still goes to signInWithCustomToken. That request fails with 400, and no
  // account file is written.
  cloud().addFault({{"prefix", "/functions/halvioLogin"}, {"body", R"({"result":{"token":""}})"}});
  EXPECT_THAT([&] { hv::accountCommand({{"Kind", "account"}, {"action", "login-poll"}, {"nonce", nonce}}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("Firebase / HTTPS: HTTP 400")));
  EXPECT_EQ(cloud().count("signInWithCustomToken"), 1);
  EXPECT_FALSE(std::filesystem::exists(hv::accountPath()));
}

TEST_F(AccountStoreTest, CallsThatFindTheTokenDueShareOneRefresh) {
  // Signed in within this process, through the page as a user would.
  hv::platform::setUrlOpener([](const std::string&) { return true; });
  const auto page = [](const std::string& path, const nlohmann::json& body) {
    return hv::test::rawRequest("POST", cloud().baseUrl() + path, body.dump(), cloud().caFile());
  };
  const std::string email = "paylasim-" + hv::toHex(hv::Bytes{1, 2, 3}) + "@example.com";
  page("/login/register", {{"email", email}, {"password", "parola-1234"}});
  const std::string nonce = hv::accountCommand({{"action", "login-start"}})["nonce"].get<std::string>();
  page("/login/complete", {{"nonce", nonce}, {"email", email}, {"password", "parola-1234"}, {"confirmed", true}});
  ASSERT_TRUE(hv::accountCommand({{"action", "login-poll"}, {"nonce", nonce}}).contains("profile"));
  hv::platform::setUrlOpener({});

  {
    std::lock_guard lock(hv::accountMutex);
    // accountExpiry 0 makes the token due for every caller below.
    hv::accountExpiry = 0;
  }
  // reset clears the counters, so the sign-in's own requests above are not counted.
  cloud().reset();
  std::vector<std::thread> callers;
  std::atomic<int> profiles{0};
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&] { profiles += hv::callAccount({{"action", "profile"}}).contains("profile"); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(profiles.load(), 6);
  // All six calls succeed after a single token request, so they shared one refresh.
  EXPECT_EQ(cloud().count("token"), 1);
}

TEST(AccountFromSignIn, NeedsBothTokensAsNonEmptyTexts) {
  EXPECT_EQ(hv::accountFromSignIn({{"idToken", "i"}, {"refreshToken", "r"}, {"expiresIn", "3600"}}),
            (nlohmann::json{{"token", "i"}, {"refresh", "r"}}));
  // Refused inputs: a missing token, an empty token, a number in place of text, and a reply that
  // is not an object.
  const nlohmann::json refused[] = {
      nlohmann::json::object(), {{"idToken", "i"}}, {{"refreshToken", "r"}},
      {{"idToken", ""}, {"refreshToken", "r"}}, {{"idToken", 1}, {"refreshToken", "r"}}, nlohmann::json::array(),
      nullptr};
  for (const auto& reply : refused)
    EXPECT_THAT([&] { hv::accountFromSignIn(reply); },
                ThrowsMessage<std::runtime_error>(
                    "Google giriş yanıtı eksik veya geçersiz. Lütfen yeniden giriş yapın."))
        << reply.dump();
}

TEST(LoginVerifier, IsFixedPerNonceInOneProcessAndHidesBehindItsChallenge) {
  const std::regex form("[0-9a-f]{64}");
  const auto first = hv::newLoginNonce();
  const auto second = hv::newLoginNonce();
  EXPECT_TRUE(std::regex_match(first, form));
  EXPECT_NE(first, second);
  const auto verifier = hv::loginVerifier(first);
  EXPECT_TRUE(std::regex_match(verifier, form));
  EXPECT_EQ(hv::loginVerifier(first), verifier);
  EXPECT_NE(hv::loginVerifier(second), verifier);
  // The challenge must equal the lowercase SHA-256 hex of the verifier's characters.
  std::string expected = hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size());
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(hv::loginChallenge(verifier), expected);
}

}  // namespace
