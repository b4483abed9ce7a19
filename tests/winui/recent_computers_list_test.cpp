// The remembered computers as data: reading the file, the changes made after
// a connection, a rename and a removal, the merge of a "devices" reply, the
// card texts and the target text a typed identifier becomes.
#include <gtest/gtest.h>

#include <string>

#include "main_window/connect.h"
#include "main_window/recent_computers.h"

namespace {

using nlohmann::json;
using namespace nativeui;

// Builds a well-typed history element with the four keys the loader keeps; Name is "PC-" plus the
// identifier, so it differs both from a welcome's Text and from the identifier fallback.
json entry(std::string const& id, std::string const& owner = "", std::string const& alias = "") {
  return {{"Alias", alias}, {"Id", id}, {"Name", "PC-" + id}, {"Owner", owner}};
}

// Left-pads n with zeros to nine digits, e.g. 7 gives "000000007" and 150 gives "000000150";
// callers pass n with at most nine digits.
std::string deviceId(int n) {
  std::string id = std::to_string(n);
  return std::string(9 - id.size(), '0') + id;
}

// The file holds 150 valid elements; only the first 100 in file order are kept, so 000000001 is at
// index 0, 000000100 at index 99, and 101 to 150 are dropped.
TEST(HistoryFileTest, AtMostOneHundredAreLoaded) {
  json file = json::array();
  for (int i = 1; i <= 150; ++i) file.push_back(entry(deviceId(i)));
  json const list = historyFromText(file.dump());
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["Id"], deviceId(1));
  EXPECT_EQ(list[99]["Id"], deviceId(100));
}

// Each of these drops only its own element: eight or ten digits, a letter in the identifier, a
// non-string Id, a bare number or array, a non-string Name, or a non-boolean Online. A kept
// element is cut down to Alias, Id, Name and Owner, so Online and unknown keys go. Missing strings
// become "", and a missing Name becomes the identifier. Two elements with the same identifier both
// stay.
TEST(HistoryFileTest, OnlyNineDigitIdentifiersAndWellTypedObjectsAreKept) {
  json const list = historyFromText(R"([
    {"Id":"12345678"},
    {"Id":"12345678a"},
    {"Id":"1234567890"},
    {"Id":"012345678","Name":"Ofis","Owner":"u1","Alias":"İş","Online":true,"Extra":1},
    7,
    {"Id":"111111111","Name":5},
    {"Id":222222222},
    ["333333333"],
    {"Id":"444444444","Online":"yes"},
    {"Id":"444444444"}
  ])");
  EXPECT_EQ(list, json::parse(R"([
    {"Alias":"İş","Id":"012345678","Name":"Ofis","Owner":"u1"},
    {"Alias":"","Id":"444444444","Name":"444444444","Owner":""},
    {"Alias":"","Id":"444444444","Name":"444444444","Owner":""}
  ])"));
}

// Empty text, broken JSON, a lone object, null and a bare string all read as an empty array rather
// than failing.
TEST(HistoryFileTest, TextThatIsNoArrayGivesAnEmptyList) {
  for (char const* text : {"", "{", R"({"Id":"123456789"})", "null", "\"123456789\""})
    EXPECT_EQ(historyFromText(text), json::array()) << text;
}

// Builds the "welcome" message of a connection; a null name leaves out Text, the case of a welcome
// that carries no computer name.
json welcome(std::string const& id, std::string const& owner, char const* name = "Salon") {
  json w = {{"Kind", "welcome"}, {"DeviceId", id}, {"DeviceOwner", owner}};
  if (name) w["Text"] = name;
  return w;
}

