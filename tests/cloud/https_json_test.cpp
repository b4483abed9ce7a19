// hv::httpsJson and hv::publicAddress against halvio-cloud's fault injection:
// every outcome of a reply, the size cap, the scheme check and the
// certificate check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include "cloud/https_json.h"
#include "cloud_test.h"
#include "support/loopback.h"

using testing::HasSubstr;

namespace {

struct ReplyCase {
  const char* name;
  nlohmann::json fault;  // "prefix" is added
  // The value httpsJson returns, or the exact error text.
  std::variant<nlohmann::json, std::string> expected;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Builds {"error":{"message":…}}, the body shape from which the table's error rows expect the
// message after the middle dot; the "ErrorMemberIsText" and "MessageIsNotText" rows use other
// shapes and expect no message.
std::string errorBody(const std::string& message) { return nlohmann::json{{"error", {{"message", message}}}}.dump(); }

// googletest prints a failing parameter through this, so a failure names the case rather than
// dumping the struct's bytes.
void PrintTo(const ReplyCase& value, std::ostream* out) { *out << value.name; }

class ReplyOutcome : public CloudTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyOutcome, MatchesTheTable) {
  // GetParam() is const, so the fault is copied before the prefix is added.
  auto fault = GetParam().fault;
  fault["prefix"] = "/fault-target";
  cloud().addFault(fault);
  // The query after the prefix checks that a fault matched by path prefix still applies when the
  // target carries a query string.
  const std::string url = cloud().baseUrl() + "/fault-target?x=1";
  // The variant picks the check: a json alternative must equal the returned value, a string
  // alternative must equal the runtime_error text exactly.
  if (const auto* value = std::get_if<nlohmann::json>(&GetParam().expected)) {
    EXPECT_EQ(hv::httpsJson("GET", url, std::nullopt, {}), *value);
  } else {
    const auto& text = std::get<std::string>(GetParam().expected);
    try {
      hv::httpsJson("GET", url, std::nullopt, {});
      // Reached only when httpsJson returned normally, which an error row counts as a failure.
      ADD_FAILURE() << "no error, expected: " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), text);
    }
  }
  // Each row, the redirect row included, must cost one request on the back end's counter: a 302
  // that was followed or a failure that was retried would raise it.
  EXPECT_EQ(cloud().count("total"), 1) << "exactly one request, never a retry";
}

// The serialized form {"pad":""} is 10 bytes, so padding with httpsReplyLimit - 10 characters
// makes the dump exactly httpsReplyLimit bytes long; the bodyBytes rows expect the back end's
// filler body of that size to parse to this value.
const nlohmann::json exactlyAtCap = [] {
  return nlohmann::json{{"pad", repeat('x', hv::httpsReplyLimit - 10)}};
}();

// The last argument names each instance after its row, e.g.
// HttpsJson/ReplyOutcome.OkBodyIsParsed/….
INSTANTIATE_TEST_SUITE_P(
    HttpsJson, ReplyOutcome,
    testing::Values(
        ReplyCase{"NotFoundIsNullWhateverTheBody", {{"status", 404}, {"body", errorBody("NOT_FOUND")}}, nlohmann::json(nullptr)},
        ReplyCase{"NoContentIsEmptyObject", {{"status", 204}}, nlohmann::json::object()},
        ReplyCase{"EmptyOkIsEmptyObject", {{"status", 200}, {"body", ""}}, nlohmann::json::object()},
        ReplyCase{"OkBodyIsParsed", {{"status", 201}, {"body", R"({"a":[1,"ğ"]})"}}, nlohmann::json{{"a", {1, "ğ"}}}},
        ReplyCase{"ServerErrorWithMessage",
                  {{"status", 500}, {"body", errorBody("Sunucu hatası")}},
                  std::string("Firebase / HTTPS: HTTP 500 \u00B7 Sunucu hatası")},
        ReplyCase{"ServerErrorWithHtml",
                  {{"status", 500}, {"body", "<html>boom</html>"}, {"contentType", "text/html"}},
                  std::string("Firebase / HTTPS: HTTP 500")},
        ReplyCase{"ErrorMemberIsText", {{"status", 400}, {"body", R"({"error":"bad"})"}},
                  std::string("Firebase / HTTPS: HTTP 400")},
        ReplyCase{"MessageIsNotText", {{"status", 400}, {"body", R"({"error":{"message":5}})"}},
                  std::string("Firebase / HTTPS: HTTP 400")},
        ReplyCase{"PermissionDenied", {{"status", 403}, {"body", errorBody("PERMISSION_DENIED")}},
                  std::string("Firebase / HTTPS: HTTP 403 \u00B7 PERMISSION_DENIED")},
        ReplyCase{"LongMessageCutTo160Bytes", {{"status", 500}, {"body", errorBody(repeat('a', 200))}},
                  "Firebase / HTTPS: HTTP 500 \u00B7 " + repeat('a', 160)},
        ReplyCase{"CutNeverSplitsACharacter", {{"status", 500}, {"body", errorBody(repeat('a', 159) + "ğbbb")}},
                  "Firebase / HTTPS: HTTP 500 \u00B7 " + repeat('a', 159)},
        ReplyCase{"RedirectIsNotFollowed",
                  {{"status", 302}, {"headers", {{"Location", "/ip?format=json"}}}},
                  std::string("Firebase / HTTPS: HTTP 302")},
        ReplyCase{"BodyOfExactlyTheCapIsAccepted", {{"bodyBytes", hv::httpsReplyLimit}}, exactlyAtCap},
        ReplyCase{"OneByteOverTheCapIsRefused", {{"bodyBytes", hv::httpsReplyLimit + 1}},
                  std::string("HTTPS yanıtı çok büyük.")},
        // Without a length the cap is met while reading, not from the header.
        ReplyCase{"ChunkedBodyOfExactlyTheCapIsAccepted", {{"bodyBytes", hv::httpsReplyLimit}, {"chunked", true}},
                  exactlyAtCap},
        ReplyCase{"ChunkedOneByteOverTheCapIsRefused", {{"bodyBytes", hv::httpsReplyLimit + 1}, {"chunked", true}},
                  std::string("HTTPS yanıtı çok büyük.")},
        ReplyCase{"FarOverTheCapIsRefused", {{"bodyBytes", 4 * hv::httpsReplyLimit}},
                  std::string("HTTPS yanıtı çok büyük.")}),
    [](const auto& info) { return info.param.name; });

