// The messenger's contacts and groups on the meetings page, offscreen, over
// a scripted core: the directory card, the people and group views, the row
// menus, the changes they send, dragging into groups, the drag fixture and
// the settings page.
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "messenger_fixture.h"
#include "ui/detail/drag_routing.h"

namespace {

using namespace msgtest;

// ---- the directory card

enum class CardState { Loading, FirstFailed, Current, RefreshFailed };

// The expected card for one fetch state on one page. panel, spinner and retry are visibilities and
// sentence is the card's text; groupArea, groupsLoading and groupsSentence describe the groups
// area.
struct CardCase {
  CardState state;
  char const* page;
  bool panel, spinner, retry;
  char16_t const* sentence;
  bool groupArea, groupsLoading;
  char16_t const* groupsSentence;
};

class DirectoryCard : public MessengerTest, public testing::WithParamInterface<CardCase> {};

// States are reached in order. Current and RefreshFailed first load the sample, then the two
// failed states fetch again with contacts failing. RefreshFailed thus keeps a directory from
// before the failure, and FirstFailed never had one.
TEST_P(DirectoryCard, ShowsTheStateOfTheFetch) {
  auto const& c = GetParam();
  meeting->showPage(c.page);
  if (c.state == CardState::Current || c.state == CardState::RefreshFailed) load(sample());
  if (c.state == CardState::FirstFailed || c.state == CardState::RefreshFailed) {
    failWith("contacts", "Hesap servisi başarısız.");
    // This reply is never read, because the contacts request throws first.
    load(json::object());
  }
  if (c.state == CardState::Loading) {
    // Held jobs keep the fetch pending so the card is caught mid-load; the release at the end lets
    // TearDown's wait finish.
    owner->holdJobs = true;
    meeting->loadContacts();
  }
  EXPECT_EQ(visible(named<ui::StackPanel>(u"ContactsLoading")), c.panel);
  auto spinner = named<ui::ProgressRing>(u"ContactsSpinner");
  EXPECT_EQ(spinner.IsActive(), c.spinner);
  EXPECT_EQ(visible(spinner), c.spinner);
  EXPECT_EQ(named<ui::TextBlock>(u"ContactsLoadingText").Text(), c.sentence);
  EXPECT_EQ(visible(named<ui::Button>(u"RetryContacts")), c.retry);
  EXPECT_EQ(visible(named<ui::StackPanel>(u"GroupArea")), c.groupArea);
  auto groupsLoading = named<ui::TextBlock>(u"GroupsLoading");
  EXPECT_EQ(visible(groupsLoading), c.groupsLoading);
  EXPECT_EQ(groupsLoading.Text(), c.groupsSentence);
  // The lists keep the last directory through a failed refresh.
  EXPECT_EQ(idsOf(meeting->contacts.peopleList).size(), c.state == CardState::RefreshFailed || c.state == CardState::Current ? 3u : 0u);
  if (c.state == CardState::Loading) owner->releaseJobs();
}

constexpr char16_t const* kLoading = u"Kişiler yükleniyor…";
constexpr char16_t const* kFirstFailed = u"Kişiler yüklenemedi. Yeniden deneyin.";
constexpr char16_t const* kRefreshFailed = u"Liste yenilenemedi. Son alınan kişiler gösteriliyor.";
constexpr char16_t const* kGroupsLoading = u"Gruplar yükleniyor…";
constexpr char16_t const* kGroupsFailed = u"Gruplar yüklenemedi.";

// The meetings page shows the group area only once a directory is there, the messenger page never
// shows it, and the contacts page always does. In the Current rows the loading text stays set
// while its panel is hidden.
INSTANTIATE_TEST_SUITE_P(
    States, DirectoryCard,
    testing::Values(CardCase{CardState::Loading, "meetings", true, true, false, kLoading, false, true, kGroupsLoading},
                    CardCase{CardState::Loading, "contacts", true, true, false, kLoading, true, true, kGroupsLoading},
                    CardCase{CardState::Loading, "messenger", true, true, false, kLoading, false, true, kGroupsLoading},
                    CardCase{CardState::FirstFailed, "contacts", true, false, true, kFirstFailed, true, true, kGroupsFailed},
                    CardCase{CardState::FirstFailed, "meetings", true, false, true, kFirstFailed, false, true, kGroupsFailed},
                    CardCase{CardState::Current, "meetings", false, false, false, kLoading, true, false, kGroupsLoading},
                    CardCase{CardState::Current, "contacts", false, false, false, kLoading, true, false, kGroupsLoading},
                    CardCase{CardState::Current, "messenger", false, false, false, kLoading, false, false, kGroupsLoading},
                    CardCase{CardState::RefreshFailed, "meetings", true, false, true, kRefreshFailed, true, false,
                             kGroupsFailed}));

TEST_F(MessengerTest, OneFetchAtATimeRetryAndACompletionAfterCloseChangesNothing) {
  owner->holdJobs = true;
  meeting->loadContacts();
  meeting->loadContacts();
  // The reply is scripted after both calls but before the release, because the core reads it only
  // when the job runs.
  script(sample());
  owner->releaseJobs();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !meeting->contacts.contactsLoading; }, 30s));
  EXPECT_EQ(sent("contacts").size(), 1u);
  EXPECT_EQ(sent("contacts")[0], json({{"action", "contacts"}}));
  EXPECT_TRUE(meeting->contacts.contactsLoaded);

  // The retry button fetches again.
  failWith("contacts", "x");
  // Second fetch: it fails, so contactsError takes the thrown text.
  load(sample());
  EXPECT_EQ(meeting->contacts.contactsError, u"x");
  succeed("contacts");
  uitest::click(owner->window, named<ui::Button>(u"RetryContacts"));
  // Three fetches so far: the first, the failed one and the retry.
  ASSERT_TRUE(uitest::pumpUntil([&] { return sent("contacts").size() == 3 && !meeting->contacts.contactsLoading; }, 30s));
  uitest::drain();
  EXPECT_FALSE(visible(named<ui::Button>(u"RetryContacts")));

  owner->holdJobs = true;
  meeting->loadContacts();
  meeting->onWindowClosed();
  // If applied, this reply would empty the directory; the checks that follow show the late
  // completion is dropped.
  script(json{{"contacts", json::array()}});
  owner->releaseJobs();
  uitest::pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(meeting->contacts.directory, sample());
  // The completion after close never ran its UI part, so the flag stays as it was set.
  EXPECT_TRUE(meeting->contacts.contactsLoading);
  meeting->loadContacts();
  // A fourth request goes out even though contactsLoading is still true after the close.
  EXPECT_EQ(sent("contacts").size(), 4u);
}

TEST_F(MessengerTest, AnEqualReplyKeepsTheRowsAndAReorderRedraws) {
  load(sample());
  auto const first = meeting->contacts.peopleList.Items().GetAt(0);
  auto const firstGroup = meeting->contacts.groupsPanel.Children().GetAt(0);
  load(sample());
  // An equal reply keeps the very same row and group card objects.
  EXPECT_TRUE(meeting->contacts.peopleList.Items().GetAt(0) == first);
  EXPECT_TRUE(meeting->contacts.groupsPanel.Children().GetAt(0) == firstGroup);
  json reordered = sample();
  std::swap(reordered["contacts"][0], reordered["contacts"][2]);
  load(reordered);
  EXPECT_FALSE(meeting->contacts.peopleList.Items().GetAt(0) == first);
  // The rows are rebuilt in the new contact order rather than kept.
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(meeting->contacts.directory, reordered);
}

