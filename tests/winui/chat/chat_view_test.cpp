// The chat's poll and view: when a poll is skipped, which replies are
// dropped, and how a list becomes bubbles in the virtualised list.
#include <gmock/gmock.h>

#include "chat_fixture.h"
#include "common.h"
#include "ui/ui_test_support.h"

namespace chattest {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Not;

// Wraps rows as a poll reply, {"messages": [...]}.
json listOf(std::vector<json> messages) { return {{"messages", std::move(messages)}}; }

// ---- polling

struct SkipCase {
  char const* name;
  std::function<void(ChatTest&, nativeui::Meeting&)> arrange;
};

// Each case sets up one condition under which pollChat must send nothing.
class ChatPollSkip : public ChatTest, public testing::WithParamInterface<SkipCase> {};

TEST_P(ChatPollSkip, SendsNothing) {
  openConversation();
  GetParam().arrange(*this, *meeting);
  // Forgets after arranging, so calls caused by the arrangement itself, such as a page switch, are
  // not counted.
  forgetSent();
  meeting->chat.pollChat();
  // Nothing started: only the arrangement is undone.
  meeting->chat.chatPollInFlight = false;
  settle();
  EXPECT_TRUE(sent().empty()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ChatPollSkip,
    testing::Values(
        SkipCase{"test mode", [](ChatTest& t, nativeui::Meeting&) { t.owner->test = true; }},
        SkipCase{"closed", [](ChatTest&, nativeui::Meeting& m) { m.closed = true; }},
        SkipCase{"in flight", [](ChatTest&, nativeui::Meeting& m) { m.chat.chatPollInFlight = true; }},
        SkipCase{"no conversation", [](ChatTest&, nativeui::Meeting& m) { m.chat.chatConversation.clear(); }},
        SkipCase{"meetings outside a call", [](ChatTest&, nativeui::Meeting& m) { m.showPage("meetings"); }},
        SkipCase{"page hidden", [](ChatTest&, nativeui::Meeting& m) { m.layout.root.Visibility(ui::Visibility::Collapsed); }},
        SkipCase{"contacts page",
                 [](ChatTest&, nativeui::Meeting& m) {
                   // Even with a call joined, the contacts page does not poll.
                   m.showPage("contacts");
                   m.call.joined = true;
                 }}),
    [](auto const& info) {
      // Parameter names may hold only letters, digits and underscores, so "test mode" becomes
      // "test_mode".
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

// The open conversation is polled with messengerPoll; once a room is joined, chatPoll carries room
// and client instead. Exactly these two requests are expected, in this order.
TEST_F(ChatTest, PollsTheOpenConversationOrTheJoinedRoomAndDrawsTheReply) {
  answer([](json const&) { return listOf({message("1", "text", "Merhaba")}); });
  openConversation("c7");
  forgetSent();
  meeting->chat.pollChat();
  settle();
  joinRoom("r9", "k3");
  meeting->chat.pollChat();
  settle();
  EXPECT_THAT(sent(), ElementsAre(json{{"action", "messengerPoll"}, {"conversation", "c7"}},
                                  json{{"action", "chatPoll"}, {"room", "r9"}, {"client", "k3"}}));
  EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 1u);
  // A second poll while the first runs starts nothing; the next one polls.
  owner->holdJobs = true;
  forgetSent();
  meeting->chat.pollChat();
  meeting->chat.pollChat();
  owner->releaseJobs();
  settle();
  meeting->chat.pollChat();
  settle();
  EXPECT_EQ(sent().size(), 2u);
}

// The poll is answered only after the page has moved to meetings, so its messenger rows must be
// thrown away: no items and no remembered render.
TEST_F(ChatTest, APageSwitchDropsTheReplyOfTheOldConversation) {
  answer([](json const& r) {
    return r["action"] == "messengerPoll" ? listOf({message("1", "text", "eski")}) : listOf({});
  });
  openConversation();
  meeting->call.joined = true;
  owner->holdJobs = true;
  meeting->chat.pollChat();
  meeting->showPage("meetings");
  owner->releaseJobs();
  settle();
  EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 0u);
  EXPECT_TRUE(meeting->chat.renderedChat.empty());
}

// With jobs held, the second open supersedes the first: the conversation ends as conv-b and the
// third request polls conv-b.
TEST_F(ChatTest, OpeningAThenBOpensOnlyB) {
  answer([](json const& r) -> json {
    if (r["action"] == "messengerOpen") return {{"conversation", "conv-" + r["person"].get<std::string>()}};
    return listOf({});
  });
  meeting->showPage("messenger");
  owner->holdJobs = true;
  meeting->chat.openChat("a", u"Ali");
  // The opening status shows while the open is still held.
  EXPECT_EQ(status(), u"Sohbet açılıyor…");
  meeting->chat.openChat("b", u"Banu");
  owner->releaseJobs();
  settle();
  EXPECT_EQ(meeting->chat.chatConversation, "conv-b");
  EXPECT_EQ(status(), u"Banu · İki kişilik sohbet");
  auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2], (json{{"action", "messengerPoll"}, {"conversation", "conv-b"}}));
}

