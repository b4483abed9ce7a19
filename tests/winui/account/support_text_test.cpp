// The support centre's text rules: states and counts, cuts, the search's
// lower case, blank texts and the last-change column.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "account/support_text.h"

using nlohmann::json;
using nativeui::TicketCategory;

namespace {

// The cases show that a ticket's state is its "state" only when that is a string, and "open"
// otherwise. A non-empty string "reply" turns "open" into "answered". Matching is case sensitive,
// so "Closed" falls into the open category. "waiting" and "pending" both count as awaiting a
// reply.
TEST(SupportText, StatesCategoriesAndCounts) {
  struct Case {
    json ticket;
    char const* state;
    TicketCategory category;
  };
  Case const cases[] = {
      {json::object(), "open", TicketCategory::open},
      {{{"state", "open"}, {"reply", "Yanıt"}}, "answered", TicketCategory::answered},
      {{{"state", "open"}, {"reply", ""}}, "open", TicketCategory::open},
      {{{"reply", "Yanıt"}}, "answered", TicketCategory::answered},
      {{{"state", "waiting"}, {"reply", "x"}}, "waiting", TicketCategory::awaitingReply},
      {{{"state", "pending"}}, "pending", TicketCategory::awaitingReply},
      {{{"state", "closed"}}, "closed", TicketCategory::closed},
      {{{"state", "Closed"}}, "Closed", TicketCategory::open},
      {{{"state", "beklemede"}}, "beklemede", TicketCategory::open},
      {{{"state", 7}}, "open", TicketCategory::open},
      {{{"state", "open"}, {"reply", 5}}, "open", TicketCategory::open},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.ticket.dump());
    EXPECT_EQ(nativeui::ticketState(c.ticket), c.state);
    // The category is taken from the state string, so a reply reaches it only through "answered".
    EXPECT_EQ(nativeui::ticketCategory(nativeui::ticketState(c.ticket)), c.category);
  }
  // Open, waiting, pending: one open, three awaiting a reply.
  json const support = {{{"state", "open"}}, {{"state", "waiting"}}, {{"state", "pending"}},
                        {{"state", "open"}, {"reply", "r"}}, {{"state", "closed"}}, 42, "x", nullptr};
  EXPECT_EQ(nativeui::countTickets(support), (std::array<std::size_t, 4>{1, 3, 1, 1}));
  // A string or a single ticket object in place of an array gives all four counts as zero.
  EXPECT_EQ(nativeui::countTickets("support"), (std::array<std::size_t, 4>{}));
  EXPECT_EQ(nativeui::countTickets({{"state", "open"}}), (std::array<std::size_t, 4>{}));
}

// cutUnits keeps at most the given number of UTF-16 units and drops a high surrogate whose partner
// would fall past the cut.
TEST(SupportText, CutsNeverSplitASurrogatePair) {
  std::u16string const pair = u"\U0001F600";
  struct Case {
    std::u16string text;
    std::size_t units;
    std::u16string cut;
  };
  // With 71 'a' and a limit of 72, unit 72 is the pair's first half, so only the 71 letters stay.
  // With 70 'a' the pair fills units 71 and 72 and is kept.
  Case const cases[] = {
      {std::u16string(100, u'a'), 72, std::u16string(72, u'a')},
      {u"kısa", 72, u"kısa"},
      {std::u16string(71, u'a') + pair + u"b", 72, std::u16string(71, u'a')},
      {std::u16string(70, u'a') + pair + u"b", 72, std::u16string(70, u'a') + pair},
      {u"ABCDEFGHIJK" + pair + u"x", 12, u"ABCDEFGHIJK"},
      {std::u16string(57, u'r') + pair, 58, std::u16string(57, u'r')},
      {pair, 1, u""},
      {u"", 12, u""},
  };
  for (auto const& c : cases) EXPECT_EQ(nativeui::cutUnits(c.text, c.units), c.cut) << c.units;
}

TEST(SupportText, LowerCaseChangesOnlyAToZInEveryLocale) {
  // The Turkish locale folds "I" to a dotless "ı" in towlower; the search must not.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(nativeui::toLower(u"ABC İIÇŞĞÜÖ xyz [@`{ Ä"), u"abc İiÇŞĞÜÖ xyz [@`{ Ä");
  // Under "C" only A–Z change as well, and the process is back on the default locale after the
  // Turkish run.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(nativeui::toLower(u"ZÇ"), u"zÇ");
}

TEST(SupportText, BlankIsNoText) {
  EXPECT_FALSE(nativeui::hasText(u""));
  // No-break, ideographic and em spaces count as blank just like ASCII whitespace.
  EXPECT_FALSE(nativeui::hasText(u" \t\r\n\u00A0\u3000\u2003"));
  EXPECT_TRUE(nativeui::hasText(u"  a "));
  EXPECT_TRUE(nativeui::hasText(u"\U0001F600"));
}

// The POSIX zone "TRT-3" is three hours ahead of UTC, so 0 seconds reads 01.01.1970 · 03:00.
// 1700000000 (22:13 UTC on 14.11.2023) reads 15.11.2023 · 01:13.
TEST(SupportText, LastChangeColumn) {
  ::setenv("TZ", "TRT-3", 1);
  ::tzset();
  // The int64 maximum fits in an integer, but it lies past any date the calendar conversion can
  // give, so it shows the dash.
  auto const big = std::numeric_limits<std::int64_t>::max();
  struct Case {
    char const* name;
    json ticket;
    std::u16string text;
  };
  // Strings are shown as they are and integers as decimals. "_seconds" is read before "seconds",
  // which is used only when "_seconds" is no integer. Fractions, other types, an absent field and
  // a ticket that is no object give "—".
  Case const cases[] = {
      {"text", {{"updatedAt", "dün"}}, u"dün"},
      {"integer", {{"updatedAt", 42}}, u"42"},
      {"negative integer", {{"updatedAt", -7}}, u"-7"},
      {"large unsigned", {{"updatedAt", 18446744073709551615ull}}, u"18446744073709551615"},
      {"_seconds", {{"updatedAt", {{"_seconds", 1700000000}}}}, u"15.11.2023 · 01:13"},
      {"seconds", {{"updatedAt", {{"seconds", 0}}}}, u"01.01.1970 · 03:00"},
      {"_seconds first", {{"updatedAt", {{"_seconds", 0}, {"seconds", 1700000000}}}}, u"01.01.1970 · 03:00"},
      {"_seconds no number", {{"updatedAt", {{"_seconds", "x"}, {"seconds", 0}}}}, u"01.01.1970 · 03:00"},
      {"seconds a text", {{"updatedAt", {{"seconds", "x"}}}}, u"—"},
      {"fraction", {{"updatedAt", 1.5}}, u"—"},
      {"fraction under _seconds", {{"updatedAt", {{"_seconds", 1.5}}}}, u"—"},
      {"huge float", {{"updatedAt", {{"_seconds", 1e300}}}}, u"—"},
      {"beyond the calendar", {{"updatedAt", {{"_seconds", big}}}}, u"—"},
      {"beyond time_t", {{"updatedAt", {{"_seconds", 18446744073709551615ull}}}}, u"—"},
      {"empty object", {{"updatedAt", json::object()}}, u"—"},
      {"array", {{"updatedAt", json::array({1})}}, u"—"},
      {"bool", {{"updatedAt", true}}, u"—"},
      {"absent", json::object(), u"—"},
      {"ticket no object", 5, u"—"},
  };
  for (auto const& c : cases) EXPECT_EQ(nativeui::lastChangeText(c.ticket), c.text) << c.name;
}

}  // namespace