TEST_F(MessengerTest, InTestModeAFixtureDirectoryCountsAsLoadedWithoutARequest) {
  // In test mode a directory set by hand and rendered counts as loaded, and no fetch is sent.
  owner->test = true;
  meeting->contacts.directory = sample();
  meeting->contacts.renderDirectory();
  EXPECT_TRUE(meeting->contacts.contactsLoaded);
  EXPECT_EQ(idsOf(meeting->contacts.peopleList).size(), 3u);
  EXPECT_TRUE(sent("contacts").empty());
}

// ---- rendering and search

struct SearchCase {
  char16_t const* query;
  std::vector<std::string> ids;
};

class Search : public MessengerTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FoldsOnlyAsciiLetters) {
  load({{"contacts",
         {person("1", "ana", "a@example.com"), person("2", "iz", "i@example.com"), person("3", "şule", "s@example.com"),
          person("4", "İpek", "ipek@EXAMPLE.com"), person("5", "ISIL", "isil@example.com")}}});
  search(GetParam().query);
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), GetParam().ids);
  // The groups keep all their members whatever the search.
  EXPECT_EQ(meeting->contacts.groupsPanel.Children().Size(), 0u);
}

// Letter folding is ASCII only: "ANA" finds "ana" and "isil" finds "ISIL", but "İZ" misses "iz"
// and "Ş" misses "şule". The query matches as one string with spaces: "ana a@" spans the name and
// the address, while "a i" finds nobody even though person 2's address has both letters. Addresses
// are searched, so "example.COM" finds everyone.
INSTANTIATE_TEST_SUITE_P(Queries, Search,
                         testing::Values(SearchCase{u"", {"1", "2", "3", "4", "5"}}, SearchCase{u"ANA", {"1"}},
                                         SearchCase{u"İZ", {}}, SearchCase{u"Ş", {}}, SearchCase{u"ş", {"3"}},
                                         SearchCase{u"İ", {"4"}}, SearchCase{u"isil", {"5"}},
                                         SearchCase{u"ı", {}}, SearchCase{u"example.COM", {"1", "2", "3", "4", "5"}},
                                         SearchCase{u"a i", {}}, SearchCase{u"ana a@", {"1"}}, SearchCase{u"zz", {}}));

TEST_F(MessengerTest, KeystrokesShowAndHideTheSameRowsInTheirOrderAndAChangeMakesNewOnes) {
  load(sample());
  auto const first = peopleRow(0), last = peopleRow(2);
  auto const group = meeting->contacts.groupsPanel.Children().GetAt(0);
  // Each keystroke shows or hides existing rows; the checks after the loop show that the same row
  // objects come back in order.
  for (auto [query, ids] : std::vector<std::pair<std::u16string, std::vector<std::string>>>{
           {u"DEN", {"3"}}, {u"an", {"1", "2"}}, {u"", {"1", "2", "3"}}, {u"ana k", {"1"}}, {u"", {"1", "2", "3"}}}) {
    search(query);
    EXPECT_EQ(idsOf(meeting->contacts.peopleList), ids) << nativeui::toUtf8(query);
  }
  EXPECT_TRUE(peopleRow(0) == first);
  EXPECT_TRUE(peopleRow(2) == last);
  EXPECT_TRUE(meeting->contacts.groupsPanel.Children().GetAt(0) == group);
  // Another page draws its own rows; a row shown again still acts.
  meeting->showPage("contacts");
  // Showing another page rebuilds the rows, and the test then checks that a rebuilt row's menu
  // still sends its change.
  EXPECT_FALSE(peopleRow(0) == first);
  search(u"Can");
  search(u"");
  choose(peopleRow(1), u"Engelle");
  // One change, and two contacts fetches counting the first load.
  settle(1, 2);
  EXPECT_EQ(sent(), (std::vector<json>{{{"action", "blockContact"}, {"id", "2"}}}));
  // A changed directory draws new rows and groups.
  json changed = sample();
  // A changed name makes the reply unequal, so the rows and group cards are rebuilt.
  changed["contacts"][0]["name"] = "Ana Yeni";
  load(changed);
  EXPECT_FALSE(meeting->contacts.groupsPanel.Children().GetAt(0) == group);
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_NE(textsOf(peopleRow(0)).find(u"Ana Yeni"), std::u16string::npos);
}

TEST_F(MessengerTest, GroupsDrawTheirMembersInPeopleOrderAndKeepTheirAccordionState) {
  load(sample());
  ASSERT_EQ(meeting->contacts.groupsPanel.Children().Size(), 2u);
  auto ekip = groupView(*meeting, 0);
  auto aile = groupView(*meeting, 1);
  // A member twice draws twice; one without a person draws nothing but counts.
  EXPECT_EQ(idsOf(ekip.members), (std::vector<std::string>{"2", "2"}));
  // The count, 3 here, is the number of member entries, the duplicate and the unknown "x"
  // included.
  EXPECT_EQ(textsOf(ekip.title), u"Ekip · 3\n");
  EXPECT_EQ(ui::AutomationProperties::GetName(ekip.chevron), u"Ekip grubunu aç / kapat");
  EXPECT_EQ(ui::AutomationProperties::GetName(ekip.title), u"Ekip grubu");
  // At first only the first group is open.
  EXPECT_TRUE(visible(ekip.members));
  EXPECT_FALSE(visible(aile.members));
  EXPECT_EQ(ekip.chevron.Content().as<ui::FontIcon>().Glyph(), u"\uE70D");
  EXPECT_EQ(aile.chevron.Content().as<ui::FontIcon>().Glyph(), u"\uE76C");
  // A search filters the people only.
  search(u"DENIZ");
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), (std::vector<std::string>{"3"}));
  ASSERT_EQ(meeting->contacts.groupsPanel.Children().Size(), 2u);
  EXPECT_EQ(idsOf(groupView(*meeting, 0).members), (std::vector<std::string>{"2", "2"}));
  search(u"");

  // The title and the chevron both toggle a group: this opens Aile and closes Ekip, and sends
  // nothing.
  uitest::click(owner->window, groupView(*meeting, 1).title);
  uitest::click(owner->window, groupView(*meeting, 0).chevron);
  EXPECT_FALSE(visible(groupView(*meeting, 0).members));
  EXPECT_TRUE(visible(groupView(*meeting, 1).members));
  EXPECT_EQ(groupView(*meeting, 1).chevron.Content().as<ui::FontIcon>().Glyph(), u"\uE70D");
  EXPECT_TRUE(sent().empty());
  // A new group first starts open, one after the others closed; the
  // others keep what the user chose.
  json changed = sample();
  changed["groups"].insert(changed["groups"].begin(), group("g0", "Yeni", json::array()));
  changed["groups"].push_back(group("g3", "Son", json::array()));
  load(changed);
  // New g0 at the front opens as the first group; Ekip stays closed and Aile stays open as the
  // user left them; new g3 at the end starts closed.
  ASSERT_EQ(meeting->contacts.groupsPanel.Children().Size(), 4u);
  EXPECT_TRUE(visible(groupView(*meeting, 0).members));
  EXPECT_FALSE(visible(groupView(*meeting, 1).members));
  EXPECT_TRUE(visible(groupView(*meeting, 2).members));
  EXPECT_FALSE(visible(groupView(*meeting, 3).members));
}

