// What the session page reads of a host's welcome: the monitor list with its
// labels and selection, the rights, and the core's event text, whatever
// shape or values the host sent.
#include <gtest/gtest.h>

#include <string>

#include "viewer/session_events.h"

namespace {

using nlohmann::json;
using namespace nativeui;

// Fractions are truncated (2.9 becomes 2, 1920.5 becomes 1920) and values beyond the range are
// clamped to ±2^53. Non-numeric or missing fields, and a monitor that is not an object at all,
// read as number 1 with size 0 × 0.
TEST(SessionEventsTest, MonitorLabelsReadAnyNumberTheHostSends) {
  struct Case {
    json monitor;
    std::u16string text;
  };
  Case const cases[] = {
      {{{"Id", "DP-1"}, {"Number", 1}, {"Width", 2560}, {"Height", 1440}, {"Primary", true}},
       u"Ekran 1 · Ana · 2560 × 1440"},
      {{{"Number", 2.9}, {"Width", 1920.5}, {"Height", 1080}}, u"Ekran 2 · 1920 × 1080"},
      // Beyond any integer: the conversion itself used to be undefined.
      {{{"Number", 1e300}, {"Width", -1e300}, {"Height", 18446744073709551615u}},
       u"Ekran 9007199254740992 · -9007199254740992 × 9007199254740992"},
      {{{"Number", "bir"}, {"Width", nullptr}, {"Primary", "evet"}}, u"Ekran 1 · 0 × 0"},
      {json::array({1, 2}), u"Ekran 1 · 0 × 0"},
  };
  // The monitor's dump goes into the failure message, so it names the case that failed.
  for (auto const& c : cases) EXPECT_EQ(monitorItemText(c.monitor), c.text) << c.monitor.dump();
}

TEST(SessionEventsTest, TheMonitorListStartsWithAllScreensAndSelectsTheHostsMonitor) {
  json const welcome = {{"Kind", "welcome"},
                        {"Monitor", "HDMI-1"},
                        {"Monitors", json::array({{{"Id", "DP-1"}, {"Number", 1}, {"Width", 1920}, {"Height", 1080}},
                                                  7,
                                                  {{"Id", "HDMI-1"}, {"Number", 2}, {"Width", 1280}, {"Height", 1024}}})}};
  MonitorChoices const choices = monitorChoices(welcome);
  // Entry 0 is "all screens" with an empty id. The non-object entry 7 still takes a slot with an
  // empty id, so the indexes follow the host's list and HDMI-1 lands at index 3.
  EXPECT_EQ(choices.ids, (std::vector<std::string>{"", "DP-1", "", "HDMI-1"}));
  ASSERT_EQ(choices.texts.size(), 4u);
  EXPECT_EQ(choices.texts[0], u"Tüm ekranlar");
  EXPECT_EQ(choices.texts[3], u"Ekran 2 · 1280 × 1024");
  EXPECT_EQ(choices.selected, 3);
  EXPECT_EQ(choices.selectedMonitor, "HDMI-1");

  // If the welcome is null or a string, or "Monitors" is not an array and "Monitor" is not a
  // string, only the all-screens entry is left, and it is selected.
  for (json const& odd : {json(), json("welcome"), json{{"Monitors", "DP-1"}, {"Monitor", 5}}}) {
    MonitorChoices const none = monitorChoices(odd);
    EXPECT_EQ(none.ids, std::vector<std::string>{""}) << odd.dump();
    EXPECT_EQ(none.selected, 0);
  }
}

TEST(SessionEventsTest, RightsComeFromTheFlagAndTheFileNumber) {
  struct Case {
    json welcome;
    bool control, files, full;
  };
  // Control is granted for true and for 1, but not for the string "true". A file number of 1
  // grants files, and 2 grants full access as well. 0, the string "2" and a non-object grant
  // nothing, and 1e300 grants files without full access.
  Case const cases[] = {
      {{{"Flag", true}, {"Number", 2}}, true, true, true},
      {{{"Flag", false}, {"Number", 1}}, false, true, false},
      {{{"Flag", 1}, {"Number", 0}}, true, false, false},
      {{{"Flag", "true"}, {"Number", "2"}}, false, false, false},
      {{{"Number", 1e300}}, false, true, false},
      {json::array(), false, false, false},
  };
  for (auto const& c : cases) {
    WelcomeRights const rights = welcomeRights(c.welcome);
    EXPECT_EQ(rights.control, c.control) << c.welcome.dump();
    EXPECT_EQ(rights.files, c.files) << c.welcome.dump();
    EXPECT_EQ(rights.fullFileAccess, c.full) << c.welcome.dump();
  }
}

TEST(SessionEventsTest, OnlyAnObjectIsAnEvent) {
  EXPECT_EQ(sessionEvent(u"{\"Kind\":\"welcome\",\"Text\":\"Ev bilgisayarı\"}"),
            (json{{"Kind", "welcome"}, {"Text", "Ev bilgisayarı"}}));
  // An array, a bare string, truncated JSON, empty text and a lone high surrogate each yield null.
  for (char16_t const* text : {u"[1]", u"\"welcome\"", u"{\"Kind\":", u"", u"\xD800{}"})
    EXPECT_TRUE(sessionEvent(text).is_null());
  EXPECT_TRUE(sessionEvent(nullptr).is_null());
}

}  // namespace
