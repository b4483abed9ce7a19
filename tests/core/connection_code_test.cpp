/*
 * Checks that invitations turn into Base64 JSON connection codes and back again. makeInvitation
 * builds a JSON object from InvitationParts. connectionCode serialises that object with sorted
 * keys and encodes it. parseCode decodes and validates a code, and on any rejected code it throws
 * std::runtime_error carrying the exact user message. Byte-exact expectations fix the key order
 * and the version: with no room the code is Version 2, and with a room it is Version 3 with one
 * extra key. A parameterised suite feeds malformed codes, each made by editing one key of a valid
 * invitation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/utilities.h"
#include "session/connection_code.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

const std::string kFingerprint(64, 'A');
const std::string kRoom = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// An empty room leaves the Room key out, so the invitation stays at Version 2, as the first test
// expects.
hv::InvitationParts parts(std::string room = "") {
  return {"203.0.113.7", hv::kDefaultPort, kFingerprint, "12345678", "192.168.1.20", std::move(room)};
}

// Turns a code back into its JSON text so tests can compare the exact bytes the encoder produced.
std::string decoded(const std::string& code) {
  const auto bytes = hv::base64Decode(code);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ConnectionCode, VersionTwoIsByteExactWithSortedKeys) {
  const auto code = hv::connectionCode(hv::makeInvitation(parts()));
  // Keys come out in byte order with no spaces, and Port is a JSON number, not text.
  EXPECT_EQ(decoded(code), R"({"Fingerprint":")" + kFingerprint +
                               R"(","Host":"203.0.113.7","LocalHost":"192.168.1.20","Pin":"12345678",)"
                               R"("Port":47831,"Version":2})");
}

TEST(ConnectionCode, VersionThreeAddsRoomOnly) {
  const auto invitation = hv::makeInvitation(parts(kRoom));
  // The six keys of version two plus Room.
  EXPECT_EQ(invitation.size(), 7u);
  const auto text = decoded(hv::connectionCode(invitation));
  EXPECT_EQ(text, R"({"Fingerprint":")" + kFingerprint +
                      R"(","Host":"203.0.113.7","LocalHost":"192.168.1.20","Pin":"12345678",)"
                      R"("Port":47831,"Room":")" +
                      kRoom + R"(","Version":3})");
  // Parsing a code it produced gives back an equal object, so nothing is added or dropped on the
  // way.
  EXPECT_EQ(hv::parseCode(hv::connectionCode(invitation)), invitation);
}

TEST(ConnectionCode, ParserUpperCasesTheFingerprintAndKeepsOtherKeys) {
  auto invitation = hv::makeInvitation(parts());
  // 32 lower-case and 32 upper-case hex digits; after parsing only the lower-case half differs.
  invitation["Fingerprint"] = std::string(32, 'a') + std::string(32, 'F');
  // An unknown key must survive parsing rather than cause a refusal.
  invitation["DeviceId"] = "123456789";
  const auto parsed = hv::parseCode(hv::connectionCode(invitation));
  EXPECT_EQ(parsed["Fingerprint"], std::string(32, 'A') + std::string(32, 'F'));
  EXPECT_EQ(parsed["DeviceId"], "123456789");
}

struct BadCode {
  const char* name;
  std::string code;
  std::string error;
};

// Builds a code from a valid invitation with one key replaced; a JSON null removes the key
// instead, which is how the missing-key cases are made.
std::string codeWith(const char* key, nlohmann::json value) {
  auto invitation = hv::makeInvitation(parts());
  if (value.is_null())
    invitation.erase(key);
  else
    invitation[key] = value;
  return hv::connectionCode(invitation);
}

class RefusedCode : public testing::TestWithParam<BadCode> {};

TEST_P(RefusedCode, WithTheUserText) {
  // The lambda discards parseCode's result; only the thrown type and its exact text are checked.
  EXPECT_THAT([&] { hv::parseCode(GetParam().code); }, ThrowsMessage<std::runtime_error>(StrEq(GetParam().error)));
}

const std::string kInvalid = "Bağlantı kodu geçersiz.";

// Each case is named by its name field, so a failure reports which code was handled wrongly. 8193
// characters is one past the length the last test shows is still read.
INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedCode,
    testing::Values(BadCode{"TooLong", std::string(8193, 'A'), "Bağlantı kodu çok uzun."},
                    BadCode{"NotBase64", "@@@@", "Base64 kodu geçersiz."},
                    BadCode{"EmptyHost", codeWith("Host", ""), kInvalid},
                    BadCode{"MissingHost", codeWith("Host", nullptr), kInvalid},
                    BadCode{"PortZero", codeWith("Port", 0), kInvalid},
                    BadCode{"PortAboveRange", codeWith("Port", 65536), kInvalid},
                    BadCode{"ShortFingerprint", codeWith("Fingerprint", std::string(63, 'A')), kInvalid},
                    BadCode{"NonHexFingerprint", codeWith("Fingerprint", std::string(63, 'A') + "G"), kInvalid},
                    BadCode{"SevenDigitPin", codeWith("Pin", "1234567"), kInvalid},
                    BadCode{"PinWithLetter", codeWith("Pin", "1234567x"), kInvalid},
                    BadCode{"VersionFour", codeWith("Version", 4), kInvalid},
                    // Numbers that a 32-bit read would wrap into range.
                    BadCode{"PortWrappingToValid", codeWith("Port", 4294967296LL + 8080), kInvalid},
                    BadCode{"VersionWrappingToTwo", codeWith("Version", 4294967298LL), kInvalid},
                    BadCode{"FractionalPort", codeWith("Port", 8080.5), kInvalid},
                    BadCode{"PortAsText", codeWith("Port", "8080"), kInvalid},
                    BadCode{"VersionThreeWithoutRoom", codeWith("Version", 3), "WebRTC oda kodu geçersiz."},
                    BadCode{"ShortRoom",
                            hv::connectionCode(hv::makeInvitation(parts(kRoom.substr(1)))),
                            "WebRTC oda kodu geçersiz."}),
    [](const auto& info) { return info.param.name; });

TEST(ConnectionCode, AtTheLengthLimitIsStillRead) {
  auto invitation = hv::makeInvitation(parts());
  invitation["LocalHost"] = "";
  std::string code = hv::connectionCode(invitation);
  // Pad the JSON with an extra key until the code is exactly 8192 characters.
  const std::size_t room = (8192 / 4) * 3 - decoded(code).size() - std::string(R"(,"Zz":"")").size();
  invitation["Zz"] = std::string(room, 'x');
  code = hv::connectionCode(invitation);
  ASSERT_EQ(code.size(), 8192u);
  // A code exactly at the length limit must still parse, so the limit is inclusive.
  EXPECT_EQ(hv::parseCode(code)["Host"], "203.0.113.7");
}

}  // namespace