TEST_F(MessengerTest, TheMessengerPageMergesConversationsIntoThePeople) {
  json directory = {{"contacts", {person("1", "Ana"), person("1", "Ana iki"), person("2", "Can")}},
                    {"conversations",
                     {{{"id", "1"}, {"conversation", "c1"}},
                      {{"id", "9"}, {"conversation", "c9"}, {"name", "Yabancı"}},
                      {{"id", "9"}, {"conversation", "c9b"}}}}};
  load(directory);
  // Contacts with a repeated id each draw a row.
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), (std::vector<std::string>{"1", "1", "2"}));
  meeting->showPage("messenger");
  // Only the messenger page adds conversations whose id matches no contact. Id 9 draws a single
  // row even though it has two conversations.
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), (std::vector<std::string>{"1", "1", "2", "9"}));
  // The merged conversation opens at a tap; the stored directory is unchanged.
  EXPECT_EQ(meeting->contacts.directory, directory);
  meeting->chat.selectionMode = true;
  // A selection is set up so the tap can be shown to clear it.
  meeting->chat.selectedMessages = {"m1"};
  tap(peopleRow(1));
  EXPECT_EQ(meeting->chat.chatConversation, "c1");
  EXPECT_EQ(meeting->chat.chatPerson, "1");
  EXPECT_EQ(meeting->chat.chatStatus.Text(), u"Ana iki · İki kişilik sohbet");
  EXPECT_FALSE(meeting->chat.selectionMode);
  EXPECT_TRUE(meeting->chat.selectedMessages.empty());
  tap(peopleRow(3));
  // For id 9 the later conversation is opened, while the name comes from the entry that has one.
  EXPECT_EQ(meeting->chat.chatConversation, "c9b");
  EXPECT_EQ(meeting->chat.chatStatus.Text(), u"Yabancı · İki kişilik sohbet");
  // A contact without a conversation yet: the tap asks for one.
  tap(peopleRow(2));
  EXPECT_EQ(meeting->chat.chatPerson, "2");
  EXPECT_TRUE(meeting->chat.chatConversation.empty());
  ASSERT_TRUE(uitest::pumpUntil([&] { return !sent("messengerOpen").empty(); }, 30s));
  EXPECT_EQ(sent("messengerOpen"), (std::vector<json>{{{"action", "messengerOpen"}, {"person", "2"}}}));
}

TEST_F(MessengerTest, AnEmptyDirectoryInvitesTheFirstContactAndANoMatchSearchDrawsNothing) {
  load(json::object());
  ASSERT_EQ(meeting->contacts.peopleList.Items().Size(), 1u);
  // An empty directory shows one hint row, which idsOf skips.
  EXPECT_EQ(meeting->contacts.peopleList.Items().GetAt(0).as<ui::TextBlock>().Text(), u"+ düğmesiyle ilk kişinizi ekleyin.");
  EXPECT_EQ(meeting->contacts.groupsPanel.Children().Size(), 0u);
  load(sample());
  search(u"yok");
  // A search that matches nobody shows no rows at all, not the hint.
  EXPECT_EQ(meeting->contacts.peopleList.Items().Size(), 0u);
}

TEST_F(MessengerTest, EntriesOfOtherTypesReadWithDefaultsAndTheRestDraws) {
  load({{"contacts", {7, person("1", "Ana"), {{"id", 5}, {"name", true}, {"online", "yes"}}, nullptr}},
        {"groups", {"x", group("g1", "Ekip", {"1", 2, nullptr}), {{"name", 3}, {"members", "1"}}}},
        {"blocked", "yok"},
        {"conversations", 4}});
  // Non-object contacts are skipped. The entry whose id is a number reads as an empty id, so it
  // still draws a row.
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), (std::vector<std::string>{"1", ""}));
  ASSERT_EQ(meeting->contacts.groupsPanel.Children().Size(), 2u);
  // Members that are not strings are left out of the rows, yet the title still counts all three
  // entries.
  EXPECT_EQ(idsOf(groupView(*meeting, 0).members), (std::vector<std::string>{"1"}));
  EXPECT_EQ(textsOf(groupView(*meeting, 0).title), u"Ekip · 3\n");
  meeting->showPage("messenger");
  meeting->contacts.showMessengerSettings();
  // A "blocked" value that is not a list reads as nobody blocked.
  EXPECT_NE(textsOf(meeting->contacts.messengerSettingsPage).find(u"Engellenen kişi yok."), std::u16string::npos);
}

TEST_F(MessengerTest, GroupsMoveToTheirOwnCardOnTheContactsPageAndBack) {
  load(sample());
  meeting->showPage("contacts");
  auto area = named<ui::StackPanel>(u"GroupArea");
  // On the contacts page the group area moves into its own scrolling card, and the people list
  // gets unbounded height.
  EXPECT_TRUE(named<ui::ScrollViewer>(u"SeparateGroupsScroll").Content() == area);
  EXPECT_TRUE(visible(named<ui::Border>(u"GroupsCard")));
  EXPECT_FALSE(visible(named<ui::Border>(u"DirectoryDivider")));
  EXPECT_TRUE(std::isinf(meeting->contacts.peopleList.MaxHeight()));
  EXPECT_FALSE(visible(groupView(*meeting, 0).call));
  meeting->showPage("meetings");
  auto items = named<ui::StackPanel>(u"DirectoryItems");
  // On the meetings page the area goes back as the last child of DirectoryItems, and the people
  // list is capped at 280.
  EXPECT_TRUE(items.Children().GetAt(items.Children().Size() - 1) == area);
  EXPECT_FALSE(named<ui::ScrollViewer>(u"SeparateGroupsScroll").Content());
  EXPECT_FALSE(visible(named<ui::Border>(u"GroupsCard")));
  EXPECT_TRUE(visible(named<ui::Border>(u"DirectoryDivider")));
  EXPECT_EQ(meeting->contacts.peopleList.MaxHeight(), 280);
  EXPECT_TRUE(visible(groupView(*meeting, 0).call));
  meeting->showPage("messenger");
  EXPECT_FALSE(visible(area));
  EXPECT_FALSE(visible(named<ui::Border>(u"DirectoryDivider")));
}

// ---- rows and their menus

struct RowCase {
  char const* page;
  bool menu, drag, drop;
};

class Rows : public MessengerTest, public testing::WithParamInterface<RowCase> {};

