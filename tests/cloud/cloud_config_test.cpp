// The client configuration: the file halvio-cloud writes is the one the core
// reads, and a file that could bend a URL is refused.
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

#include "cloud/cloud_config.h"
#include "cloud_test.h"

using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Builds a document that passes every check, so each test below can change one member and see that
// member's rule alone. Hosts are bare authorities, only the functions host carries a path, and the
// key uses letters, digits, underscore and dash.
nlohmann::json validDocument() {
  return {{"caFile", "ca.pem"},
          {"hosts",
           {{"identity", "id.example:443"},
            {"token", "token.example"},
            {"documents", "db.example"},
            {"functions", "fn.example/functions"},
            {"publicAddress", "ip.example"},
            {"login", "login.example"}}},
          {"project", "halvio-prod"},
          {"stunServers", {"stun:stun.example:3478"}},
          {"webApiKey", "abcDEF123_-"}};
}

TEST(CloudConfig, ParsesEveryMemberAndAnchorsTheCaFile) {
  // The second argument is the folder of the file, and a relative caFile is joined to it: "ca.pem"
  // under "/etc/halvio" gives "/etc/halvio/ca.pem".
  const auto config = hv::parseCloudConfig(validDocument(), "/etc/halvio");
  EXPECT_EQ(config.identityHost, "id.example:443");
  EXPECT_EQ(config.functionsHost, "fn.example/functions");
  EXPECT_EQ(config.publicAddressHost, "ip.example");
  EXPECT_EQ(config.project, "halvio-prod");
  EXPECT_EQ(config.webApiKey, "abcDEF123_-");
  EXPECT_EQ(config.caFile, "/etc/halvio/ca.pem");
  EXPECT_EQ(config.stunServers, std::vector<std::string>{"stun:stun.example:3478"});

  // caFile and stunServers are optional. Without them parsing succeeds and leaves both empty
  // instead of throwing.
  auto noCa = validDocument();
  noCa.erase("caFile");
  noCa.erase("stunServers");
  EXPECT_TRUE(hv::parseCloudConfig(noCa, "/x").caFile.empty());
  EXPECT_TRUE(hv::parseCloudConfig(noCa, "/x").stunServers.empty());
}

TEST(CloudConfig, RefusesWhatCouldBendAUrl) {
  // Each pair is a JSON pointer into the document and the value written there: a query, user info,
  // a fragment, a trailing slash, an empty host, a number, a parameter separator in the key, a
  // slash in the project, and a string where a list belongs.
  const std::vector<std::pair<std::string, nlohmann::json>> bad = {
      {"/hosts/token", "token.example?evil=1"},
      {"/hosts/identity", "user@id.example"},
      {"/hosts/documents", "db.example#x"},
      {"/hosts/functions", "fn.example/"},
      {"/hosts/login", ""},
      {"/hosts/publicAddress", 5},
      {"/webApiKey", "key&key=other"},
      {"/project", "a/b"},
      {"/stunServers", "stun:x"}};
  // Only the message prefix is fixed for these cases. The pointer is streamed so that a failing
  // case names itself.
  for (const auto& [pointer, value] : bad) {
    auto document = validDocument();
    document[nlohmann::json::json_pointer(pointer)] = value;
    EXPECT_THAT([&] { hv::parseCloudConfig(document, "/"); },
                ThrowsMessage<std::runtime_error>(StartsWith("Bulut yapılandırması geçersiz: ")))
        << pointer;
  }
  // A missing required member is reported by its dotted path after the prefix.
  auto missing = validDocument();
  missing["hosts"].erase("token");
  EXPECT_THAT([&] { hv::parseCloudConfig(missing, "/"); },
              ThrowsMessage<std::runtime_error>(StrEq("Bulut yapılandırması geçersiz: hosts.token")));
}

TEST(CloudConfig, MissingOrBrokenFileIsReported) {
  // A missing file and a file that fails to parse get different messages. The broken file stops
  // right after "hosts", so the JSON parser itself fails.
  EXPECT_THAT([] { hv::loadCloudConfig("/nonexistent/cloud.json"); },
              ThrowsMessage<std::runtime_error>(StrEq("Bulut yapılandırması bulunamadı: /nonexistent/cloud.json")));
  const auto path = hv::test::isolateUserFolders() / "broken.json";
  std::ofstream(path) << "{\"hosts\":";
  EXPECT_THAT([&] { hv::loadCloudConfig(path); },
              ThrowsMessage<std::runtime_error>(StartsWith("Bulut yapılandırması geçersiz: ")));
}

using CloudConfigFile = CloudTest;

TEST_F(CloudConfigFile, TheBackEndsFileIsWhatTheProcessReads) {
  // The path the core reads is the one the test server wrote its file to.
  EXPECT_EQ(hv::cloudConfigPath(), cloud().configPath());
  const auto& config = hv::cloudConfig();
  // The test server listens on loopback on its own port, and the hosts in its file point there.
  const std::string host = "127.0.0.1:" + std::to_string(cloud().port());
  EXPECT_EQ(config.identityHost, host);
  EXPECT_EQ(config.tokenHost, host);
  EXPECT_EQ(config.documentHost, host);
  // The authority's copy beside the file, named relative to it.
  EXPECT_EQ(config.caFile, cloud().configPath().parent_path() / "ca.pem");
  const auto text = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The two are compared by content, since the core's copy sits beside the configuration file.
  EXPECT_EQ(text(config.caFile), text(cloud().caFile()));
  EXPECT_TRUE(config.stunServers.empty()) << "tests never reach a STUN server";
  // The same address on a second call shows the configuration is kept, not read again.
  EXPECT_EQ(&hv::cloudConfig(), &config) << "read once per process";
}

}  // namespace
