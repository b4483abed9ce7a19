// The sidebar's lit entry against the page shown, over the scripted core,
// with a remote session open: whichever page was chosen last, "Uzak
// masaüstü" shows the session's page and lights its own entry alone.
#include <cstdlib>

#include "common.h"
#include "meetings_pages_fixture.h"
#include "meetings/meeting.h"
#include "meetings/meeting_windows.h"
#include "ui/ui_test_support.h"
#include "viewer/viewer.h"

namespace {

using mwtest::MeetingsPagesTest;
using mwtest::Stub;

constexpr char16_t const* kEntries[] = {u"Home", u"Meetings", u"Contacts", u"Messenger", u"Support", u"DesktopSession"};

struct Chosen {
  char const* name;
  char16_t const* entry;  // the sidebar entry chosen before "Uzak masaüstü"
};

class SessionPageEntry : public MeetingsPagesTest, public testing::WithParamInterface<Chosen> {
 protected:
  void choose(char16_t const* entry) {
    auto const button = nativeui::findControl<ui::Button>(main->root, entry);
    ASSERT_TRUE(pumpUntil([&] { return button.ActualWidth() > 0; }));
    uitest::click(main->window, button);
    uitest::drain();
  }
  // The entries drawn as the active one: the left bar of the lit entry.
  std::vector<std::u16string> lit() const {
    std::vector<std::u16string> out;
    for (auto const* entry : kEntries)
      if (nativeui::findControl<ui::Button>(main->root, entry).BorderThickness().Left > 0) out.push_back(entry);
    return out;
  }
  // The pages of the window's page column that show.
  std::vector<ui::FrameworkElement> shownPages() const {
    std::vector<ui::FrameworkElement> out;
    for (auto const& child : main->root.as<ui::Grid>().Children())
      if (auto page = child.try_as<ui::FrameworkElement>();
          page && ui::Grid::GetColumn(page) == 1 && page.Visibility() == ui::Visibility::Visible)
        out.push_back(page);
    return out;
  }
};

TEST_P(SessionPageEntry, ShowsTheSessionAndLightsOnlyItsEntry) {
  open();
  Stub::connectWelcomes({{"Kind", "welcome"}, {"Text", "Salon PC"}});
  main->parts().connection.Target.Text(u"kod");
  main->connectingNow();
  ASSERT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled(); }));
  auto* session = main->parts().connection.viewers.at(0).get();
  ASSERT_TRUE(session->pageRoot);
  EXPECT_EQ(lit(), std::vector<std::u16string>{u"DesktopSession"});

  choose(GetParam().entry);
  EXPECT_EQ(lit(), std::vector<std::u16string>{GetParam().entry});
  EXPECT_EQ(session->pageRoot.Visibility(), ui::Visibility::Collapsed);

  choose(u"DesktopSession");
  auto const shown = shownPages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], session->pageRoot);
  EXPECT_EQ(lit(), std::vector<std::u16string>{u"DesktopSession"});
}

INSTANTIATE_TEST_SUITE_P(Entries, SessionPageEntry,
                         testing::Values(Chosen{"Contacts", u"Contacts"}, Chosen{"Messenger", u"Messenger"},
                                         Chosen{"Meetings", u"Meetings"}, Chosen{"Support", u"Support"},
                                         Chosen{"Home", u"Home"}),
                         [](testing::TestParamInfo<Chosen> const& info) { return std::string(info.param.name); });

}  // namespace