TEST_P(Rows, OfferWhatTheirPageAllows) {
  auto const& c = GetParam();
  json directory = sample();
  directory["contacts"][1]["blocked"] = true;
  load(directory);
  meeting->showPage(c.page);
  auto row = peopleRow(0);
  // Only the contacts page lets rows drag; the meetings page gives no menu at all.
  EXPECT_EQ(row.CanDrag(), c.drag);
  EXPECT_EQ(static_cast<bool>(row.ContextFlyout()), c.menu);
  if (std::string(c.page) != "messenger") {
    auto ekip = groupView(*meeting, 0);
    EXPECT_EQ(ekip.members.CanDragItems(), c.drag);
    for (ui::UIElement target : std::initializer_list<ui::UIElement>{ekip.card, ekip.headerCard, ekip.header, ekip.chevron,
                                                                     ekip.title, ekip.call, ekip.members})
      EXPECT_EQ(target.AllowDrop(), c.drop);
    // A group card has a menu exactly where it accepts drops.
    EXPECT_EQ(static_cast<bool>(ekip.card.ContextFlyout()), c.drop);
  }
  if (!c.menu) return;
  using Items = std::vector<std::u16string>;
  // Person 1 is not blocked and its menu ends with "Engelle"; person 2 is blocked and gets "Engeli
  // kaldır" instead.
  EXPECT_EQ(menuOf(peopleRow(0)), (Items{u"Kişiyi kaldır", u"Taşı: Ekip", u"Taşı: Aile", u"Engelle"}));
  EXPECT_EQ(menuOf(peopleRow(1)), (Items{u"Kişiyi kaldır", u"Taşı: Ekip", u"Taşı: Aile", u"Engeli kaldır"}));
  if (std::string(c.page) == "contacts") {
    // A group member's menu adds "Gruptan çıkar" and has no blocking item.
    EXPECT_EQ(menuOf(groupView(*meeting, 0).members.Items().GetAt(0).as<ui::ListViewItem>()),
              (Items{u"Gruptan çıkar", u"Taşı: Ekip", u"Taşı: Aile"}));
  }
}

// Three pages give three combinations: nothing on meetings, everything on contacts, and only the
// menu on messenger.
INSTANTIATE_TEST_SUITE_P(Pages, Rows,
                         testing::Values(RowCase{"meetings", false, false, false}, RowCase{"contacts", true, true, true},
                                         RowCase{"messenger", true, false, false}));

TEST_F(MessengerTest, PresenceShowsAsADotInThePeopleAndAMarkWithATooltipInGroups) {
  json directory = sample();
  // Both people become members, so each has a group row at the same index as in the people list.
  directory["groups"][0]["members"] = {"1", "2"};
  load(directory);
  auto colourOf = [](ui::Brush const& brush) { return brush.as<ui::SolidColorBrush>().Color(); };
  for (auto [index, online] : std::vector<std::pair<uint32_t, bool>>{{0, true}, {1, false}}) {
    // The same pair of colours serves the people's dot and the group's mark.
    ui::Color const expected = nativeui::argb(online ? 0xFF42D092 : 0xFF75849B);
    auto grid = peopleRow(index).Content().as<ui::Grid>();
    auto dot = grid.Children().GetAt(0).as<ui::Grid>().Children().GetAt(1).as<ui::Ellipse>();
    EXPECT_EQ(colourOf(dot.Fill()), expected);
    EXPECT_TRUE(visible(dot));
    // The row's third child is hidden for these people.
    EXPECT_FALSE(visible(grid.Children().GetAt(2)));
    auto member = groupView(*meeting, 0).members.Items().GetAt(index).as<ui::ListViewItem>().Content().as<ui::Grid>();
    auto mark = member.Children().GetAt(2).as<ui::TextBlock>();
    EXPECT_TRUE(visible(mark));
    EXPECT_EQ(mark.Text(), u"\u25CF");
    EXPECT_EQ(colourOf(mark.Foreground()), expected);
    EXPECT_EQ(ui::unbox_value<ui::hstring>(ui::ToolTipService::GetToolTip(mark)),
              online ? u"Çevrimiçi" : u"Çevrimdışı / durum bilinmiyor");
    // In group rows the dot beside the avatar is hidden, because the mark stands in for it.
    EXPECT_FALSE(visible(member.Children().GetAt(0).as<ui::Grid>().Children().GetAt(1)));
  }
}

// ---- changes

struct ActionCase {
  char const* name;
  bool inGroup;
  uint32_t row;
  char16_t const* item;
  json request;
};

class Actions : public MessengerTest, public testing::WithParamInterface<ActionCase> {};

TEST_P(Actions, SendExactlyTheirRequestAndReloadOnce) {
  json directory = sample();
  // Person 2 is blocked and has a uid; person 3 is blocked without one. These feed the two unblock
  // cases.
  directory["contacts"][1]["blocked"] = true;
  directory["contacts"][1]["uid"] = "u2";
  directory["contacts"][2]["blocked"] = true;
  load(directory);
  meeting->showPage("contacts");
  auto const& c = GetParam();
  ui::ListViewItem row = c.inGroup ? groupView(*meeting, 0).members.Items().GetAt(c.row).as<ui::ListViewItem>()
                                   : peopleRow(c.row);
  choose(row, c.item);
  settle(1, 2);
  // Exactly one change per action, followed by exactly one reload.
  EXPECT_EQ(sent(), std::vector<json>{c.request});
  EXPECT_EQ(sent("contacts").size(), 2u);
  // No word of failure about the action itself. This fixture has no meeting
  // runtime, and the action that tries to start it again says so, as it should.
  EXPECT_TRUE(!meeting->layout.statusShown || meeting->layout.statusText == u"Toplantı çalışma zamanı yüklenemedi.")
      << nativeui::toUtf8(meeting->layout.statusText);
  EXPECT_TRUE(openDialogs(owner->window).empty());
}