// A 200 body that is not JSON surfaces as nlohmann's parse_error, not as the runtime_error texts
// of the table.
TEST_F(CloudTest, OkBodyThatIsNotJsonFailsWithTheParseError) {
  cloud().addFault({{"prefix", "/fault-target"}, {"status", 200}, {"body", "not json"}});
  EXPECT_THAT([&] { hv::httpsJson("GET", cloud().baseUrl() + "/fault-target", std::nullopt, {}); },
              testing::ThrowsMessage<nlohmann::json::parse_error>(HasSubstr("parse error")));
}

// The reader's own range error is not the error callers wait for: a number
// no double holds must fail the same way as any other unreadable body.
TEST(HttpsReply, BodiesNoCallerCanReadFailWithTheParseError) {
  // 1e400 and -1e99999 are out of a double's range, and "{\"a\":" is cut short; readHttpsReply
  // must throw parse_error for all of them.
  for (const char* body : {"not json", R"({"a":1e400})", R"([-1e99999])", "{\"a\":"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(hv::readHttpsReply(200, body), nlohmann::json::parse_error);
  }
  // 1e300 is within a double's range, so the limit being tested is the range, not the number of
  // digits.
  EXPECT_EQ(hv::readHttpsReply(200, R"({"a":1e300})")["a"], 1e300);
}

// A listening socket of our own shows whether anything tried to connect.
class Listener {
 public:
  // Binds loopback with sin_port left 0, so the kernel picks a free port, which getsockname reads
  // back.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // A listening socket turns readable when a connection is pending, so poll returning a positive
  // count within 200 ms means something connected; a timeout gives false.
  bool contacted() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 200) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(CloudTest, PlainHttpIsRefusedBeforeAnyTraffic) {
  Listener listener;
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(listener.port()) + "/ip",
                                "HTTP://127.0.0.1:" + std::to_string(listener.port()) + "/ip",
                                "http://127.0.0.1:" + std::to_string(cloud().port()) + "/ip"}) {
    EXPECT_THAT([&] { hv::httpsJson("POST", url, nlohmann::json{{"a", 1}}, "token"); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("HTTPS adresi geçersiz."))) << url;
  }
  EXPECT_FALSE(listener.contacted());
  EXPECT_EQ(cloud().count("total"), 0);
}

TEST_F(CloudTest, UnparseableUrlIsRefused) {
  // An empty string, text without a scheme, a scheme with no host, a non-HTTPS scheme and a port
  // above 65535 must all give the same text as plain HTTP.
  for (const char* url : {"", "not a url", "https://", "ftp://127.0.0.1/x", "https://127.0.0.1:99999/"})
    EXPECT_THAT([&] { hv::httpsJson("GET", url, std::nullopt, {}); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("HTTPS adresi geçersiz."))) << url;
}