TEST(HistoryRecordTest, TheComputerMovesToTheTopWithItsAliasWhileTheOwnerStays) {
  // The identifier 222222222 is remembered twice: once with an empty owner and alias "İş", once
  // owned by u9 with alias "Başka".
  json const list = json::array({entry("111111111", "u1", "Ev"), entry("222222222", "", "İş"),
                                 entry("333333333", "u3", "Eski"), entry("222222222", "u9", "Başka")});
  struct Case {
    char const* id;
    char const* owner;
    char const* alias;
  };
  // Each case gives the connected identifier, its owner and the alias the new top element must
  // carry. The same owner keeps the alias, so u1 keeps "Ev", while u2 gets "". For 222222222, u9
  // takes the alias of its own element, and u5 takes "İş" from the element whose owner is empty.
  // An unknown computer starts with "".
  for (Case const c : {Case{"111111111", "u1", "Ev"}, Case{"111111111", "u2", ""},
                       // An empty remembered owner carries over, another owner does not.
                       Case{"222222222", "u9", "Başka"}, Case{"222222222", "u5", "İş"},
                       Case{"444444444", "u4", ""}}) {
    // The welcome's Text becomes Name and its DeviceOwner becomes Owner; Online is set true on the
    // new top element.
    auto const updated = historyWithConnection(list, welcome(c.id, c.owner));
    ASSERT_TRUE(updated) << c.id;
    EXPECT_EQ((*updated)[0], (json{{"Alias", c.alias}, {"Id", c.id}, {"Name", "Salon"}, {"Online", true},
                                   {"Owner", c.owner}}));
    for (size_t i = 1; i < updated->size(); ++i) EXPECT_NE((*updated)[i]["Id"], c.id);
  }
  // Every old entry of the identifier goes, whatever its owner.
  EXPECT_EQ(historyWithConnection(list, welcome("222222222", "u1"))->size(), 3u);
  // Connecting to 222222222 removes both of its elements and adds one, leaving 3 of 4. A computer
  // not yet remembered adds one element, making 5.
  EXPECT_EQ(historyWithConnection(list, welcome("444444444", "u1"))->size(), 5u);
}