// Unblocking uses the uid when there is one and the id otherwise. Moving a person into the group
// they are already in is still sent. Taking member row 1 of Ekip out drops both "2" entries and
// keeps the unknown "x".
INSTANTIATE_TEST_SUITE_P(
    Items, Actions,
    testing::Values(
        ActionCase{"remove", false, 0, u"Kişiyi kaldır", {{"action", "removeContact"}, {"id", "1"}}},
        ActionCase{"move", false, 2, u"Taşı: Aile", {{"action", "moveContact"}, {"person", "3"}, {"group", "g2"}}},
        ActionCase{"moveOwn", true, 0, u"Taşı: Ekip", {{"action", "moveContact"}, {"person", "2"}, {"group", "g1"}}},
        ActionCase{"block", false, 0, u"Engelle", {{"action", "blockContact"}, {"id", "1"}}},
        ActionCase{"unblockUid", false, 1, u"Engeli kaldır", {{"action", "unblockContact"}, {"id", "u2"}}},
        ActionCase{"unblockId", false, 2, u"Engeli kaldır", {{"action", "unblockContact"}, {"id", "3"}}},
        ActionCase{"outOfGroup",
                   true,
                   1,
                   u"Gruptan çıkar",
                   {{"action", "saveGroup"}, {"id", "g1"}, {"name", "Ekip"}, {"members", {"x"}}}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(MessengerTest, GroupRemovalFromItsMenuAndUnblockFromTheSettingsPage) {
  json directory = sample();
  directory["blocked"] = {{{"id", "b7"}, {"name", "Engelli"}}};
  load(directory);
  meeting->showPage("contacts");
  // The Aile card's menu has one item, which removes the group.
  auto menu = groupView(*meeting, 1).card.ContextFlyout().as<ui::MenuFlyout>();
  ASSERT_EQ(menu.Items().Size(), 1u);
  menu.ShowAt(groupView(*meeting, 1).card);
  uitest::drain();
  uitest::click(owner->window, menu.Items().GetAt(0));
  settle(1, 2);
  meeting->contacts.showMessengerSettings();
  uitest::drain();
  auto unblock = buttonReading(meeting->contacts.messengerSettingsPage, u"Engeli kaldır");
  ASSERT_TRUE(unblock);
  // The page is rebuilt by the reload that follows, without the entry.
  directory["blocked"] = json::array();
  // The reply for the reload after the unblock lists nobody as blocked.
  script(directory);
  uitest::click(owner->window, unblock);
  settle(2, 3);
  EXPECT_EQ(sent(), (std::vector<json>{{{"action", "removeGroup"}, {"id", "g2"}}, {{"action", "unblockContact"}, {"id", "b7"}}}));
  ASSERT_TRUE(uitest::pumpUntil([&] {
    return meeting->contacts.messengerSettingsPage &&
           textsOf(meeting->contacts.messengerSettingsPage).find(u"Engellenen kişi yok.") != std::u16string::npos;
  }));
}

TEST_F(MessengerTest, AFailedChangeShowsItsTextAndOneDialogAndDoesNotReload) {
  load(sample());
  meeting->showPage("contacts");
  failWith("removeContact", "x");
  failWith("blockContact", "y");
  choose(peopleRow(0), u"Kişiyi kaldır");
  // A second failing change, sent straight through action, so that two failures overlap.
  meeting->contacts.action({{"action", "blockContact"}, {"id", "1"}}, true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return openDialogs(owner->window).size() == 1; }, 30s));
  uitest::pumpUntil([] { return false; }, 300ms);
  auto dialogs = openDialogs(owner->window);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialogs[0].Title()), u"İşlem tamamlanamadı");
  EXPECT_TRUE(visible(meeting->layout.meetingStatus));
  // Either text may come last, because the two jobs can finish in either order.
  EXPECT_TRUE(meeting->layout.statusText == u"x" || meeting->layout.statusText == u"y");
  // Failed changes trigger no reload: the count is still the first load's fetch.
  EXPECT_EQ(sent("contacts").size(), 1u);
  // The second failure waits for the first dialog and then shows its own.
  std::u16string const first = textsOf(dialogs[0]);
  dialogs[0].Hide();
  ASSERT_TRUE(uitest::pumpUntil([&] {
    auto now = openDialogs(owner->window);
    return now.size() == 1 && textsOf(now[0]) != first;
  }, 30s));
  openDialogs(owner->window)[0].Hide();
  uitest::pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(openDialogs(owner->window).empty());
  EXPECT_EQ(sent("contacts").size(), 1u);
}

TEST_F(MessengerTest, AChangeCompletingAfterCloseShowsNothing) {
  load(sample());
  failWith("removeGroup", "x");
  owner->holdJobs = true;
  // Held, so the failure comes back only after the page has closed.
  meeting->contacts.action({{"action", "removeGroup"}, {"id", "g1"}}, true);
  meeting->onWindowClosed();
  owner->releaseJobs();
  uitest::pumpUntil([] { return false; }, 300ms);
  EXPECT_TRUE(openDialogs(owner->window).empty());
  EXPECT_NE(meeting->layout.statusText, u"x");
}

TEST_F(MessengerTest, TakingAPersonOutOfAVanishedGroupSendsNothing) {
  load(sample());
  meeting->showPage("contacts");
  uitest::drain();
  auto member = groupView(*meeting, 0).members.Items().GetAt(0).as<ui::ListViewItem>();
  // The group is gone from the directory while its rows still show.
  meeting->contacts.directory["groups"] = json::array();
  choose(member, u"Gruptan çıkar");
  uitest::pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(sent().empty());
  // The change is refused on the page, and the status asks for a reload.
  EXPECT_EQ(meeting->layout.statusText, u"Grup bulunamadı. Kişiler listesini yenileyin.");
  EXPECT_TRUE(visible(meeting->layout.meetingStatus));
}

TEST_F(MessengerTest, TheAddContactDialogStartsWithTheSearchAndSendsTheAddressAsTyped) {
  load(sample());
  meeting->showPage("contacts");
  // The dialog's field starts with the search text.
  search(u"ahmet@");
  tap(named<ui::Button>(u"AddPerson"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return openDialogs(owner->window).size() == 1; }));
  auto dialog = openDialogs(owner->window)[0];
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Kişi ekle");
  auto box = firstOf<ui::TextBox>(dialog.Content().as<ui::DependencyObject>());
  ASSERT_TRUE(box);
  EXPECT_EQ(box.Text(), u"ahmet@");
  EXPECT_EQ(box.MaxLength(), 254);
  EXPECT_EQ(box.PlaceholderText(), u"Kişinin e-posta adresi");
  // Another dialog while one shows: nothing.
  tap(named<ui::Button>(u"AddGroup"));
  uitest::drain();
  EXPECT_EQ(openDialogs(owner->window).size(), 1u);
  box.Text(u" Ahmet@Example.COM ");
  uitest::click(owner->window, buttonReading(dialog, u"Kişi ekle"));
  settle(1, 2);
  // The address goes as typed, spaces and capitals kept.
  EXPECT_EQ(sent(), (std::vector<json>{{{"action", "addContact"}, {"email", " Ahmet@Example.COM "}}}));

  // "Vazgeç" sends nothing; an empty field sends "".
  search(u"");
  // "Vazgeç" adds nothing to the count; "Kişi ekle" with an empty field sends a second request.
  for (auto [button, expected] : std::vector<std::pair<char16_t const*, std::size_t>>{{u"Vazgeç", 1}, {u"Kişi ekle", 2}}) {
    tap(named<ui::Button>(u"AddPerson"));
    ASSERT_TRUE(uitest::pumpUntil([&] { return openDialogs(owner->window).size() == 1; }));
    uitest::click(owner->window, buttonReading(openDialogs(owner->window)[0], button));
    uitest::pumpUntil([&] { return sent().size() >= expected && !ui::ContentDialog::IsAnyOpen(); }, 10s);
    uitest::pumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(sent().size(), expected);
  }
  EXPECT_EQ(sent().back(), json({{"action", "addContact"}, {"email", ""}}));
}

TEST_F(MessengerTest, TheCreateGroupDialogSendsANameAndNoMembersNorId) {
  load(sample());
  meeting->showPage("contacts");
  tap(named<ui::Button>(u"AddGroup"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return openDialogs(owner->window).size() == 1; }));
  auto dialog = openDialogs(owner->window)[0];
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Grup oluştur");
  auto box = firstOf<ui::TextBox>(dialog.Content().as<ui::DependencyObject>());
  EXPECT_EQ(box.MaxLength(), 80);
  EXPECT_EQ(box.Text(), u"");
  box.Text(u"Şirket");
  // The first dialog is cancelled after typing, to show that nothing is sent and the next dialog
  // starts empty.
  uitest::click(owner->window, buttonReading(dialog, u"Vazgeç"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !ui::ContentDialog::IsAnyOpen(); }));
  tap(named<ui::Button>(u"AddGroup"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return openDialogs(owner->window).size() == 1; }));
  dialog = openDialogs(owner->window)[0];
  firstOf<ui::TextBox>(dialog.Content().as<ui::DependencyObject>()).Text(u"Şirket");
  uitest::click(owner->window, buttonReading(dialog, u"Oluştur"));
  settle(1, 2);
  // Creating a group sends a name with an empty member list and no id.
  EXPECT_EQ(sent(), (std::vector<json>{{{"action", "saveGroup"}, {"name", "Şirket"}, {"members", json::array()}}}));
}

// ---- the drag fixture

