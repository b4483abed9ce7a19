// The meetings page's design preview on a window of its own: the sample
// account drawn and checked, the signed-in header, the call kept still
// against the page's later state, and the self-check's report on success
// and on failure.
#include "messenger_fixture.h"

namespace msgtest {
namespace {

constexpr char const* kDesignLine =
    "PASS: Native contact filtering, group accordions, four participant tiles and selected tile border\n";

// The main window's header controls as its markup names them, the avatar in
// the first column of the account footer.
std::u16string headerMarkup(std::u16string_view avatarColumn) {
  return u"<StackPanel xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation'"
         u" xmlns:x='http://schemas.microsoft.com/winfx/2006/xaml' Grid.Column='0' VerticalAlignment='Bottom'>"
         u"<TextBlock x:Name='AccountStatus' Text='Google hesabıyla giriş yapın.'/>"
         u"<Button x:Name='Account' Content='Google ile giriş'/>"
         u"<Grid x:Name='AccountFooterGrid'><Grid.ColumnDefinitions><ColumnDefinition Width='" +
         std::u16string(avatarColumn) +
         u"'/><ColumnDefinition Width='*'/></Grid.ColumnDefinitions>"
         u"<PersonPicture x:Name='SignedInAvatar' Width='36' Height='36'/>"
         u"<StackPanel Grid.Column='1'><TextBlock x:Name='SignedInName' Text='Hesabınız'/>"
         u"<TextBlock x:Name='SignedInPresence' Text='Giriş yapılmadı'/></StackPanel></Grid>"
         u"<Button x:Name='AccountGear' Content='⚙' Visibility='Collapsed'/></StackPanel>";
}

class DesignPreviewTest : public MessengerTest {
 protected:
  void SetUp() override {
    MessengerTest::SetUp();
    // An account's own directory is drawn first, and no fetch is left to
    // replace the sample one.
    load(sample());
  }
  void addHeader(std::u16string_view avatarColumn = u"44") {
    owner->root.Children().Append(ui::XamlReader::Load(headerMarkup(avatarColumn)).as<ui::UIElement>());
  }
  template <class T>
  T header(char16_t const* name) {
    return nativeui::findControl<T>(owner->root, name);
  }
  std::filesystem::path report(char const* name) { return owner->reportFolder() / name; }
  double border(std::string const& id) { return meeting->call.tiles.at(id).card.BorderThickness().Left; }
  void sendState(json state) {
    state["type"] = "native-state";
    meeting->request(std::string(nativeui::meetingOrigin) + "index.html", state.dump());
    uitest::drain();
  }
};

TEST_F(DesignPreviewTest, OutsideATestRunNothingChanges) {
  addHeader();
  owner->test = false;
  json const directory = meeting->contacts.directory;
  auto const rows = idsOf(meeting->contacts.peopleList);
  auto const title = std::u16string(meeting->call.roomTitle.Text());
  meeting->loadDesignPreview();
  uitest::drain();
  EXPECT_FALSE(meeting->layout.designPreview);
  EXPECT_EQ(meeting->contacts.directory, directory);
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), rows);
  EXPECT_EQ(std::u16string(meeting->call.roomTitle.Text()), title);
  EXPECT_TRUE(meeting->call.tiles.empty());
  EXPECT_FALSE(meeting->call.joined);
  EXPECT_EQ(header<ui::Button>(u"Account").Visibility(), ui::Visibility::Visible);
  EXPECT_EQ(header<ui::TextBlock>(u"AccountStatus").Text(), u"Google hesabıyla giriş yapın.");
  EXPECT_EQ(header<ui::Button>(u"AccountGear").Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(header<ui::TextBlock>(u"SignedInName").Text(), u"Hesabınız");
  EXPECT_EQ(header<ui::TextBlock>(u"SignedInPresence").Text(), u"Giriş yapılmadı");
}

TEST_F(DesignPreviewTest, DrawsTheSampleAccountCallAndHeader) {
  addHeader();
  owner->test = true;
  auto const fetches = sent("contacts").size();
  meeting->loadDesignPreview();
  uitest::drain();
  EXPECT_TRUE(meeting->layout.designPreview);

  json const& directory = meeting->contacts.directory;
  ASSERT_EQ(directory.size(), 2u);
  ASSERT_EQ(directory["contacts"].size(), 3u);
  std::vector<std::string> ids;
  for (auto const& contact : directory["contacts"]) {
    EXPECT_EQ(contact.size(), 4u) << contact.dump();
    std::string const id = contact.at("id");
    EXPECT_EQ(nativeui::messenger::foldAscii(id), id);
    EXPECT_EQ(contact.at("email").get<std::string>().substr(0, id.size() + 1), id + "@");
    ids.push_back(id);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  EXPECT_EQ(directory["contacts"][0]["online"], true);
  EXPECT_EQ(directory["contacts"][1]["online"], true);
  EXPECT_EQ(directory["contacts"][2]["online"], false);
  EXPECT_EQ(directory["groups"], json::parse(R"([{"id":"design","name":"Tasarım ekibi","members":[")" + ids[0] +
                                             R"(",")" + ids[1] + R"(",")" + ids[2] +
                                             R"("]},{"id":"support","name":"Destek ekibi","members":[")" + ids[0] +
                                             R"(",")" + ids[1] + R"("]}])"));
  // Contact 2's id is a search that finds contact 2 alone.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(nativeui::messenger::matchesQuery(directory["contacts"][i], ids[1]), i == 1) << i;

  // The drawing after the preview: every contact, including the offline one, and both groups.
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), ids);
  EXPECT_EQ(meeting->contacts.groupsPanel.Children().Size(), 2u);
  EXPECT_EQ(meeting->contacts.contactSearch.Text(), u"");
  meeting->contacts.contactSearch.Text(nativeui::fromUtf8(ids[1]));
  meeting->contacts.renderDirectory();
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), std::vector<std::string>{ids[1]});
  meeting->contacts.contactSearch.Text(u"");
  meeting->contacts.renderDirectory();
  EXPECT_EQ(idsOf(meeting->contacts.peopleList), ids);

  // The call: four tiles, contact 1 selected, the title the state left alone.
  EXPECT_TRUE(meeting->call.joined);
  EXPECT_EQ(meeting->call.room, "test");
  EXPECT_EQ(meeting->call.roomTitle.Text(), u"Tasarım ekibi");
  ASSERT_EQ(meeting->call.tiles.size(), 4u);
  EXPECT_EQ(meeting->call.focusedPeer, ids[0]);
  EXPECT_EQ(border(ids[0]), 2.0);
  for (auto const& other : {std::string("self"), ids[1], ids[2]}) EXPECT_EQ(border(other), 1.0) << other;

  auto const name = std::u16string(header<ui::TextBlock>(u"SignedInName").Text());
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name, u"Hesabınız");
  EXPECT_EQ(std::u16string(header<ui::PersonPicture>(u"SignedInAvatar").DisplayName()), name);
  EXPECT_EQ(header<ui::TextBlock>(u"SignedInPresence").Text(), u"● Çevrimiçi");
  EXPECT_EQ(header<ui::Button>(u"Account").Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(ui::unbox_value_or<ui::hstring>(header<ui::Button>(u"Account").Content(), u""), u"Hesabım");
  EXPECT_EQ(header<ui::TextBlock>(u"AccountStatus").Visibility(), ui::Visibility::Collapsed);
  EXPECT_EQ(header<ui::TextBlock>(u"AccountStatus").Text(), u"Tasarım önizlemesi · Örnek kişiler");
  EXPECT_EQ(header<ui::Button>(u"AccountGear").Visibility(), ui::Visibility::Visible);
  // Nothing of it reaches the back end.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(sent("contacts").size(), fetches);
}