// With no DeviceId, or a null message, nothing is returned. A DeviceId alone is enough: Name then
// falls back to the identifier, and Owner and Alias to "".
TEST(HistoryRecordTest, WelcomeWithoutDeviceOrNameOrOwner) {
  EXPECT_FALSE(historyWithConnection(json::array(), {{"Kind", "welcome"}, {"Text", "PC"}}));
  EXPECT_FALSE(historyWithConnection(json::array(), nullptr));
  auto const bare = historyWithConnection(json::array(), {{"DeviceId", "555555555"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, json::parse(R"([{"Alias":"","Id":"555555555","Name":"555555555","Online":true,"Owner":""}])"));
}

// With 100 elements already, the new computer goes first and the last element, 000000100, is
// dropped, so the size stays at the cap of 100.
TEST(HistoryRecordTest, AFullListKeepsTheNewOneAndTheNinetyNineNewest) {
  json list = json::array();
  for (int i = 1; i <= 100; ++i) list.push_back(entry(deviceId(i)));
  auto const updated = historyWithConnection(list, welcome("999999999", "u"));
  ASSERT_EQ(updated->size(), 100u);
  EXPECT_EQ((*updated)[0]["Id"], "999999999");
  EXPECT_EQ((*updated)[1]["Id"], deviceId(1));
  EXPECT_EQ((*updated)[99]["Id"], deviceId(99));
}

TEST(HistoryAliasTest, BlankLongAndUnknownAreRefusedTheRestTrimmed) {
  // The identifier 111111111 appears twice, so a rename can be seen to reach both elements.
  json const list = json::array({entry("111111111"), entry("222222222"), entry("111111111")});
  // An alias that is blank after trimming spaces, tab, CR and LF is refused. So is an unknown
  // identifier, and anything over 80 UTF-16 units.
  EXPECT_FALSE(historyWithAlias(list, "111111111", u"   "));
  EXPECT_FALSE(historyWithAlias(list, "111111111", u" \t\r\n"));
  EXPECT_FALSE(historyWithAlias(list, "333333333", u"Ev"));
  EXPECT_FALSE(historyWithAlias(list, "111111111", std::u16string(81, u'a')));
  // 80 units before trimming is the limit, whatever the trimming leaves.
  EXPECT_TRUE(historyWithAlias(list, "111111111", std::u16string(80, u'a')));
  // One leading space on 80 letters makes 81 units, so the alias is refused even though trimming
  // would leave 80.
  EXPECT_FALSE(historyWithAlias(list, "111111111", u" " + std::u16string(80, u'a')));
  // Surrounding spaces, tab and CR LF are stripped; both 111111111 elements take the alias while
  // 222222222 keeps "".
  auto const renamed = historyWithAlias(list, "111111111", u" \tÇalışma Odası\r\n ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed)[0]["Alias"], "Çalışma Odası");
  EXPECT_EQ((*renamed)[1]["Alias"], "");
  EXPECT_EQ((*renamed)[2]["Alias"], "Çalışma Odası");
  EXPECT_EQ(shownName((*renamed)[0]), "Çalışma Odası");
}

TEST(HistoryRemoveTest, EveryEntryOfTheIdentifierGoes) {
  // Removal drops every element of the identifier whatever its owner; removing the only element
  // leaves an empty array.
  json const list = json::array({entry("111111111"), entry("222222222"), entry("111111111", "u")});
  EXPECT_EQ(historyWithout(list, "111111111"), json::array({entry("222222222")}));
  EXPECT_EQ(historyWithout(json::array({entry("222222222")}), "222222222"), json::array());
}

TEST(HistoryMergeTest, DevicesSetTheStateAndAnotherOwnerIsNeverOnline) {
  // Owners are u1, u2, none, u4 and u5, and the fifth element is already marked online before any
  // merge.
  json list = json::array({entry("111111111", "u1"), entry("222222222", "u2"), entry("333333333", ""),
                           entry("444444444", "u4"), entry("555555555", "u5")});
  list[4]["Online"] = true;
  // The first device matches its owner, the second reports a different owner, and the third
  // reports an owner where none is remembered. The fourth carries Unknown, and 555555555 is
  // absent.
  mergeDevices(list, json::parse(R"([
    {"Id":"111111111","Online":true,"Owner":"u1","Name":"x"},
    {"Id":"222222222","Online":true,"Owner":"someone-else"},
    {"Id":"333333333","Online":true,"Owner":"anyone"},
    {"Id":"444444444","Unknown":true}
  ])"));
  EXPECT_EQ(stateLine(list[0]), "111111111 · Çevrimiçi · Paylaşım açık");
  // A different reported owner gives the unknown-state line and isOnline false, even though the
  // device said it was online.
  EXPECT_EQ(stateLine(list[1]), "222222222 · Durum alınamadı");
  EXPECT_FALSE(isOnline(list[1]));
  // An empty remembered owner accepts whatever owner the device reports.
  EXPECT_EQ(stateLine(list[2]), "333333333 · Çevrimiçi · Paylaşım açık");
  EXPECT_EQ(stateLine(list[3]), "444444444 · Durum alınamadı");
  // No device for it: the card keeps what it showed.
  EXPECT_EQ(stateLine(list[4]), "555555555 · Çevrimiçi · Paylaşım açık");

  // unknownDevices over every identifier makes all five cards unknown and none online. This
  // includes 555555555, which the first merge left as it was.
  json ids = json::array();
  for (json const& e : list) ids.push_back(e["Id"]);
  mergeDevices(list, unknownDevices(ids));
  for (json const& e : list) {
    EXPECT_FALSE(isOnline(e));
    EXPECT_TRUE(stateLine(e).ends_with(" · Durum alınamadı"));
  }
  // A device entry with no Online key counts as offline, not unknown.
  mergeDevices(list, json::parse(R"([{"Id":"111111111"}])"));
  EXPECT_EQ(stateLine(list[0]), "111111111 · Çevrimdışı");
}

TEST(HistoryMergeTest, EntriesThatAreNoObjectsAreLeftAlone) {
  // A non-object element (7) passes through merging, removal and a connection untouched. The
  // connection replaces the old 111111111 and keeps 7, so the size stays 2.
  json list = json::array({7, entry("111111111")});
  mergeDevices(list, json::parse(R"([{"Id":"111111111","Online":true}])"));
  EXPECT_EQ(list[0], 7);
  EXPECT_TRUE(isOnline(list[1]));
  EXPECT_EQ(historyWithout(list, "111111111"), json::array({7}));
  EXPECT_EQ(historyWithConnection(list, welcome("111111111", ""))->size(), 2u);
}

TEST(HistoryCardTest, ShownNameIsAliasThenNameThenIdentifier) {
  EXPECT_EQ(shownName({{"Id", "123456789"}, {"Name", "PC"}, {"Alias", "Ev"}}), "Ev");
  EXPECT_EQ(shownName({{"Id", "123456789"}, {"Name", "PC"}, {"Alias", ""}}), "PC");
  EXPECT_EQ(shownName({{"Id", "123456789"}}), "123456789");
  // A present but empty Name is shown as it is; only a missing Name falls back to the identifier.
  EXPECT_EQ(shownName({{"Id", "123456789"}, {"Name", ""}}), "");
}

// One connect-box case: its name becomes the test's name, and it holds the typed text, the
// remembered history and the expected target text.
struct TargetCase {
  char const* name;
  std::u16string typed;
  json history;
  std::u16string expected;
};

class ConnectTargetTest : public ::testing::TestWithParam<TargetCase> {};

// connectTarget returns either the typed text unchanged or a JSON object naming DeviceId and
// ExpectedOwner.
TEST_P(ConnectTargetTest, TypedTextBecomesTheTarget) {
  EXPECT_EQ(connectTarget(GetParam().typed, GetParam().history), GetParam().expected);
}

// Spaces and a hyphen are ignored when the typed text is matched to nine digits, but a tab is not.
// Only a remembered non-empty Owner makes a JSON target, with a quote in the owner escaped. With
// duplicates, the last element's owner wins. Any other text, such as a connection code with
// surrounding spaces, passes through untouched.
INSTANTIATE_TEST_SUITE_P(
    Targets, ConnectTargetTest,
    ::testing::Values(
        TargetCase{"RememberedWithOwner", u"123 456-789", json::parse(R"([{"Id":"123456789","Owner":"u1"}])"),
                   uR"({"DeviceId":"123456789","ExpectedOwner":"u1"})"},
        TargetCase{"OwnerWithQuote", u"123456789", json::parse(R"([{"Id":"123456789","Owner":"a\"b Ö"}])"),
                   uR"({"DeviceId":"123456789","ExpectedOwner":"a\"b Ö"})"},
        TargetCase{"EmptyOwner", u"123 456-789", json::parse(R"([{"Id":"123456789","Owner":""}])"), u"123 456-789"},
        TargetCase{"NoOwner", u"123 456-789", json::parse(R"([{"Id":"123456789"}])"), u"123 456-789"},
        TargetCase{"NotRemembered", u"123 456-789", json::parse(R"([{"Id":"987654321","Owner":"u1"}])"),
                   u"123 456-789"},
        TargetCase{"TabIsNotRemoved", u"123\t456789", json::parse(R"([{"Id":"123456789","Owner":"u1"}])"),
                   u"123\t456789"},
        TargetCase{"ConnectionCode", u" eyJBZGRyZXNzZXMiOlsiMTI3LjAuMC4xIl19 ",
                   json::parse(R"([{"Id":"123456789","Owner":"u1"}])"), u" eyJBZGRyZXNzZXMiOlsiMTI3LjAuMC4xIl19 "},
        TargetCase{"LastMatchWins", u"123456789",
                   json::parse(R"([{"Id":"123456789","Owner":"u1"},{"Id":"123456789","Owner":"u2"}])"),
                   uR"({"DeviceId":"123456789","ExpectedOwner":"u2"})"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
