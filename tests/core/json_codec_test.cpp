// The fast codec must be indistinguishable from the JSON library: same text
// out, same values and number kinds in, same error texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json_codec.h"

namespace {

using nlohmann::json;

bool sameJson(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !sameJson(*ia, *ib)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Parses text with both and expects the same value or the same error.
void expectSameParse(const std::string& text) {
  json expected;
  std::string expectedError;
  try {
    expected = json::parse(text);
  } catch (const std::exception& e) {
    expectedError = e.what();
  }
  try {
    const json actual = hv::parseJson(text);
    EXPECT_EQ(expectedError, "") << "text: " << text;
    EXPECT_TRUE(sameJson(actual, expected)) << "text: " << text;
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), expectedError) << "text: " << text;
  }
}

void expectSameWrite(const json& value) {
  std::string expected, expectedError;
  try {
    expected = value.dump();
  } catch (const std::exception& e) {
    expectedError = e.what();
  }
  try {
    EXPECT_EQ(hv::toJsonText(value), expected);
    EXPECT_EQ(expectedError, "");
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), expectedError);
  }
}

TEST(JsonCodec, ReadsLikeTheLibrary) {
  const char* texts[] = {
      "{}", "[]", " {\"a\" : [1, -2, 3.5, 1e3, -0, 0, true, false, null]} ", "\"ğüşıöç İı 😀\"",
      "{\"b\":1,\"a\":2,\"b\":3}", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "\"\\u00e7\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\u0000\"",
      "\xEF\xBB\xBF{\"bom\":1}", "1.0", "1E+2", "-1.5e-7",
      // errors
      "", " ", "{", "[1,]", "{\"a\":1,}", "01", "-", "1.", "1e", "+1", "tru", "nul", "\"abc", "\"\\x\"",
      "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\x01\"", "\"\xC3\x28\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "{\"a\" 1}", "[1 2]", "{} {}", "{1:2}", "\"\\u12\"", "\xFF"};
  for (const char* text : texts) expectSameParse(text);
  // As deep as a message may nest, read like the library; deeper is refused
  // before the library would build it (see JsonNesting).
  std::string deep(256, '[');
  deep += std::string(256, ']');
  expectSameParse(deep);
}

TEST(JsonCodec, WritesLikeTheLibrary) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const json values[] = {
      json::object(), json::array(), json(nullptr), json(true), json(-42), json(std::uint64_t(1) << 63),
      json(1.5), json(1e300), json(0.1), json("ğüşıöç İı 😀 \x7F"), json(controls + "\"\\/"),
      json({{"Kind", "tile"}, {"Data", std::string(100000, 'A')}, {"X", 512}, {"List", {1, "b", nullptr}}}),
      json(std::string("\xC3\x28")), json({{"k", std::string("ok\xED\xA0\x80")}}), json({{std::string("\xFF"), 1}})};
  for (const auto& value : values) expectSameWrite(value);
}

TEST(JsonCodec, RandomTextsAgreeWithTheLibrary) {
  std::mt19937 random(12345);
  const std::vector<std::string> pieces = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "d83d", "DC00", "0",
                                           "-", "1", "9", ".", "e", "+", "true", "null", " ", "\"k\"", "\"\xC3\xA7\"",
                                           "\xC3", "\xA7", "\x01", "\"long string of plain text\""};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 12);
    for (int j = 0; j < count; ++j) text += pieces[random() % pieces.size()];
    expectSameParse(text);
  }
}

TEST(JsonCodec, RandomValuesRoundTrip) {
  std::mt19937 random(99);
  auto randomString = [&] {
    std::string s;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) s.push_back(static_cast<char>(random() % 256));
    return s;
  };
  for (int i = 0; i < 5000; ++i) {
    json value = {{"Kind", randomString()}, {"N", static_cast<int>(random())}, {"A", {randomString(), -1}}};
    value[randomString()] = randomString();
    expectSameWrite(value);
    try {
      const std::string text = value.dump();
      EXPECT_TRUE(sameJson(hv::parseJson(text), json::parse(text)));
    } catch (const json::type_error&) {
      // invalid UTF-8 in the value: covered by expectSameWrite
    }
  }
}

// Long plain runs are scanned many bytes at a time: a character that needs
// attention must be found at every place in and around such a block, and the
// bytes either side of the plain range must stay plain.
TEST(JsonCodec, OneSpecialCharacterAnywhereInALongString) {
  const std::vector<std::string> specials = {"\\\"", "\\\\", "\\n", "\\u00e7", "\xC3\xA7", "\xE2\x82\xAC",
                                             "\x7F", " ", "~", "\x1F", "\xFF", "\xC3", "\"", "\\"};
  for (const auto& special : specials)
    for (std::size_t length = 0; length < 70; ++length)
      for (std::size_t at = 0; at <= length; at += (length < 40 ? 1 : 7)) {
        std::string body(length, 'A');
        body.insert(at, special);
        expectSameParse("\"" + body + "\"");
        expectSameParse("{\"Data\":\"" + body + "\",\"Reply\":\"x\"}");
        expectSameWrite(json(body));
      }
}

}  // namespace
