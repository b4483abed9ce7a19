// The program's dialogs that start with a text box, opened as a person opens
// them over the scripted core: what is typed the moment one opens lands in
// its box, the dialog keeps its size however much is typed, and the support
// ticket's wrapped description shows every character typed.
#include <QString>

#include <cstdlib>

#include "common.h"
#include "meetings_pages_fixture.h"
#include "meetings/meeting.h"
#include "meetings/meeting_windows.h"
#include "ui/ui_test_support.h"
#include "ui/visual_tree.h"

namespace {

using mwtest::MeetingsPagesTest;
using nlohmann::json;

class DialogBoxesTest : public MeetingsPagesTest {
 protected:
  void clickNamed(char16_t const* name) {
    auto const button = nativeui::findControl<ui::Button>(main->root, name);
    ASSERT_TRUE(pumpUntil([&] { return button.ActualWidth() > 0; }));
    uitest::click(main->window, button);
  }
  // The button of the shown meetings page.
  void clickOnPage(char16_t const* name) {
    ASSERT_FALSE(nativeui::meetingWindows.empty());
    auto const button = nativeui::findControl<ui::Button>(nativeui::meetingWindows[0]->layout.root, name);
    ASSERT_TRUE(pumpUntil([&] { return button.ActualWidth() > 0; }));
    uitest::click(main->window, button);
  }
  ui::ContentDialog waitForDialog() {
    pumpUntil([&] { return static_cast<bool>(mwtest::openDialog(main->window)); });
    return mwtest::openDialog(main->window);
  }
  static std::vector<ui::TextBox> boxesIn(ui::ContentDialog const& dialog) {
    std::vector<ui::TextBox> out;
    for (auto const& d : uitest::descendants(dialog.Content().as<ui::DependencyObject>()))
      if (auto box = d.try_as<ui::TextBox>()) out.push_back(box);
    return out;
  }
};

enum class Opening { Rename, AddContact, CreateGroup, NewTicket };

struct OpenedDialog {
  char const* name;
  char16_t const* title;
  Opening opening;
  char16_t const* boxHolds;  // the first box's text when it opens
};

class EveryDialogWithABox : public DialogBoxesTest, public testing::WithParamInterface<OpenedDialog> {
 protected:
  // As a person opens it: the card's menu item, the page's and the centre's buttons.
  void openDialog(Opening opening) {
    switch (opening) {
      case Opening::Rename: main->renameHistory("111111111"); break;
      case Opening::AddContact:
      case Opening::CreateGroup:
        clickNamed(u"Contacts");
        clickOnPage(opening == Opening::AddContact ? u"AddPerson" : u"AddGroup");
        break;
      case Opening::NewTicket:
        clickNamed(u"Support");
        main->createSupportTicket();
        break;
    }
  }
};

// The keys typed the moment the dialog shows go into its first box; typing
// far more than the box shows (within its limit) leaves the dialog and the
// box as they were.
TEST_P(EveryDialogWithABox, TakesTheKeysTypedAtOnceAndKeepsItsSize) {
  auto const& c = GetParam();
  writeHistoryFile(json::array({{{"Alias", ""}, {"Id", "111111111"}, {"Name", "Salon"}, {"Owner", "u1"}}}));
  open();
  openDialog(c.opening);
  auto const dialog = waitForDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), c.title);
  auto const boxes = boxesIn(dialog);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].Text(), c.boxHolds);
  QRect const dialogBefore = uitest::pixelBounds(dialog);
  QRect const boxBefore = uitest::pixelBounds(boxes[0]);
  ASSERT_TRUE(uitest::typeText(QStringLiteral("Ayşe Öz")));
  EXPECT_EQ(boxes[0].Text(), std::u16string(c.boxHolds) + u"Ayşe Öz");
  // The size is checked whatever became of the first keys.
  ASSERT_TRUE(boxes[0].Focus(ui::FocusState::Programmatic));
  ASSERT_TRUE(uitest::typeText(uitest::numberedText(15)));
  main->root.UpdateLayout();
  uitest::drain();
  EXPECT_EQ(boxes[0].Text(), std::u16string(c.boxHolds) + u"Ayşe Öz" + uitest::numberedText(15).toStdU16String());
  EXPECT_EQ(uitest::pixelBounds(dialog), dialogBefore);
  EXPECT_EQ(uitest::pixelBounds(boxes[0]), boxBefore);
  uitest::click(main->window, mwtest::dialogButton(dialog, u"Vazgeç"));
  EXPECT_TRUE(pumpUntil([&] { return !mwtest::openDialog(main->window); }));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, EveryDialogWithABox,
    testing::Values(OpenedDialog{"Rename", u"Bilgisayarın ismini değiştir", Opening::Rename, u"Salon"},
                    OpenedDialog{"AddContact", u"Kişi ekle", Opening::AddContact, u""},
                    OpenedDialog{"CreateGroup", u"Grup oluştur", Opening::CreateGroup, u""},
                    OpenedDialog{"NewTicket", u"Yeni destek talebi", Opening::NewTicket, u""}),
    [](testing::TestParamInfo<OpenedDialog> const& info) { return std::string(info.param.name); });

// The new ticket's description, typed line after wrapped line: every
// character of every line shows, the ends of the lines too.
TEST_F(DialogBoxesTest, TheTicketsDescriptionShowsEveryCharacterTyped) {
  open();
  clickNamed(u"Support");
  main->createSupportTicket();
  auto const dialog = waitForDialog();
  ASSERT_TRUE(dialog);
  auto const boxes = boxesIn(dialog);
  ASSERT_EQ(boxes.size(), 2u);
  ASSERT_TRUE(boxes[1].Focus(ui::FocusState::Programmatic));
  ASSERT_TRUE(uitest::typeText(uitest::numberedText(80)));
  main->root.UpdateLayout();
  uitest::drain();
  EXPECT_EQ(boxes[1].Text(), uitest::numberedText(80).toStdU16String());
  auto const seen = uitest::textLinesSeen(boxes[1]);
  EXPECT_GE(seen.inView, 4);
  EXPECT_EQ(seen.cut, 0) << "of " << seen.inView << " lines";
  // The subject box beside it ends where the description does.
  EXPECT_EQ(uitest::pixelBounds(boxes[0]).right(), uitest::pixelBounds(boxes[1]).right());
  uitest::click(main->window, mwtest::dialogButton(dialog, u"Vazgeç"));
  EXPECT_TRUE(pumpUntil([&] { return !mwtest::openDialog(main->window); }));
}

}  // namespace