// A thrown error becomes the status text, while the two drawn cards stay and the in-flight flag is
// cleared.
TEST_F(ChatTest, AFailedPollShowsItsTextAndKeepsTheCards) {
  answer([](json const&) { return listOf({message("1", "text", "a"), message("2", "text", "b")}); });
  openConversation();
  meeting->chat.pollChat();
  settle();
  ASSERT_EQ(meeting->chat.chatPanel.Items().Size(), 2u);
  answer([](json const&) -> json { throw std::runtime_error("Sohbet bulunamadı."); });
  meeting->chat.pollChat();
  settle();
  EXPECT_EQ(status(), u"Sohbet bulunamadı.");
  EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 2u);
  EXPECT_FALSE(meeting->chat.chatPollInFlight);
}

// The room let the call go for a while (its chat was not found) and took
// it back: the next poll that succeeds brings the heading back.
TEST_F(ChatTest, APollThatSucceedsAgainPutsTheHeadingBack) {
  // The failed poll's text replaces the heading until a poll succeeds again.
  meeting->showPage("meetings");
  joinRoom("r9", "k3");
  answer([](json const&) -> json { throw std::runtime_error("Sohbet bulunamadı."); });
  meeting->chat.pollChat();
  settle();
  EXPECT_EQ(status(), u"Sohbet bulunamadı.");
  answer([](json const&) { return listOf({message("1", "text", "yeniden")}); });
  meeting->chat.pollChat();
  settle();
  EXPECT_EQ(status(), u"Toplantı sohbeti");
  EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 1u);
}

// ---- the view

// The card's heading line after a page switch: the open person on the
// messenger page, a hint without one, the meeting's chat on the others,
// which keep the person for the messenger's return.
TEST_F(ChatTest, TheHeadingNamesTheChatOfEachPage) {
  // Each case sets the person's name, switches page and checks the heading; the contacts rows skip
  // the layout check below.
  struct Case {
    char const* page;
    std::u16string person;
    std::u16string heading;
  };
  Case const cases[] = {
      {"messenger", u"", u"Bir kişi seçip merhaba deyin."},
      {"messenger", u"Banu Er", u"Banu Er · İki kişilik sohbet"},
      {"meetings", u"Banu Er", u"Toplantı sohbeti"},
      {"contacts", u"Banu Er", u"Toplantı sohbeti"},
      {"meetings", u"", u"Toplantı sohbeti"},
  };
  auto chatCard = nativeui::findControl<ui::Border>(meeting->layout.root, u"ChatCard");
  for (auto const& c : cases) {
    meeting->chat.chatPersonName = c.person;
    meeting->showPage(c.page);
    EXPECT_EQ(std::u16string(meeting->chat.chatTitle.Text()), c.heading) << c.page;
    if (std::string(c.page) == "contacts") continue;
    // Shown at the top of the card, above the messages.
    uitest::drain();
    // Both points are taken in the card's coordinates, so the heading must start inside the card
    // (Y ≥ 0) and above the message list.
    auto const heading = meeting->chat.chatTitle.TransformToVisual(chatCard).TransformPoint({0, 0});
    auto const messages = meeting->chat.chatPanel.TransformToVisual(chatCard).TransformPoint({0, 0});
    EXPECT_EQ(meeting->chat.chatTitle.Visibility(), ui::Visibility::Visible);
    EXPECT_GT(meeting->chat.chatTitle.ActualHeight(), 0) << c.page;
    EXPECT_GE(heading.Y, 0) << c.page;
    EXPECT_LT(heading.Y, messages.Y) << c.page;
  }
}

// Key order does not matter: the second render keeps the very same item object instead of
// redrawing, and an empty array clears the list.
TEST_F(ChatTest, TheSameListInAnotherKeyOrderIsDrawnOnce) {
  openConversation();
  meeting->chat.renderChat(json::parse(R"([{"id":"1","kind":"text","value":"x","mine":true}])"));
  auto first = meeting->chat.chatPanel.Items().GetAt(0);
  meeting->chat.renderChat(json::parse(R"([{"mine":true,"value":"x","kind":"text","id":"1"}])"));
  EXPECT_TRUE(meeting->chat.chatPanel.Items().GetAt(0) == first);
  meeting->chat.renderChat(json::array());
  EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 0u);
}