TEST_F(MessengerTest, TheDragFixtureChangesOnlyItsCopyAndReportsOneMove) {
  owner->test = true;
  // With the drag fixture, changes act on an in-memory copy of the directory instead of the core.
  meeting->contacts.dragFixture = true;
  meeting->contacts.directory = nativeui::messenger::dragFixtureDirectory();
  meeting->showPage("contacts");
  auto const report = owner->productFolder / "cpp-contact-drag-smoke.txt";
  std::filesystem::remove(report);
  // None of these actions writes the report.
  for (char const* kind : {"addContact", "removeContact", "removeGroup", "blockContact", "unblockContact"})
    meeting->contacts.action({{"action", kind}, {"id", "test-contact"}, {"email", "a@b"}}, true);
  meeting->contacts.action({{"action", "moveContact"}, {"person", "nobody"}, {"group", "test-empty-group"}}, true);
  // Moving an unknown person is refused with a status line, and nothing is written.
  EXPECT_EQ(meeting->layout.statusText, u"TEST · Geçersiz kişi");
  EXPECT_FALSE(std::filesystem::exists(report));
  // The move counter is reset so the next move counts as the first.
  meeting->contacts.fixtureMoves = 0;
  meeting->contacts.action({{"action", "moveContact"}, {"person", "test-contact"}, {"group", "test-empty-group"}}, true);
  EXPECT_EQ(meeting->contacts.directory["groups"][0]["members"], json({"test-contact"}));
  // The saved fixture copy and the shown directory agree after the move.
  EXPECT_EQ(meeting->contacts.fixtureDirectory, meeting->contacts.directory);
  EXPECT_EQ(idsOf(groupView(*meeting, 0).members), (std::vector<std::string>{"test-contact"}));
  EXPECT_EQ(meeting->layout.statusText, u"TEST · Sürükleme üyeliği kaydedildi ve yeniden yüklendi");
  EXPECT_TRUE(visible(meeting->layout.meetingStatus));
  std::string const rest =
      "PASS: Actual native drag/drop moved fixture contact into empty group and reloaded saved fixture membership\n"
      "LIMIT: Fixture is isolated in memory; production backend was not written\n";
  EXPECT_EQ(readFile(report), "PASS: Exactly one move action\n" + rest);
  meeting->contacts.action({{"action", "moveContact"}, {"person", "test-contact"}, {"group", "test-empty-group"}}, true);
  EXPECT_EQ(meeting->contacts.directory["groups"][0]["members"], json({"test-contact"}));
  // A second move leaves the members as they are and rewrites the report's first line as a
  // duplicate failure.
  EXPECT_EQ(readFile(report), "FAIL: Duplicate move action\n" + rest);
  // Taking the member out again is a saveGroup of the copy.
  meeting->contacts.removeGroupMember("test-empty-group", "test-contact");
  EXPECT_EQ(meeting->contacts.directory["groups"][0]["members"], json::array());
  // The core was never called during the fixture's actions.
  EXPECT_TRUE(owner->calls.empty());
}

// ---- dragging into groups

// The data a row's drag hands to the platform, and its operation; none when
// no drag starts.
struct Dragged {
  // Owns the carried data after dragRow returns; null when no drag started.
  std::unique_ptr<QMimeData> mime;
  ui::DataPackageOperation operation = ui::DataPackageOperation::None;
};

Dragged dragRow(ui::ListViewItem const& row) {
  Dragged out;
  QMimeData* carried = nullptr;
  // The runner captures the drag's data and operation instead of starting a platform drag.
  ui::detail::setDragRunner([&](QMimeData* mime, ui::DataPackageOperation operation) {
    carried = mime;
    out.operation = operation;
  });
  uitest::drain();
  QWidget* widget = uitest::widgetOf(row);
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, {10, 10});
  // The pointer moves three times the start distance, so a drag begins if the row allows one.
  QTest::mouseMove(widget, {10 + 3 * QApplication::startDragDistance(), 12});
  // Waits up to 500 ms; if no drag starts, carried stays null.
  uitest::pumpUntil([&] { return carried != nullptr; }, 500ms);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, {40, 12});
  // Cleared so that later drags are not captured by this frame's locals.
  ui::detail::setDragRunner(nullptr);
  out.mime.reset(carried);
  return out;
}

// Drops the data on the element as the platform would: enter, move, drop.
bool dropOn(ui::UIElement const& target, QMimeData const& mime, QPoint at = {3, 3}) {
  uitest::drain();
  QWidget* widget = uitest::widgetOf(target);
  if (!widget) return false;
  // Both copy and move are offered, as a drag from another program might.
  auto const actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &enter);
  QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
  QDropEvent drop(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &drop);
  uitest::drain();
  // Success means the drop was accepted as a move.
  return drop.isAccepted() && drop.dropAction() == Qt::MoveAction;
}

std::unique_ptr<QMimeData> textData(QByteArray const& text) {
  auto mime = std::make_unique<QMimeData>();
  // Plain UTF-8 text, the form text dragged from another program takes.
  mime->setData(QStringLiteral("text/plain;charset=utf-8"), text);
  return mime;
}

TEST_F(MessengerTest, ARowDroppedOnAnyPartOfAGroupMovesThePersonOnce) {
  json directory = sample();
  // Ekip holds person 1 and Boş starts empty, so a move of person 3 is a real change for both.
  directory["groups"] = {group("g1", "Ekip", {"1"}), group("g2", "Boş", json::array())};
  load(directory);
  meeting->showPage("contacts");
  // The people list's row and a group member's row carry their ids.
  Dragged fromPeople = dragRow(peopleRow(2));
  ASSERT_TRUE(fromPeople.mime);
  EXPECT_EQ(fromPeople.mime->text(), QStringLiteral("3"));
  EXPECT_EQ(fromPeople.operation, ui::DataPackageOperation::Move);
  Dragged fromGroup = dragRow(groupView(*meeting, 0).members.Items().GetAt(0).as<ui::ListViewItem>());
  ASSERT_TRUE(fromGroup.mime);
  EXPECT_EQ(fromGroup.mime->text(), QStringLiteral("1"));
  // A user's drag leaves no trace file.
  EXPECT_FALSE(std::filesystem::exists(owner->productFolder / "cpp-contact-drag-start.txt"));
  // Neither the product folder nor the executable's folder gets a trace when not in test mode.
  EXPECT_FALSE(std::filesystem::exists(nativeui::exeFolder() / "cpp-contact-drag-start.txt"));

  std::size_t expected = 0;
  for (uint32_t index : {0u, 1u}) {
    auto view = groupView(*meeting, index);
    if (index == 1) {
      // The closed group opens first so that its list shows.
      tap(view.chevron);
      view = groupView(*meeting, index);
    }
    std::string const id = index == 0 ? "g1" : "g2";
    // The card and the header grid have no background: the pointer over
    // their gaps is over the header card or over no group at all, as on
    // the platform, where an element without a background takes no input.
    for (ui::UIElement part : std::initializer_list<ui::UIElement>{view.headerCard, view.chevron, view.title, view.members}) {
      EXPECT_TRUE(dropOn(part, *fromPeople.mime));
      ++expected;
      // Each drop is one change plus one reload.
      settle(expected, expected + 1);
      ASSERT_EQ(sent().size(), expected);
      // Key order in the literal does not matter, because nlohmann's default json compares objects
      // by key.
      EXPECT_EQ(sent().back(), json({{"action", "moveContact"}, {"group", id}, {"person", "3"}}));
    }
  }
}

