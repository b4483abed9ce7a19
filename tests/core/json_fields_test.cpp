// Reading a peer's numbers and texts without wrapping or throwing on type,
// and the nesting limit checked before any JSON is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/json_codec.h"
#include "base/json_fields.h"

namespace {

using nlohmann::json;
using testing::StrEq;
using testing::ThrowsMessage;

// One row of the table: the value to store under "N" (or none), the bounds, the fallback, and what
// integerField must return.
struct ClampCase {
  const char* name;
  json value;  // null: the field is missing
  std::int64_t low, high, fallback;
  std::int64_t expected;
};

class Clamped : public testing::TestWithParam<ClampCase> {};

TEST_P(Clamped, ReadWholeThenClamped) {
  const auto& c = GetParam();
  json packet = json::object();
  // A null case leaves the key out, so it tests the missing-field path; an explicit JSON null is
  // refused (see the non-number test).
  if (!c.value.is_null()) packet["N"] = c.value;
  EXPECT_EQ(hv::integerField(packet, "N", c.fallback, c.low, c.high), c.expected);
}

// Used as bounds, these make clamping a no-op, so the case checks the conversion alone.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// Wrapping is ruled out: 2^32+1 truncated to 32 bits would be 1, and -2^32+50 would be 50, which
// lies inside 1..100, yet these give 1000 and 1. The uint64 maximum gives the high bound, not -1.
// Fractions truncate toward zero, so 33.9 gives 33 and -0.5 gives 0, not -1. A double beyond
// int64, such as 1e19, clamps to kMax.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Clamped,
    testing::Values(ClampCase{"Missing", nullptr, 1, 1000, 33, 33},
                    ClampCase{"Inside", 250, 1, 1000, 33, 250},
                    ClampCase{"TwoToThe32PlusOne", 4294967297LL, 1, 1000, 33, 1000},
                    ClampCase{"TwoToThe32", 4294967296LL, 800, 2400, 0, 2400},
                    ClampCase{"LargestUnsigned", std::numeric_limits<std::uint64_t>::max(), 1, 100, 95, 100},
                    ClampCase{"Negative", -5, 1, 100, 95, 1},
                    ClampCase{"MostNegative", kMin, 1, 100, 95, 1},
                    ClampCase{"MinusTwoToThe32PlusFifty", -4294967296LL + 50, 1, 100, 95, 1},
                    ClampCase{"Fraction", 33.9, 1, 1000, 0, 33},
                    ClampCase{"NegativeFraction", -0.5, kMin, kMax, 7, 0},
                    ClampCase{"HugeDouble", 1e300, 1, 1000, 33, 1000},
                    ClampCase{"HugeNegativeDouble", -1e300, 1, 1000, 33, 1},
                    ClampCase{"DoubleBeyondInt64", 1e19, kMin, kMax, 0, kMax},
                    ClampCase{"WholeRange", 4294967296LL, kMin, kMax, 0, 4294967296LL}),
    [](const auto& info) { return info.param.name; });

TEST(JsonFields, NonNumbersAreRefusedWithTheFieldName) {
  // A numeric string, a bool and a present null all throw a message naming the field; nothing is
  // coerced.
  for (const json& value : {json("5"), json(true), json::array({5}), json::object(), json(nullptr)})
    EXPECT_THAT([&] { hv::integerField({{"IntervalMs", value}}, "IntervalMs", 33, 1, 1000); },
                ThrowsMessage<std::runtime_error>(StrEq("“IntervalMs” bir sayı olmalı."))) << value;
  // A packet that is not an object yields the fallback instead of throwing.
  EXPECT_EQ(hv::integerField(json::array({1}), "X", 9, 0, 10), 9);  // not an object: nothing to read
}

TEST(JsonFields, ExactIntegersAreNeitherWrappedNorRounded) {
  std::int64_t out = -1;
  // Integers and whole doubles within the bounds are accepted; 2^32+8080, which would wrap to
  // 8080, is refused, as are fractions, out-of-range values, strings, huge numbers and null.
  EXPECT_TRUE(hv::exactIntegerField({{"P", 8080}}, "P", 1, 65535, out));
  EXPECT_EQ(out, 8080);
  EXPECT_TRUE(hv::exactIntegerField({{"P", 8080.0}}, "P", 1, 65535, out));
  EXPECT_EQ(out, 8080);
  for (const json& value : {json(4294967296LL + 8080), json(8080.5), json(0), json(65536), json(-1), json("80"),
                            json(std::numeric_limits<std::uint64_t>::max()), json(1e300), json(nullptr)})
    EXPECT_FALSE(hv::exactIntegerField({{"P", value}}, "P", 1, 65535, out)) << value;
  // Unlike integerField, a missing field is a failure here, not a fallback.
  EXPECT_FALSE(hv::exactIntegerField(json::object(), "P", 1, 65535, out));
}