TEST_F(ChatTest, BubblesShowTheirKindAndOfferWhatFits) {
  openConversation();
  // A file row without senderName, and a deleted file of one's own whose name must not be offered
  // for saving.
  json file = message("3", "file", "QUJD");
  file.erase("senderName");
  json deletedFile = message("4", "file", "", true);
  deletedFile["deleted"] = true;
  deletedFile["name"] = "a.txt";
  meeting->chat.renderChat(json::array({message("1", "text", "Merhaba"), message("2", "sticker", "dance"), file, deletedFile,
                                   message("", "text", "kimliksiz"), message("6", "sticker", "wave", true)}));
  auto text = card(*meeting, 0);
  EXPECT_THAT(textsOf(text), Contains(u"Merhaba"));
  // Another person's text offers delete and share; the deleted file of one's own offers delete
  // only.
  EXPECT_THAT(menuOf(text), ElementsAre(u"Sil", u"Paylaş"));
  EXPECT_EQ(text.HorizontalAlignment(), ui::HorizontalAlignment::Left);
  // An unknown sticker is an empty text of the sticker size.
  auto unknown = card(*meeting, 1).Child().as<ui::StackPanel>().Children().GetAt(1).as<ui::TextBlock>();
  EXPECT_EQ(unknown.Text(), u"");
  EXPECT_EQ(unknown.FontSize(), 38);
  EXPECT_THAT(textsOf(card(*meeting, 2)), Contains(u"Dosya · Kaydet"));
  auto gone = card(*meeting, 3);
  EXPECT_THAT(textsOf(gone), Contains(u"Bu mesaj silindi."));
  EXPECT_THAT(textsOf(gone), Not(Contains(u"a.txt · Kaydet")));
  EXPECT_THAT(menuOf(gone), ElementsAre(u"Sil"));
  EXPECT_EQ(gone.HorizontalAlignment(), ui::HorizontalAlignment::Right);
  // Without an id there is nothing to name to the service: no menu, and no
  // box in selection mode.
  EXPECT_TRUE(menuOf(card(*meeting, 4)).empty());
  meeting->chat.selectionMode = true;
  // In selection mode an id-less card gets no checkbox in its first slot, while an ordinary card
  // does.
  EXPECT_FALSE(card(*meeting, 4).Child().as<ui::StackPanel>().Children().GetAt(0).try_as<ui::CheckBox>());
  EXPECT_TRUE(card(*meeting, 0).Child().as<ui::StackPanel>().Children().GetAt(0).try_as<ui::CheckBox>());
  meeting->chat.selectionMode = false;
  EXPECT_THAT(textsOf(card(*meeting, 5)), Contains(u"\U0001F44B"));
  // On the meetings page no bubble has a menu.
  joinRoom();
  // After joining a room the same kind of row is drawn without any menu.
  meeting->chat.renderChat(json::array({message("1", "text", "Merhaba")}));
  EXPECT_TRUE(menuOf(card(*meeting, 0)).empty());
}

TEST_F(ChatTest, BubbleWidthsStayBetween120And560) {
  openConversation();
  meeting->chat.renderChat(json::array({message("1", "text", std::string(400, 'x'))}));
  // Too narrow a panel clamps to the 120 floor, too wide to the 560 ceiling, and 300 lands between
  // the two.
  for (auto [width, expected] : {std::pair{60.0, 120.0}, std::pair{1400.0, 560.0}, std::pair{300.0, 284.0}}) {
    meeting->chat.chatPanel.Width(width);
    meeting->chat.chatPanel.UpdateLayout();
    auto c = card(*meeting, 0);
    EXPECT_EQ(c.MaxWidth(), expected) << width;
    EXPECT_EQ(c.MinWidth(), 120);
  }
}

// "mine" as a string breaks the second row: the throw leaves only the first card drawn.
TEST_F(ChatTest, AWrongTypedFieldEndsTheDrawingThere) {
  openConversation();
  json list = json::array({message("1", "text", "a"), message("2", "text", "b"), message("3", "text", "c")});
  list[1]["mine"] = "yes";
  EXPECT_THROW(meeting->chat.renderChat(list), std::exception);
  EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 1u);
  // The same list again draws nothing and raises nothing.
  auto first = meeting->chat.chatPanel.Items().GetAt(0);
  // Rendering the identical list again neither draws nor throws; a later list holding a non-object
  // row throws and keeps the one card.
  EXPECT_NO_THROW(meeting->chat.renderChat(list));
  EXPECT_TRUE(meeting->chat.chatPanel.Items().GetAt(0) == first);
  EXPECT_THROW(meeting->chat.renderChat(json::array({message("1", "text", "a"), 7})), std::exception);
  EXPECT_EQ(meeting->chat.chatPanel.Items().Size(), 1u);
}