TEST_F(MessengerTest, DroppedTextIsSentAsThePersonUnchangedAndAFileIsRefused) {
  load(sample());
  meeting->showPage("contacts");
  auto title = groupView(*meeting, 0).title;
  // Text from another program goes as it stands, a contact id or not: the
  // service decides what is a contact.
  EXPECT_TRUE(dropOn(title, *textData("2")));
  settle(1, 2);
  EXPECT_EQ(sent(), (std::vector<json>{{{"action", "moveContact"}, {"group", "g1"}, {"person", "2"}}}));
  EXPECT_TRUE(dropOn(title, *textData(" Merhaba dünya\n")));
  settle(2, 3);
  ASSERT_EQ(sent().size(), 2u);
  // Spaces and the newline are kept exactly as dropped.
  EXPECT_EQ(sent().back(), json({{"action", "moveContact"}, {"group", "g1"}, {"person", " Merhaba dünya\n"}}));
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/rapor.pdf"))});
  // The status is cleared so the check can show the refused file left none.
  meeting->setStatus(u"");
  EXPECT_FALSE(dropOn(title, file));
  uitest::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(meeting->layout.statusText, u"");
}

TEST_F(MessengerTest, NothingDragsNorDropsOnTheMeetingsAndMessengerPages) {
  load(sample());
  for (char const* page : {"meetings", "messenger"}) {
    meeting->showPage(page);
    // No drag starts on either page.
    EXPECT_FALSE(dragRow(peopleRow(0)).mime) << page;
    EXPECT_FALSE(meeting->contacts.peopleList.CanDragItems());
    if (std::string(page) == "meetings") {
      EXPECT_FALSE(dragRow(groupView(*meeting, 0).members.Items().GetAt(0).as<ui::ListViewItem>()).mime);
      // On the meetings page a group title refuses dropped text.
      EXPECT_FALSE(dropOn(groupView(*meeting, 0).title, *textData("1")));
    }
  }
  uitest::pumpUntil([] { return false; }, 200ms);
  // The press and release may count as a tap (which opens a conversation on
  // the messenger page); nothing moved.
  for (auto const& request : sent()) EXPECT_NE(request.value("action", ""), "moveContact") << request.dump();
}

TEST_F(MessengerTest, TheDragFixtureLeavesItsTracesAndReportsADuplicateDrop) {
  owner->test = true;
  auto const folder = owner->productFolder;
  for (char const* name : {"cpp-contact-drag-start.txt", "cpp-contact-drop-start.txt", "cpp-contact-drag-smoke.txt"})
    std::filesystem::remove(folder / name);
  meeting->contacts.dragFixture = true;
  meeting->contacts.directory = nativeui::messenger::dragFixtureDirectory();
  meeting->showPage("contacts");
  Dragged dragged = dragRow(peopleRow(0));
  ASSERT_TRUE(dragged.mime);
  // Test mode with the fixture writes a trace when a drag starts.
  EXPECT_EQ(readFile(folder / "cpp-contact-drag-start.txt"), "Native item DragStarting fired\n");
  auto members = groupView(*meeting, 0).members;
  EXPECT_TRUE(dropOn(members, *dragged.mime));
  EXPECT_EQ(readFile(folder / "cpp-contact-drop-start.txt"), "Native drop handler entered\n");
  // Only the report's first line is compared; the rest is checked in the earlier fixture test.
  EXPECT_EQ(readFile(folder / "cpp-contact-drag-smoke.txt").substr(0, 30), "PASS: Exactly one move action\n");
  EXPECT_EQ(idsOf(groupView(*meeting, 0).members), (std::vector<std::string>{"test-contact"}));
  // Dropping the same data again is reported as a duplicate.
  EXPECT_TRUE(dropOn(groupView(*meeting, 0).title, *dragged.mime));
  EXPECT_EQ(readFile(folder / "cpp-contact-drag-smoke.txt").substr(0, 28), "FAIL: Duplicate move action\n");
  EXPECT_TRUE(owner->calls.empty());
}

TEST_F(MessengerTest, TheSelfCheckWithTheDragFixtureSwitchSetsItUpAndLeavesTheWindowOpen) {
  owner->test = true;
  owner->switches = {"--contact-drag-fixture"};
  // Marked ready by hand, since this fixture starts no browser.
  meeting->bridge.pageReady = true;
  meeting->selfCheck();
  ASSERT_TRUE(uitest::pumpUntil([&] { return meeting->contacts.dragFixture; }, 30s));
  EXPECT_EQ(meeting->contacts.directory, nativeui::messenger::dragFixtureDirectory());
  EXPECT_EQ(meeting->layout.statusText, u"TEST · Kişiyi boş grup başlığına sürükleyin. Sunucuya yazılmaz.");
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), (std::vector<std::string>{"test-contact"}));
  // After 1.5 s of pumping the window is still open.
  uitest::pumpUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(uitest::topWidget(owner->window)->isVisible());
  // The fixture directory replaces any fetch.
  EXPECT_TRUE(sent("contacts").empty());
}

// ---- messenger settings

std::filesystem::path settingsFile() { return userFolder() / "Halvio" / "messenger-settings.json"; }

struct SoundCase {
  // The settings file's exact bytes.
  char const* content;  // nullptr: no file
  bool on;
};

class SoundSetting : public MessengerTest, public testing::WithParamInterface<SoundCase> {};

TEST_P(SoundSetting, IsOnUnlessTheFileSaysFalse) {
  std::filesystem::remove(settingsFile());
  if (GetParam().content) std::ofstream(settingsFile(), std::ios::binary) << GetParam().content;
  EXPECT_EQ(nativeui::messengerSoundEnabled(), GetParam().on);
  meeting->contacts.showMessengerSettings();
  EXPECT_EQ(firstOf<ui::ToggleSwitch>(meeting->contacts.messengerSettingsPage).IsOn(), GetParam().on);
  std::filesystem::remove(settingsFile());
}

// Only an object whose "Sound" is the boolean false turns sound off. Files that are missing, empty
// or unreadable, other types and a leading comment all leave it on. Trailing text after the object
// is tolerated.
INSTANTIATE_TEST_SUITE_P(Files, SoundSetting,
                         testing::Values(SoundCase{nullptr, true}, SoundCase{R"({"Sound": false})", false},
                                         SoundCase{R"({"Sound": true})", true}, SoundCase{R"({"Sound": "false"})", true},
                                         SoundCase{R"({"Sound": 0})", true}, SoundCase{"", true},
                                         SoundCase{"[]", true}, SoundCase{"{\"Sound\": fal", true},
                                         SoundCase{R"({"Other": false})", true},
                                         SoundCase{"{\"Sound\": false} sonra gelen metin", false},
                                         SoundCase{"// yorum\n{\"Sound\": false}", true}));

