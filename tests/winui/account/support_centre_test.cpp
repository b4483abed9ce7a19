// The support centre with a fake core: the page's counts, rows, search and
// filter, the two ticket dialogs, and account states it was not made for.
#include <gmock/gmock.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <ctime>

#include "account/account.h"
#include "account_fixture.h"
#include "common.h"
#include "ui_test_support.h"

using nlohmann::json;

namespace accounttest {
namespace {

// Foreground colours expected of the badge text: open but unanswered, answered, and waiting for a
// reply.
constexpr ui::Color kOpenBadge{0xFF, 0xFF, 0x69, 0x93};
constexpr ui::Color kAnswered{0xFF, 0x40, 0xCD, 0x91};
constexpr ui::Color kWaiting{0xFF, 0xF1, 0xB1, 0x4E};

class SupportCentreTest : public AccountWindowTest {
 protected:
  // A fixed UTC+3 zone with no daylight saving (POSIX TZ inverts the sign) keeps the date cell the
  // same on any machine: 1700000000 is 22:13 UTC on 14.11.2023, so it is shown as 15.11.2023 ·
  // 01:13.
  void SetUp() override {
    AccountWindowTest::SetUp();
    ::setenv("TZ", "TRT-3", 1);
    ::tzset();
  }
  // Signed in with these tickets, the page shown.
  void showWith(json support) {
    // Every request gets the same profile reply, with the given tickets captured by value, so
    // later refreshes keep the list.
    core->script([support](json const&) { return profileReply(false, support); });
    open();
    main->showSupport();
    ASSERT_TRUE(main->parts().support.supportPage);
  }
  // Writes into the account state and redraws at once without asking the core, so a test can show
  // shapes the core would not send.
  void setTickets(json support) {
    main->parts().account.accountState["support"] = std::move(support);
    main->renderSupport();
  }
  // The four count texts in the order the page lays them out.
  std::vector<std::u16string> counts() {
    std::vector<std::u16string> out;
    for (auto const& count : main->parts().support.supportCounts) out.push_back(count.Text());
    return out;
  }
  // The ticket rows (the header row left out).
  std::vector<ui::Grid> rows() {
    std::vector<ui::Grid> out;
    auto children = main->parts().support.supportList.Children();
    // Child 0 is the header. Only Grid children count, so the empty-state block is never taken for
    // a row.
    for (uint32_t i = 1; i < children.Size(); ++i)
      if (auto grid = children.GetAt(i).try_as<ui::Grid>()) out.push_back(grid);
    return out;
  }
  static std::u16string badgeOf(ui::Grid const& row) { return textsIn(row.Children().GetAt(0))[0]; }
  // The badge is a Border wrapping one TextBlock, and its colour is that block's foreground.
  static ui::Color badgeColour(ui::Grid const& row) {
    return colourOf(row.Children().GetAt(0).as<ui::Border>().Child().as<ui::TextBlock>().Foreground());
  }
  static std::u16string cell(ui::Grid const& row, uint32_t column, size_t line = 0) {
    return textsIn(row.Children().GetAt(column))[line];
  }
  // The result is non-empty only when the list ends with the two-line "no records" block, so an
  // empty string means that block is not shown.
  std::u16string emptyHint() {
    auto children = main->parts().support.supportList.Children();
    auto const texts = textsIn(children.GetAt(children.Size() - 1));
    return texts.size() == 2 && texts[0] == u"Destek kaydı bulunamadı" ? texts[1] : u"";
  }
  // The explicit render after draining keeps the check from depending on whether the text change
  // redraws the list by itself.
  void search(std::u16string_view text) {
    main->parts().support.supportSearch.Text(text);
    uitest::drain();
    main->renderSupport();
  }
};

// Signed out, no support page is built; the account flyout opens in its place.
TEST_F(SupportCentreTest, SignedOutTheSupportButtonOpensTheAccountFlyout) {
  open();
  main->showSupport();
  EXPECT_FALSE(main->parts().support.supportPage);
  ASSERT_TRUE(main->parts().account.accountFlyout);
  EXPECT_TRUE(hasText(main->parts().account.accountFlyout.Content(), u"Hesabım"));
}

TEST_F(SupportCentreTest, CountsRowsAndTheRefreshRedrawsTheVisiblePage) {
  showWith({{{"state", "open"}}, {{"state", "waiting"}}, {{"state", "pending"}}});
  EXPECT_EQ(counts(), (std::vector<std::u16string>{u"1", u"3", u"0", u"0"}));
  EXPECT_EQ(rows().size(), 3u);
  // Filter 2 keeps two of the three tickets, and the first of them shows the waiting badge.
  main->parts().support.supportFilter.SelectedIndex(2);
  uitest::drain();
  main->renderSupport();
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(badgeOf(rows()[0]), u"Yanıt bekleniyor");
  EXPECT_EQ(badgeColour(rows()[0]), kWaiting);
  main->parts().support.supportFilter.SelectedIndex(0);
  uitest::drain();

  // A refresh while the page shows redraws it.
  core->script([](json const&) { return profileReply(false, {{{"state", "closed"}}}); });
  // Only the refresh runs here, with no renderSupport call, so the new counts show that the
  // refresh redraws the visible page.
  tick();
  EXPECT_EQ(counts(), (std::vector<std::u16string>{u"0", u"0", u"0", u"1"}));
}

TEST_F(SupportCentreTest, RowsShowStateCutsAndLastChange) {
  showWith(json::array());
  // Each text puts a surrogate pair where its cell is cut. The expectations show every cut ending
  // before the pair, keeping neither half of it nor anything after it.
  std::u16string const pair = u"\U0001F600";
  std::u16string const message = std::u16string(71, u'm') + pair + u"sonrası";
  std::u16string const reply = std::u16string(57, u'r') + pair + u"xx";
  std::u16string const id = u"ABCDEFGHIJK" + pair + u"rest";
  // The updatedAt values cover the forms the date cell meets: an object with _seconds, a plain
  // string, an integer, a non-numeric seconds field, a fraction and a value far out of range.
  setTickets({{{"id", nativeui::toUtf8(id)},
               {"subject", "Konu"},
               {"message", nativeui::toUtf8(message)},
               {"reply", nativeui::toUtf8(reply)},
               {"state", "open"},
               {"updatedAt", {{"_seconds", 1700000000}}}},
              {{"state", "beklemede"}, {"updatedAt", "dün"}},
              {{"id", "X"}, {"updatedAt", 42}},
              {{"updatedAt", {{"seconds", "x"}}}},
              {{"updatedAt", 1.5}},
              {{"updatedAt", {{"_seconds", 1e300}}}}});
  auto const r = rows();
  ASSERT_EQ(r.size(), 6u);
  // A ticket whose state is "open" but which has a reply reads as answered.
  EXPECT_EQ(badgeOf(r[0]), u"Yanıtlandı");
  EXPECT_EQ(badgeColour(r[0]), kAnswered);
  EXPECT_EQ(cell(r[0], 1, 1), std::u16string(71, u'm'));
  EXPECT_EQ(cell(r[0], 2), u"#ABCDEFGHIJK");
  EXPECT_EQ(cell(r[0], 3), u"15.11.2023 · 01:13");
  EXPECT_EQ(cell(r[0], 4), std::u16string(57, u'r'));
  // The unknown state "beklemede" falls back to the open badge.
  EXPECT_EQ(badgeOf(r[1]), u"Açık");
  EXPECT_EQ(badgeColour(r[1]), kOpenBadge);
  // A ticket with no subject, message, id or reply gets the placeholder texts for each.
  EXPECT_EQ(cell(r[1], 1, 0), u"İsimsiz talep");
  EXPECT_EQ(cell(r[1], 1, 1), u"Açıklama bulunmuyor.");
  EXPECT_EQ(cell(r[1], 2), u"—");
  EXPECT_EQ(cell(r[1], 3), u"dün");
  EXPECT_EQ(cell(r[1], 4), u"Destek ekibinin yanıtı bekleniyor.");
  EXPECT_EQ(cell(r[2], 3), u"42");
  // The last three malformed dates all show a dash.
  for (int i : {3, 4, 5}) EXPECT_EQ(cell(r[i], 3), u"—") << i;
  EXPECT_EQ(counts(), (std::vector<std::u16string>{u"5", u"5", u"1", u"0"}));
}

TEST_F(SupportCentreTest, SearchLowersOnlyAToZAndTheHintsTellWhy) {
  showWith(json::array());
  EXPECT_EQ(rows().size(), 0u);
  EXPECT_EQ(emptyHint(), u"İlk destek talebinizi oluşturabilirsiniz.");
  // With a filter that matches nothing, the hint changes from "create your first ticket" to
  // "change your criteria".
  main->parts().support.supportFilter.SelectedIndex(4);
  uitest::drain();
  main->renderSupport();
  EXPECT_EQ(emptyHint(), u"Arama veya filtre ölçütlerinizi değiştirin.");
  main->parts().support.supportFilter.SelectedIndex(0);
  uitest::drain();

  // The search reaches the message and the reply as well as the subject.
  setTickets({{{"subject", "abc"}, {"message", "çay"}}, {{"subject", "x"}, {"reply", "İade"}}});
  search(u"ABC");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(cell(rows()[0], 1), u"abc");
  // Only A to Z are lowered, so "Ç" stays upper case and does not match "çay".
  search(u"Ç");
  EXPECT_EQ(rows().size(), 0u);
  EXPECT_EQ(emptyHint(), u"Arama veya filtre ölçütlerinizi değiştirin.");
  // "I" lowers to "i", never to a dotless "ı", and "İ" stays.
  search(u"IADE");
  // "IADE" lowers to "iade", which is not found in "İade", because "İ" is left as it is.
  EXPECT_EQ(rows().size(), 0u);
  search(u"İade");
  EXPECT_EQ(rows().size(), 1u);
  // Hiding and showing the page keeps the search.
  nativeui::findControl<ui::Button>(main->root, u"Home");
  // Collapsing the page and showing it again must keep both the search text and the filtered rows.
  main->parts().support.supportPage.Visibility(ui::Visibility::Collapsed);
  main->showSupport();
  EXPECT_EQ(main->parts().support.supportSearch.Text(), u"İade");
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SupportCentreTest, PagesDrawWhateverTheStateHolds) {
  showWith(json::array());
  struct Case {
    char const* name;
    json state;
    size_t rows;
  };
  // As many tickets as a whole profile reply of the back end can hold.
  json many = json::array();
  for (int i = 0; i < 10000; ++i) many.push_back({{"id", std::to_string(i)}, {"subject", "Talep"}});
  // Each case is a state the core should not send: support as an object draws no rows, non-object
  // entries are skipped, and fields of the wrong type still give a row.
  Case const cases[] = {
      {"support an object", {{"profile", {{"name", "A"}}}, {"support", {{"state", "open"}}}}, 0},
      {"number entries", {{"profile", json::object()}, {"support", {1, 2.5, "x", nullptr, {{"state", "closed"}}}}}, 1},
      {"profile a string", {{"profile", "A"}, {"support", {{{"subject", 5}, {"message", json::array()}}}}}, 1},
      {"10,000 tickets", {{"profile", json::object()}, {"support", many}}, 10000},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    main->parts().account.accountState = c.state;
    main->renderSupport();
    EXPECT_EQ(rows().size(), c.rows);
    uitest::drain();
    // The account flyout is opened and closed with each state as well, so it must draw it too.
    main->showAccount(true);
    uitest::drain();
    main->showAccount(false);
    main->parts().account.accountFlyout.Hide();
    uitest::drain();
  }
  // The rows in view are drawn, the last one once scrolled to.
  auto const shown = rows();
  ASSERT_EQ(shown.size(), 10000u);
  auto subjectOf = [](ui::Grid const& row) {
    // The subject is the first TextBlock of the stack in column 1.
    return row.Children().GetAt(1).as<ui::StackPanel>().Children().GetAt(0).as<ui::TextBlock>();
  };
  QWidget* first = uitest::widgetOf(subjectOf(shown.front()));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  // Only rows in view get a widget, so the last of 10,000 rows has none before scrolling.
  EXPECT_EQ(uitest::widgetOf(subjectOf(shown.back())), nullptr);
  // The page's first visual child is the scroller around the list.
  auto scroller = ui::VisualTreeHelper::GetChild(main->parts().support.supportPage, 0).as<ui::ScrollViewer>();
  // Scrolling to the full scrollable height brings the last row into view.
  scroller.ChangeView(std::nullopt, scroller.ScrollableHeight(), std::nullopt);
  uitest::drain();
  QWidget* last = uitest::widgetOf(subjectOf(shown.back()));
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->isVisible());
  EXPECT_EQ(textsIn(shown.back())[1], u"Talep");
}

TEST_F(SupportCentreTest, DialogWidthsFollowTheRoot) {
  showWith(json::array());
  // A 400-wide root narrows the new-ticket dialog to 320. At 2000 it is 560, and the ticket view
  // is 620.
  rootWidth(400);
  main->createSupportTicket();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  EXPECT_EQ(openDialog(main->window).Content().as<ui::FrameworkElement>().Width(), 320);
  answerDialog(u"Vazgeç");
  rootWidth(2000);
  main->createSupportTicket();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  EXPECT_EQ(openDialog(main->window).Content().as<ui::FrameworkElement>().Width(), 560);
  answerDialog(u"Vazgeç");
  main->showSupportTicket({{"state", "open"}, {"reply", "Tamamdır"}});
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto dialog = openDialog(main->window);
  EXPECT_EQ(dialog.Content().as<ui::FrameworkElement>().Width(), 620);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Destek talebi");
  auto const texts = textsIn(dialog);
  EXPECT_THAT(texts, testing::Contains(u"Yanıtlandı"));
  EXPECT_THAT(texts, testing::Contains(u"Tamamdır"));
  // A ticket without an id still shows the label, with nothing after the "#".
  EXPECT_THAT(texts, testing::Contains(u"Talep no: #"));
  answerDialog(u"Kapat");
  // An empty ticket shows the waiting text in place of a reply.
  main->showSupportTicket(json::object());
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  EXPECT_THAT(textsIn(openDialog(main->window)), testing::Contains(u"Destek ekibinin yanıtı bekleniyor."));
  answerDialog(u"Kapat");
}

TEST_F(SupportCentreTest, NewTicketDialogChecksFieldsAndWaitsForABusyAccount) {
  showWith(json::array());
  // Forgets the requests logged so far, so the later checks see only what the dialog sends.
  core->clear();
  main->createSupportTicket();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto dialog = openDialog(main->window);
  auto const boxes = textBoxesIn(dialog);
  ASSERT_EQ(boxes.size(), 2u);
  auto send = buttonIn(dialog, u"Talebi gönder");
  ASSERT_TRUE(send);

  // Both fields empty: the dialog stays open and shows the required-fields error.
  uitest::click(main->window, send);
  EXPECT_TRUE(openDialog(main->window));
  EXPECT_THAT(textsIn(dialog), testing::Contains(u"Konu ve talep alanları gereklidir."));
  boxes[0].Text(u"  ");
  uitest::drain();
  // A subject of spaces passes the check, so focus moves to the still-empty description box.
  uitest::click(main->window, send);
  QWidget* focused = QApplication::focusWidget();
  QWidget* description = uitest::widgetOf(boxes[1]);
  EXPECT_TRUE(focused && (focused == description || description->isAncestorOf(focused)));

  boxes[1].Text(u"Satır 1\nSatır 2");
  uitest::drain();
  // While the account is busy, sending leaves the dialog open with a wait message and sends
  // nothing.
  main->parts().account.accountBusy = true;
  uitest::click(main->window, send);
  EXPECT_TRUE(openDialog(main->window));
  EXPECT_THAT(textsIn(dialog), testing::Contains(u"İşlem sürüyor. Lütfen tamamlanmasını bekleyin."));
  EXPECT_TRUE(core->accountRequests().empty());

  main->parts().account.accountBusy = false;
  // The support action gets an id back, and every other request, including the refresh that
  // follows, gets a profile.
  core->script([](json const& request) -> json {
    return request.value("action", "") == "support" ? json{{"id", "x"}} : profileReply();
  });
  uitest::click(main->window, send);
  // Two actions, the support request and then a refresh, and the dialog closed.
  ASSERT_TRUE(waitFor([&] { return !openDialog(main->window) && core->actions().size() == 2 && !main->parts().account.accountBusy; }));
  // Sent as the box holds it: its line breaks are CR, as WinUI's are.
  EXPECT_EQ(core->accountRequests()[0],
            (json{{"Kind", "account"}, {"action", "support"}, {"subject", "  "}, {"message", "Satır 1\rSatır 2"}}));
  // A ticket that was sent leaves no draft behind.
  EXPECT_TRUE(main->parts().account.supportDraft.subject.empty());
}

}  // namespace
}  // namespace accounttest