// 5001 rows of mixed kinds and lengths; row 5000 is the last one.
TEST_F(ChatTest, AfterFiveThousandMessagesTheLastCardShows) {
  openConversation();
  json list = json::array();
  // i % 2 alternates mine, and text lengths run from 20 to 619 characters.
  for (int i = 0; i < 5000; ++i)
    list.push_back(i % 3 == 0   ? message(std::to_string(i), "text", std::string(20 + (i * 37) % 600, 'k'), i % 2)
                   : i % 3 == 1 ? message(std::to_string(i), "sticker", "party")
                                : message(std::to_string(i), "text", "son " + std::to_string(i)));
  list.push_back(message("last", "text", "en son"));
  meeting->chat.renderChat(list);
  uitest::drain();
  meeting->chat.chatPanel.UpdateLayout();
  auto last = meeting->chat.chatPanel.ContainerFromIndex(5000).try_as<ui::UIElement>();
  ASSERT_TRUE(last);
  EXPECT_THAT(textsOf(last), Contains(u"en son"));
  auto box = uitest::boundsInWindow(meeting->chat.chatPanel);
  auto row = uitest::boundsInWindow(last);
  // The last row's bottom edge meets the panel's bottom within half a pixel, and an early row has
  // no container because the list is virtualised.
  EXPECT_NEAR(row.Y + row.Height, box.Y + box.Height, 0.5);
  EXPECT_FALSE(meeting->chat.chatPanel.ContainerFromIndex(10));
}

TEST_F(ChatTest, SelectionModeTicksBoxesAndKeepsTheScroll) {
  openConversation();
  json list = json::array();
  // Sixty rows with ids "100" to "159", so card 59 is "159" and card 3 is "103".
  for (int i = 0; i < 60; ++i) list.push_back(message(std::to_string(100 + i), "text", "m", i % 2));
  meeting->chat.renderChat(list);
  uitest::drain();
  meeting->chat.chatPanel.UpdateLayout();
  // "Sil" on a bubble enters selection mode with that message chosen.
  auto menu = card(*meeting, 59).ContextFlyout().as<ui::MenuFlyout>();
  auto remove = menu.Items().GetAt(0).as<ui::MenuFlyoutItem>();
  auto target = meeting->chat.chatPanel.ContainerFromIndex(59).as<ui::ListViewItem>().Content().as<ui::FrameworkElement>();
  menu.ShowAt(target);
  uitest::drain();
  uitest::click(owner->window, remove);
  uitest::drain();
  EXPECT_TRUE(meeting->chat.selectionMode);
  EXPECT_EQ(meeting->chat.selectedMessages, (std::set<std::string>{"159"}));
  EXPECT_EQ(meeting->chat.selectionBar.Visibility(), ui::Visibility::Visible);
  auto box = card(*meeting, 59).Child().as<ui::StackPanel>().Children().GetAt(0).as<ui::CheckBox>();
  EXPECT_EQ(box.IsChecked(), true);
  // Ticking a box directly adds that message's id to the selection.
  card(*meeting, 3).Child().as<ui::StackPanel>().Children().GetAt(0).as<ui::CheckBox>().IsChecked(true);
  EXPECT_EQ(meeting->chat.selectedMessages, (std::set<std::string>{"103", "159"}));
  // A changed list in selection mode keeps the place.
  meeting->chat.chatPanel.ScrollToVerticalOffset(0);
  meeting->chat.chatPanel.UpdateLayout();
  list.push_back(message("200", "text", "yeni"));
  meeting->chat.renderChat(list);
  uitest::drain();
  meeting->chat.chatPanel.UpdateLayout();
  EXPECT_EQ(meeting->chat.chatPanel.VerticalOffset(), 0);
  // "İptal" ends it and draws the list to its end again.
  meeting->chat.clearChatSelection();
  uitest::drain();
  meeting->chat.chatPanel.UpdateLayout();
  EXPECT_FALSE(meeting->chat.selectionMode);
  EXPECT_EQ(meeting->chat.selectionBar.Visibility(), ui::Visibility::Collapsed);
  EXPECT_NEAR(meeting->chat.chatPanel.VerticalOffset(), meeting->chat.chatPanel.ScrollableHeight(), 0.5);
  EXPECT_GT(meeting->chat.chatPanel.VerticalOffset(), 0);
}

}  // namespace
}  // namespace chattest