TEST_F(MessengerTest, TheToggleWritesTheWholeSettingAndTestModeWritesNothing) {
  std::filesystem::remove(settingsFile());
  std::ofstream(settingsFile(), std::ios::binary) << R"({"Sound": true, "Old": 1})";
  meeting->contacts.showMessengerSettings();
  auto toggle = firstOf<ui::ToggleSwitch>(meeting->contacts.messengerSettingsPage);
  ASSERT_TRUE(toggle.IsOn());
  toggle.IsOn(false);
  uitest::drain();
  // The file is rewritten with the setting alone, so the "Old" key is gone.
  EXPECT_EQ(json::parse(readFile(settingsFile())), json({{"Sound", false}}));
  EXPECT_FALSE(nativeui::messengerSoundEnabled());
  toggle.IsOn(true);
  uitest::drain();
  EXPECT_EQ(json::parse(readFile(settingsFile())), json({{"Sound", true}}));

  owner->test = true;
  meeting->contacts.showMessengerSettings();
  toggle = firstOf<ui::ToggleSwitch>(meeting->contacts.messengerSettingsPage);
  // In test mode the toggle writes nothing, so the file keeps true.
  toggle.IsOn(false);
  uitest::drain();
  EXPECT_EQ(json::parse(readFile(settingsFile())), json({{"Sound", true}}));
  std::filesystem::remove(settingsFile());
}

TEST_F(MessengerTest, ASettingThatCannotBeSavedSaysWhyAndKeepsTheToggle) {
  meeting->contacts.showMessengerSettings();
  auto toggle = firstOf<ui::ToggleSwitch>(meeting->contacts.messengerSettingsPage);
  // With no settings folder the save fails; the folder is restored before waiting, so only this
  // toggle is affected.
  setSettingsFolder(std::nullopt);
  toggle.IsOn(!toggle.IsOn());
  bool const chosen = toggle.IsOn();
  setSettingsFolder(userFolder() / "Halvio");
  ASSERT_TRUE(uitest::pumpUntil([&] { return openDialogs(owner->window).size() == 1; }));
  auto dialog = openDialogs(owner->window)[0];
  EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Ayar kaydedilemedi");
  EXPECT_NE(textsOf(dialog).find(u"Yerel ayar klasörü bulunamadı."), std::u16string::npos);
  // The toggle keeps the user's choice even though it was not saved.
  EXPECT_EQ(toggle.IsOn(), chosen);
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  dialog.Hide();
}

TEST_F(MessengerTest, TheSettingsPageIsOneAndGoesWithItsBackButtonOrAPageSwitch) {
  json directory = sample();
  directory["blocked"] = {{{"id", "b1"}, {"name", "Birinci"}}, {{"id", "b2"}, {"name", "İkinci"}}};
  load(directory);
  auto const before = meeting->layout.root.Children().Size();
  meeting->contacts.showMessengerSettings();
  // A second call adds no second page: the root gains exactly one child.
  meeting->contacts.showMessengerSettings();
  EXPECT_EQ(meeting->layout.root.Children().Size(), before + 1);
  auto page = meeting->contacts.messengerSettingsPage.as<ui::Border>();
  // It spans three rows and lies above the rest of the page.
  EXPECT_EQ(ui::Grid::GetRowSpan(page), 3);
  EXPECT_EQ(ui::Canvas::GetZIndex(page), 10);
  std::u16string const texts = textsOf(page);
  EXPECT_NE(texts.find(u"Messenger ayarları\n"), std::u16string::npos);
  EXPECT_NE(texts.find(u"Birinci\n"), std::u16string::npos);
  EXPECT_NE(texts.find(u"İkinci\n"), std::u16string::npos);
  EXPECT_EQ(texts.find(u"Engellenen kişi yok."), std::u16string::npos);
  tap(buttonReading(page, u"← Geri"));
  EXPECT_FALSE(meeting->contacts.messengerSettingsPage);
  EXPECT_EQ(meeting->layout.root.Children().Size(), before);
  meeting->contacts.showMessengerSettings();
  meeting->showPage("contacts");
  EXPECT_FALSE(meeting->contacts.messengerSettingsPage);
  EXPECT_EQ(meeting->layout.root.Children().Size(), before);
  // The page follows a changed directory only while it shows.
  meeting->contacts.showMessengerSettings();
  auto const shownPage = meeting->contacts.messengerSettingsPage;
  load(directory);
  // An equal directory keeps the page object.
  EXPECT_TRUE(meeting->contacts.messengerSettingsPage == shownPage);
  directory["blocked"] = json::array();
  load(directory);
  // A changed blocked list rebuilds the page while it shows.
  EXPECT_FALSE(meeting->contacts.messengerSettingsPage == shownPage);
}

// ---- calls started from the directory, through the page

class MessengerOnPage : public MessengerTest {
 protected:
  // Set before SetUp runs, so the fixture opens the page with the real browser.
  MessengerOnPage() { withBrowser = true; }
  // Collects the start-group messages the page has received so far, in order.
  std::vector<json> startGroups() {
    std::vector<json> found;
    for (auto const& message : hv::test::pageReceived(*meeting))
      if (message.value("action", "") == "start-group") found.push_back(message);
    return found;
  }
};

TEST_F(MessengerOnPage, ADoubleTapCallsThePersonAndTheGroupButtonCallsTheGroup) {
  // Opening outside the self-test fetches the directory by itself.
  ASSERT_TRUE(uitest::pumpUntil([&] { return meeting->contacts.contactsLoaded; }, 30s));
  EXPECT_EQ(sent("contacts").size(), 1u);
  uitest::drain();
  QWidget* row = uitest::widgetOf(peopleRow(1));
  ASSERT_NE(row, nullptr);
  // On the meetings page, a double tap on Can's row starts a call with that person alone.
  QTest::mouseDClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
  uitest::drain();
  hv::test::waitReceived(*meeting, 1);
  tap(groupView(*meeting, 0).call);
  auto const received = [&] {
    std::vector<json> list;
    // Polls up to 100 times, 50 ms each, until both start-group messages arrive.
    for (int i = 0; i < 100 && (list = startGroups()).size() < 2; ++i) uitest::pumpUntil([] { return false; }, 50ms);
    return list;
  }();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], json({{"type", "native-control"}, {"action", "start-group"}, {"members", {"2"}}, {"name", "Can"}}));
  // The group's members go exactly as stored, duplicate and unknown id included.
  EXPECT_EQ(received[1], json({{"type", "native-control"}, {"action", "start-group"}, {"members", {"2", "x", "2"}},
                               {"name", "Ekip"}}));
  EXPECT_EQ(named<ui::TextBlock>(u"RoomTitle").Text(), u"Ekip");

  // In a call both only tell why nothing happens, the double tap silently.
  meeting->call.joined = true;
  // The status is cleared so that each outcome below is seen on its own.
  meeting->setStatus(u"");
  QTest::mouseDClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
  uitest::drain();
  EXPECT_EQ(meeting->layout.statusText, u"");
  tap(groupView(*meeting, 1).call);
  EXPECT_EQ(meeting->layout.statusText, u"Yeni görüşme başlatmak için önce mevcut görüşmeden ayrılın.");
  EXPECT_TRUE(visible(meeting->layout.meetingStatus));
  // Other pages: a double tap calls nobody.
  meeting->call.joined = false;
  meeting->showPage("contacts");
  uitest::drain();
  row = uitest::widgetOf(peopleRow(1));
  QTest::mouseDClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
  uitest::pumpUntil([] { return false; }, 300ms);
  // The count stays at two: the double tap on the contacts page started nothing.
  EXPECT_EQ(startGroups().size(), 2u);
}

}  // namespace