TEST(JsonFields, TextIsEmptyForAnythingButText) {
  EXPECT_EQ(hv::textField({{"Kind", "hello"}}, "Kind"), "hello");
  // Any non-string value, a missing key or a packet that is not an object gives "" and never
  // throws; an array is not read as key/value pairs.
  for (const json& packet : {json{{"Kind", 5}}, json{{"Kind", nullptr}}, json{{"Kind", json::array({"a"})}},
                             json::object(), json::array({"Kind", "hello"}), json("Kind"), json(1)})
    EXPECT_EQ(hv::textField(packet, "Kind"), "") << packet;
}

// Fields of the wrong type, and packets that are no object, are refused with
// the caller's Turkish text, or one that names the field; a missing field is
// the fallback (or, where it is required, refused too).
TEST(JsonFields, StrictFieldsRefuseOtherTypesInTurkish) {
  // A missing field gives "" for strictText, but requiredText throws for it (see below); a present
  // empty string satisfies requiredText.
  EXPECT_EQ(hv::strictText({{"Text", "a"}}, "Text"), "a");
  EXPECT_EQ(hv::strictText(json::object(), "Text"), "");
  EXPECT_EQ(hv::requiredText({{"Text", ""}}, "Text"), "");
  EXPECT_TRUE(hv::strictFlag({{"Flag", true}}, "Flag", false));
  EXPECT_TRUE(hv::strictFlag(json::object(), "Flag", true));
  EXPECT_EQ(hv::strictNumber({{"Level", 0.25}}, "Level", 0.0), 0.25);
  // An integer counts as a number and comes back as a double.
  EXPECT_EQ(hv::strictNumber({{"Level", 3}}, "Level", 0.0), 3.0);
  EXPECT_EQ(hv::strictNumber(json::object(), "Level", 0.5), 0.5);
  const auto refused = [](const std::function<void()>& read, const char* text) {
    EXPECT_THAT(read, ThrowsMessage<std::runtime_error>(StrEq(text)));
  };
  for (const json& value : {json(5), json(nullptr), json::array({"a"}), json::object(), json(true)}) {
    SCOPED_TRACE(value.dump());
    refused([&] { hv::strictText({{"Text", value}}, "Text"); }, "“Text” bir metin olmalı.");
    // The caller's message replaces the default one that names the field.
    refused([&] { hv::requiredText({{"Path", value}}, "Path", "Pano dosyası yok."); }, "Pano dosyası yok.");
    // Each reader is skipped for the one type it accepts.
    if (!value.is_boolean())
      refused([&] { hv::strictFlag({{"Flag", value}}, "Flag", false); }, "“Flag” true veya false olmalı.");
    if (!value.is_number())
      refused([&] { hv::strictNumber({{"Level", value}}, "Level", 0.0, "Ses paketi geçersiz."); },
              "Ses paketi geçersiz.");
  }
  // 1 is not taken as true, so there is no truthiness conversion.
  refused([] { hv::strictFlag({{"Flag", 1}}, "Flag", false); }, "“Flag” true veya false olmalı.");
  refused([] { hv::strictNumber({{"Level", "1"}}, "Level", 0.0); }, "“Level” bir sayı olmalı.");
  refused([] { hv::requiredText(json::object(), "Name"); }, "“Name” bir metin olmalı.");
  // A packet that is not an object is refused with the caller's message, whereas textField returns
  // "" for it.
  for (const json& notAnObject : {json::array({"Kind", "x"}), json("Kind"), json(1), json(nullptr)})
    refused([&] { hv::strictText(notAnObject, "Kind", "Paket geçersiz."); }, "Paket geçersiz.");
}

TEST(JsonNesting, DepthIsCountedOutsideStringsOnly) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The default limit is 256: 256 nested arrays pass and 257 fail.
  EXPECT_TRUE(hv::jsonNestingWithin(nested(256)));
  EXPECT_FALSE(hv::jsonNestingWithin(nested(257)));
  // A million unclosed '[' exceed the limit.
  EXPECT_FALSE(hv::jsonNestingWithin(std::string(1 << 20, '[')));
  // Brackets inside a string value are not counted.
  EXPECT_TRUE(hv::jsonNestingWithin(R"({"a":")" + std::string(1000, '[') + R"("})"));
  // \" does not end the string, so the [[[[ stays inside it; the outside depth is {, [, { = 3,
  // which is within 3.
  EXPECT_TRUE(hv::jsonNestingWithin(R"({"a":"\"[[[[","b":[{}]})", 3));
  // The string ends after \\, so "b" counts as { [ [ { = 4, which is over 3.
  EXPECT_FALSE(hv::jsonNestingWithin(R"({"a":"\\","b":[[{}]]})", 3));  // an escaped backslash ends no string
  // parseJson keeps the same limit: 256 levels parse into a one-element outer array, and deeper or
  // unbalanced input throws.
  EXPECT_EQ(hv::parseJson(nested(256)).size(), 1u);
  EXPECT_THROW(hv::parseJson(std::string(1 << 20, '[')), std::exception);
  EXPECT_THROW(hv::parseJson(nested(300)), std::exception);
}

}  // namespace