// The lines of the native log that hold `text`.
int logLinesWith(const std::string& text) {
  std::ifstream in(hv::test::isolateUserFolders() / "Halvio" / "Logs" / "native.log");
  int count = 0;
  // Adds one for every line that contains `text`, however many times it appears in that line.
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

// The person sees one text for every failed connection; the log tells an
// administrator which failure it was, and where.
TEST_F(CloudTest, ClosedPortIsAConnectionFailure) {
  // The test expects nothing to listen on this port, so the connection is refused.
  const int port = hv::test::freeLoopbackPort();
  // The log line names the host and port and the kind of failure, while the thrown text stays the
  // single generic one checked below.
  const std::string line = "HTTPS bağlantısı başarısız (127.0.0.1:" + std::to_string(port) + "): bağlantı reddedildi";
  EXPECT_THAT([&] { hv::httpsJson("GET", "https://127.0.0.1:" + std::to_string(port) + "/", std::nullopt, {}); },
              testing::ThrowsMessage<std::runtime_error>(testing::StrEq("HTTPS bağlantısı başarısız / zaman aşımı.")));
  // Exactly one line: the failure is logged once and the request is not retried.
  EXPECT_EQ(logLinesWith(line), 1);
}

TEST_F(CloudTest, CertificateOfAnotherAuthorityIsRefused) {
  // A second back end has its own CA, which this process does not trust.
  hv::test::CloudServer stranger;
  stranger.start();
  stranger.reset();
  EXPECT_THAT([&] { hv::httpsJson("GET", stranger.baseUrl() + "/ip?format=json", std::nullopt, {}); },
              testing::ThrowsMessage<std::runtime_error>(testing::StrEq("HTTPS bağlantısı başarısız / zaman aşımı.")));
  EXPECT_EQ(logLinesWith("(127.0.0.1:" + std::to_string(stranger.port()) +
                         "): sunucu sertifikasının yetkilisi tanınmıyor"),
            1);
  // A zero request count shows the TLS handshake failed before any HTTP request reached the
  // stranger.
  EXPECT_EQ(stranger.count("total"), 0);
  stranger.stop();
}

TEST_F(CloudTest, HeadersFollowTheBearerAndAlwaysCarryTheContentType) {
  hv::httpsJson("GET", cloud().baseUrl() + "/ip?format=json", std::nullopt, "");
  hv::httpsJson("DELETE", cloud().baseUrl() + "/ip?format=json", std::nullopt, "abc");
  const auto requests = cloud().recentRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["bearer"], false);
  // The JSON content type is sent even on a GET with no body.
  EXPECT_EQ(requests[0]["contentType"], "application/json");
  EXPECT_EQ(requests[1]["method"], "DELETE");
  EXPECT_EQ(requests[1]["bearer"], true);
  EXPECT_EQ(requests[1]["contentType"], "application/json");
}

TEST_F(CloudTest, BearerThatCouldAddAHeaderIsRefused) {
  // A token holding CR LF could add a header of its own, so it is refused before anything is sent,
  // as the zero count shows.
  EXPECT_THROW(hv::httpsJson("GET", cloud().baseUrl() + "/ip", std::nullopt, "a\r\nX-Evil: 1"), std::runtime_error);
  EXPECT_EQ(cloud().count("total"), 0);
}

TEST_F(CloudTest, PublicAddressAcceptsDottedIpv4) {
  // Without a fault the back end's /ip answers with the address it sees the request come from,
  // which is loopback here.
  EXPECT_EQ(hv::publicAddress(), "127.0.0.1");
  cloud().addFault({{"prefix", "/ip"}, {"body", R"({"ip":"203.0.113.7"})"}});
  EXPECT_EQ(hv::publicAddress(), "203.0.113.7");
  const auto request = cloud().recentRequests().back();
  // publicAddress asks for /ip with format=json.
  EXPECT_EQ(request["target"], "/ip?format=json");
}

TEST_F(CloudTest, PublicAddressRefusesIpv6AndOtherTexts) {
  // IPv6 forms, a trailing space, three parts and a host name are each refused with the same text.
  for (const char* ip : {"::1", "2001:db8::7", "127.0.0.1 ", "1.2.3", "localhost"}) {
    cloud().addFault({{"prefix", "/ip"}, {"body", nlohmann::json{{"ip", ip}}.dump()}});
    EXPECT_THAT([] { hv::publicAddress(); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Public IPv4 bulunamadı.")))
        << ip;
  }
}

TEST_F(CloudTest, PublicAddressWithoutIpFailsWithTheJsonError) {
  // A reply with no "ip" member, or with a number in it, fails with nlohmann's json exception
  // rather than the IPv4 text.
  cloud().addFault({{"prefix", "/ip"}, {"body", R"({"address":"1.2.3.4"})"}});
  EXPECT_THROW(hv::publicAddress(), nlohmann::json::exception);
  cloud().addFault({{"prefix", "/ip"}, {"body", R"({"ip":7})"}});
  EXPECT_THROW(hv::publicAddress(), nlohmann::json::exception);
}

TEST_F(CloudTest, BodyReachesTheServerIntact) {
  // Non-ASCII letters and an emoji check that UTF-8 travels unchanged both ways; testEcho returns
  // the sent data under result.data.
  const nlohmann::json data = {{"text", "Günaydın 😀"}, {"n", 1}};
  const auto reply = hv::httpsJson("POST", "https://" + cloud().config()["hosts"]["functions"].get<std::string>() +
                                               "/testEcho",
                                   nlohmann::json{{"data", data}}, {});
  EXPECT_EQ(reply["result"]["data"], data);
}

}  // namespace