TEST_F(DesignPreviewTest, ThePagesLaterStateChangesNoTile) {
  addHeader();
  owner->test = true;
  meeting->loadDesignPreview();
  uitest::drain();
  std::vector<std::string> before;
  for (auto const& [id, tile] : meeting->call.tiles) before.push_back(id);
  auto const card = meeting->call.tiles.begin()->second.card;
  sendState({{"joined", true},
             {"room", "other"},
             {"client", "x"},
             {"participants", {{{"id", "x"}, {"name", "Başka"}}}}});
  sendState({{"joined", false}});
  std::vector<std::string> after;
  for (auto const& [id, tile] : meeting->call.tiles) after.push_back(id);
  EXPECT_EQ(after, before);
  EXPECT_EQ(meeting->call.tiles.begin()->second.card, card);
  EXPECT_TRUE(meeting->call.joined);
  EXPECT_EQ(meeting->call.room, "test");
  EXPECT_EQ(meeting->call.roomTitle.Text(), u"Tasarım ekibi");
}

TEST_F(DesignPreviewTest, TheSelfCheckWritesTheDesignReportAndGoesOn) {
  addHeader();
  owner->test = true;
  owner->switches = {"--meeting-design-preview"};
  for (char const* name : {"cpp-meeting-design-smoke.txt", "cpp-meeting-preview.png", "cpp-panels-smoke.txt",
                           "cpp-social-smoke.txt"})
    std::filesystem::remove(report(name));
  auto const fetches = sent("contacts").size();
  meeting->bridge.pageReady = true;
  meeting->selfCheck();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !uitest::topWidget(owner->window)->isVisible(); }, 30s));
  EXPECT_EQ(readFile(report("cpp-meeting-design-smoke.txt")), kDesignLine);
  // This page has no browser: the engine line says so, the design checks go on.
  EXPECT_EQ(readFile(report("cpp-meeting-smoke.txt")), "FAIL: Media engine did not load\n");
  EXPECT_EQ(readFile(report("cpp-social-smoke.txt")).substr(0, 6), "PASS: ");
  // The capture is taken of the sample account.
  EXPECT_TRUE(std::filesystem::exists(report("cpp-meeting-preview.png")));
  EXPECT_TRUE(meeting->layout.designPreview);
  // The design checks leave the sample account as it was drawn, the
  // participants of their own call, the panels restored and no fixture
  // mode behind.
  EXPECT_EQ(meeting->contacts.directory["groups"][0]["members"].size(), 3u);
  EXPECT_FALSE(meeting->contacts.dragFixture);
  EXPECT_EQ(meeting->call.tiles.size(), 8u);
  EXPECT_EQ(meeting->call.screenOwner, "0");
  EXPECT_EQ(meeting->layout.pageMode, "meetings");
  EXPECT_FALSE(meeting->layout.directoryCollapsed || meeting->layout.chatCollapsed || meeting->layout.callCollapsed);
  EXPECT_EQ(meeting->layout.panelTray.Children().Size(), 0u);
  // The group change, the messages and their selection stayed in memory.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(sent("contacts").size(), fetches);
}

