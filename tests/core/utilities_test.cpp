/*
 * Tests the shared utility helpers: UTF-8/UTF-16 conversion and repair, Base64 checked byte for
 * byte against mbedtls, SHA-256 hex digests, random hex and PIN shapes, the choice of a local IPv4
 * address among adapters, ISO time text, and the native log with its rotation. Parameterised
 * suites run one test body over tables of bad bytes or adapter lists. The log tests do their
 * writes inside an EXPECT_EXIT child, and the parent then reads the files that child left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include <mbedtls/base64.h>

#include <random>

#include "base/utilities.h"

using hv::platform::Adapter;
using testing::ThrowsMessage;
using testing::HasSubstr;

namespace {

// Each int is cut to a char, so the tables can hold bytes that are not UTF-8 and could not be
// written as string literals.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct InvalidUtf8Case {
  const char* name;
  std::string text;
};

class InvalidUtf8 : public testing::TestWithParam<InvalidUtf8Case> {};

// Every table entry, including overlong and surrogate encodings, must be refused outright rather
// than decoded loosely; the message is matched exactly.
TEST_P(InvalidUtf8, IsRefusedWithTheUserText) {
  EXPECT_THAT([&] { hv::toWide(GetParam().text); },
              ThrowsMessage<std::runtime_error>(testing::StrEq("UTF-8 metin geçersiz.")));
}

// The same bytes in a text about to leave the library: each one that is not
// UTF-8 becomes U+FFFD, and what surrounds them is kept.
TEST_P(InvalidUtf8, IsMadeValidWithReplacementCharacters) {
  // Valid text on both sides shows the repair stays local: "ağ" comes out unchanged before U+FFFD
  // (bytes EF BF BD) and the emoji survives at the end.
  const std::string valid = hv::validUtf8("ağ" + GetParam().text + "😀");
  EXPECT_NO_THROW(hv::toWide(valid));
  EXPECT_THAT(valid, testing::StartsWith("ağ\xEF\xBF\xBD"));
  EXPECT_THAT(valid, testing::EndsWith("😀"));
}

// The last argument names each instance after its case, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Utf8, InvalidUtf8,
    testing::Values(InvalidUtf8Case{"BadContinuation", bytes({0xC3, 0x28})},
                    InvalidUtf8Case{"Truncated", bytes({0xE2, 0x82})},
                    InvalidUtf8Case{"LoneContinuation", bytes({0x80})},
                    InvalidUtf8Case{"OverlongSlash", bytes({0xC0, 0xAF})},
                    InvalidUtf8Case{"OverlongThreeByte", bytes({0xE0, 0x80, 0xAF})},
                    InvalidUtf8Case{"EncodedSurrogate", bytes({0xED, 0xA0, 0x80})},
                    InvalidUtf8Case{"AboveUnicode", bytes({0xF4, 0x90, 0x80, 0x80})},
                    InvalidUtf8Case{"FiveByteLead", bytes({0xF8, 0x88, 0x80, 0x80, 0x80})}),
    [](const auto& info) { return info.param.name; });

TEST(TextConversion, RoundTripsTurkishAndAstralText) {
  const std::string text = "ğüşıöç İı 😀 €";
  const auto wide = hv::toWide(text);
  EXPECT_EQ(wide, u"ğüşıöç İı 😀 €");
  EXPECT_EQ(hv::toUtf8(wide), text);
}

TEST(TextConversion, ValidTextIsKeptAsItIs) {
  // 0x7F and NUL are valid one-byte code points; the NUL is appended separately because a literal
  // would end at it.
  const std::string text = std::string("ğüşıöç İı 😀 € \x7F") + std::string(1, '\0');
  EXPECT_EQ(hv::validUtf8(text), text);
  EXPECT_EQ(hv::validUtf8(""), "");
}

TEST(TextConversion, EmptyAndEmbeddedNul) {
  EXPECT_TRUE(hv::toWide("").empty());
  EXPECT_TRUE(hv::toUtf8(u"").empty());
  // The length is given so the NUL stays inside; the conversion must carry it through instead of
  // stopping there.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(hv::toWide(withNul), std::u16string(u"a\0b", 3));
}

TEST(TextConversion, UnpairedSurrogatesBecomeReplacementCharacter) {
  // A lone high surrogate, and a lone low one before 'a', each become EF BF BD while the following
  // character is kept.
  EXPECT_EQ(hv::toUtf8(std::u16string(1, char16_t(0xD800))), bytes({0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(hv::toUtf8(std::u16string{char16_t(0xDC00), u'a'}), bytes({0xEF, 0xBF, 0xBD, 'a'}));
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  hv::Bytes data;
  for (int length = 0; length < 300; ++length) {
    EXPECT_EQ(hv::base64Decode(hv::base64Encode(data)), data) << length;
    // Because 37 is odd, length*37 mod 256 takes each byte value once over lengths 0 to 255, and
    // the lengths cover all three padding cases.
    data.push_back(static_cast<std::uint8_t>(length * 37));
  }
  // Four bytes: the first three give "Zm9v", the leftover byte gives two characters and two '='.
  EXPECT_EQ(hv::base64Encode(std::string_view("foob")), "Zm9vYg==");
}

// The fast decoder takes only what the TLS library's decoder reads the same
// way; everything it does not take goes to that decoder.
TEST(Base64, DecodesExactlyAsTheTlsLibrary) {
  // A fixed seed makes the 20000 inputs the same on every run, so a failure reproduces.
  std::mt19937 random(5);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n\r !-_";
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = int(random() % 14);
    // Three draws in four come from the 64 Base64 characters; one in four from the whole alphabet,
    // adding '=', line breaks, space and characters outside Base64.
    for (int j = 0; j < length; ++j) text.push_back(alphabet[random() % (random() % 4 == 0 ? alphabet.size() : 64)]);
    if (random() % 3 == 0) text += random() % 2 ? "=" : "==";
    hv::Bytes expected;
    bool expectedOk = true;
    std::size_t needed = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    // With no buffer mbedtls only checks the text and reports the size in needed: BUFFER_TOO_SMALL
    // means valid with output, any other nonzero result means refused.
    const int probe = mbedtls_base64_decode(nullptr, 0, &needed, in, text.size());
    if (probe != 0 && probe != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL) {
      expectedOk = false;
    } else {
      expected.resize(needed);
      std::size_t written = 0;
      // Empty output needs no second call; otherwise the real decode must also succeed, and
      // expected is cut to the bytes written.
      expectedOk = needed == 0 || mbedtls_base64_decode(expected.data(), expected.size(), &written, in, text.size()) == 0;
      expected.resize(written);
    }
    // base64Decode must return exactly the mbedtls bytes where mbedtls accepts, and throw where it
    // refuses; returning for refused text fails EXPECT_TRUE.
    try {
      EXPECT_EQ(hv::base64Decode(text), expected) << text;
      EXPECT_TRUE(expectedOk) << text;
    } catch (const std::runtime_error&) {
      EXPECT_FALSE(expectedOk) << text;
    }
  }
}

TEST(Base64, RefusesCharactersOutsideTheAlphabetAndMisplacedPadding) {
  // A character outside the alphabet, '=' in the middle, and a character after '='.
  for (const char* bad : {"Zm9v!g==", "Zm=9vYg=", "Zm9vYg=a"}) {
    EXPECT_THAT([&] { hv::base64Decode(bad); },
                ThrowsMessage<std::runtime_error>(testing::StrEq("Base64 kodu geçersiz.")))
        << bad;
  }
}

TEST(Sha256, KnownDigestsInUpperCase) {
  // These are the standard SHA-256 digests of empty input and "abc" in upper-case hex, so
  // lower-case output fails.
  EXPECT_EQ(hv::sha256Hex(hv::Bytes{}),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  const std::string abc = "abc";
  EXPECT_EQ(hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(Random, HexAndPinShapes) {
  const std::regex hex("^[0-9A-F]{32}$");
  // Eight digits whose first is never zero; 2000 draws make a stray leading zero or wrong length
  // likely to show.
  const std::regex pin("^[1-9][0-9]{7}$");
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(std::regex_match(hv::randomHex(16), hex));
    EXPECT_TRUE(std::regex_match(hv::newPin(), pin));
  }
  // Two 16-byte draws differing is only a check that the output is not fixed.
  EXPECT_NE(hv::randomHex(16), hv::randomHex(16));
}

struct AddressCase {
  const char* name;
  std::vector<Adapter> adapters;
  std::string expected;
};

class LocalAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(LocalAddress, ChoosesThePartsAddress) {
  EXPECT_EQ(hv::chooseLocalAddress(GetParam().adapters), GetParam().expected);
}

// up defaults to true and loopback to false, so most cases vary only the addresses and the
// gateway.
Adapter adapter(std::vector<std::string> addresses, bool gateway, bool up = true, bool loopback = false) {
  Adapter a;
  a.name = "if";
  a.ipv4 = std::move(addresses);
  a.hasGateway = gateway;
  a.up = up;
  a.loopback = loopback;
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, LocalAddress,
    testing::Values(
        AddressCase{"NoAdapters", {}, "127.0.0.1"},
        AddressCase{"OnlyLinkLocal", {adapter({"169.254.10.2"}, true)}, "127.0.0.1"},
        AddressCase{"GatewayAdapterWinsOverEarlierOne",
                    {adapter({"192.168.56.1"}, false), adapter({"10.0.0.5"}, true)}, "10.0.0.5"},
        AddressCase{"FirstGatewayAdapterReturnsAtOnce",
                    {adapter({"10.0.0.5"}, true), adapter({"192.168.56.1"}, false)}, "10.0.0.5"},
        AddressCase{"TwoWithoutGatewayGiveTheLater",
                    {adapter({"192.168.56.1"}, false), adapter({"192.168.57.1"}, false)}, "192.168.57.1"},
        AddressCase{"DownAndLoopbackSkipped",
                    {adapter({"10.1.1.1"}, true, false), adapter({"127.0.0.1"}, true, true, true),
                     adapter({"172.16.0.2"}, false)},
                    "172.16.0.2"},
        AddressCase{"LinkLocalSkippedWithinAnAdapter", {adapter({"192.168.1.9", "169.254.1.1"}, false)},
                    "192.168.1.9"}),
    [](const auto& info) { return info.param.name; });

TEST(LocalAddressOfThisMachine, IsDottedIpv4) {
  // The real machine's adapters are used, so only the dotted form is checked, not which address.
  EXPECT_TRUE(std::regex_match(hv::localAddress(), std::regex(R"(^\d+\.\d+\.\d+\.\d+$)")));
}

TEST(TimeText, FormatAndFutureComparison) {
  const auto now = hv::isoTimeIn(0);
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"))) << now;
  EXPECT_FALSE(hv::isFuture("2999-03-01"));  // a date alone is too short
  EXPECT_FALSE(hv::isFuture(hv::isoTimeIn(-1)));
  EXPECT_TRUE(hv::isFuture(hv::isoTimeIn(2)));
  // The time is an hour ahead in UTC, yet with +05:00 applied it would be four hours past;
  // expecting true shows the offset is not applied.
  EXPECT_TRUE(hv::isFuture(hv::isoTimeIn(3600).substr(0, 19) + "+05:00"));
  // Equal to the current second is not in the future; retry across a second boundary.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = hv::isoTimeIn(0);
    const bool future = hv::isFuture(before);
    // The result counts only when the clock did not tick in between; otherwise the pair may
    // straddle a second and the loop tries again, at most three times.
    if (hv::isoTimeIn(0) == before) {
      EXPECT_FALSE(future);
      break;
    }
  }
}

// The per-user folder is read once per process, so each case runs in a fresh
// copy of the test program with its own environment.
// The child re-runs the test body, so the folder name travels in the
// environment instead of being drawn again.
class NativeLog : public testing::Test {
 protected:
  // Every EXPECT_EXIT in the suite re-runs the test body in the child, which scratch relies on.
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  static std::filesystem::path scratch(const char* variable) {
    // The child inherits the variable set by the parent, so both use the same folder and only the
    // first call draws a name.
    if (const char* existing = std::getenv(variable)) return existing;
    const auto path = std::filesystem::temp_directory_path() / ("hvlog-" + hv::randomHex(6));
    setenv(variable, path.c_str(), 1);
    return path;
  }
};

TEST_F(NativeLog, AppendsWholeLinesUnderTheProductFolder) {
  const auto root = scratch("HV_TEST_LOG_ROOT");
  // The log's per-user root now points at the scratch folder, and the child inherits this too.
  setenv("LOCALAPPDATA", root.c_str(), 1);
  EXPECT_EXIT(
      {
        hv::writeLog("ilk satır");
        hv::writeLog("second");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream log(root / "Halvio" / "Logs" / "native.log", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(log)), {});
  // Each call adds one line ending in '\n', and the UTF-8 text is written byte for byte.
  EXPECT_EQ(content, "ilk satır\nsecond\n");
  std::filesystem::remove_all(root);
}

TEST_F(NativeLog, AFullLogMovesAsideAndOnlyOneOlderFileIsKept) {
  const auto root = scratch("HV_TEST_LOG_ROTATE");
  setenv("LOCALAPPDATA", root.c_str(), 1);
  const std::string line(999, 'x');  // 1000 bytes with its line feed
  const std::size_t perFile = hv::kNativeLogLimit / 1000;
  EXPECT_EXIT(
      {
        // Three files' worth: the first full log is dropped, the second kept.
        for (std::size_t i = 0; i < 3 * perFile; ++i) hv::writeLog(line);
        hv::writeLog("son satır");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const auto logs = root / "Halvio" / "Logs";
  ASSERT_TRUE(std::filesystem::exists(logs / "native.log.1"));
  EXPECT_LE(std::filesystem::file_size(logs / "native.log"), hv::kNativeLogLimit);
  // The moved-aside file holds exactly perFile whole lines, so a file is moved aside before a line
  // would pass the limit, never mid-line.
  EXPECT_EQ(std::filesystem::file_size(logs / "native.log.1"), perFile * 1000);
  std::size_t files = 0;
  for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(logs)) ++files;
  // Only native.log and native.log.1 remain; the oldest full log was dropped at the second move.
  EXPECT_EQ(files, 2u);
  std::ifstream log(logs / "native.log", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(log)), {});
  EXPECT_TRUE(content.ends_with("x\nson satır\n"));
  // Whole 1000-byte lines plus the last line, so the size mod 1000 is that line's 11 bytes ("ı"
  // takes two).
  EXPECT_EQ(content.size() % 1000, std::string("son satır\n").size());
  std::filesystem::remove_all(root);
}

TEST_F(NativeLog, UnwritableFolderIsSilentlyIgnored) {
  const auto file = scratch("HV_TEST_LOG_FILE");
  // LOCALAPPDATA names a regular file, so no folder can be created beneath it.
  if (!std::filesystem::exists(file)) std::ofstream(file) << "not a folder";
  setenv("LOCALAPPDATA", file.c_str(), 1);
  // A clean exit with code 0 shows writeLog neither throws nor aborts when it cannot write.
  EXPECT_EXIT(
      {
        hv::writeLog("lost");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream back(file);
  std::string content((std::istreambuf_iterator<char>(back)), {});
  // The file keeps its text, so nothing was written into it.
  EXPECT_EQ(content, "not a folder");
  std::filesystem::remove(file);
}

}  // namespace