// A footer column narrower than the signed-in avatar crops it: the last
// check fails, after the messenger's report, before the panels' one.
TEST_F(DesignPreviewTest, AnAvatarColumnNarrowerThanTheAvatarFailsTheLastCheck) {
  addHeader(u"30");
  owner->test = true;
  owner->switches = {"--meeting-design-preview"};
  for (char const* name : {"cpp-messenger-management-smoke.txt", "cpp-panels-smoke.txt", "cpp-social-smoke.txt"})
    std::filesystem::remove(report(name));
  meeting->bridge.pageReady = true;
  meeting->selfCheck();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !uitest::topWidget(owner->window)->isVisible(); }, 30s));
  EXPECT_EQ(readFile(report("cpp-meeting-smoke.txt")), "FAIL: Profile avatar column crops its image");
  EXPECT_TRUE(std::filesystem::exists(report("cpp-messenger-management-smoke.txt")));
  EXPECT_FALSE(std::filesystem::exists(report("cpp-panels-smoke.txt")));
  EXPECT_FALSE(std::filesystem::exists(report("cpp-social-smoke.txt")));
}

TEST_F(DesignPreviewTest, AFailedStepEndsTheRunAndKeepsAnEarlierDesignReport) {
  // No header: the last step fails on the missing control.
  owner->test = true;
  owner->switches = {"--meeting-design-preview"};
  std::ofstream(report("cpp-meeting-design-smoke.txt"), std::ios::binary) << "earlier\n";
  meeting->bridge.pageReady = true;
  meeting->selfCheck();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !uitest::topWidget(owner->window)->isVisible(); }, 30s));
  EXPECT_EQ(readFile(report("cpp-meeting-smoke.txt")), "FAIL: Native control missing: Account");
  EXPECT_EQ(meeting->layout.statusText, u"Native control missing: Account");
  EXPECT_EQ(readFile(report("cpp-meeting-design-smoke.txt")), "earlier\n");
  // What the checks drew before the failure stays.
  EXPECT_EQ(meeting->call.tiles.size(), 4u);
  std::filesystem::remove(report("cpp-meeting-design-smoke.txt"));
}

}  // namespace
}  // namespace msgtest
