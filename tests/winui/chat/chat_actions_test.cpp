// Sending, attaching and saving files, deleting and forwarding, through the
// chat's controls and the scripted meeting service.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <gmock/gmock.h>

#include "chat_fixture.h"
#include "common.h"
#include "messenger/chat_files.h"
#include "ui/ui_test_support.h"

namespace chattest {
namespace {

using testing::ElementsAre;

// Deterministic pseudo-random bytes: the same n and seed always give the same string. Each 32-bit
// draw is truncated to a char.
std::string bytesOf(std::size_t n, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

// Views the string's bytes as unsigned so toBase64 can encode them unchanged.
std::string base64(std::string const& bytes) {
  return nativeui::toBase64(
      std::span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

// Reads the whole file in binary. A missing file yields an empty string.
std::string readFile(std::filesystem::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(std::filesystem::path const& p, std::string const& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// ---- the codec

TEST(ChatBase64, RoundTripsAndReadsLinesButNothingElse) {
  // Sizes 0 to 5 cover every padding remainder. 131072 is the largest input the decoder accepts.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 131072u}) {
    std::string const bytes = bytesOf(n, static_cast<unsigned>(n));
    std::string const text = base64(bytes);
    // Encoded length rounds up to whole groups of four. For n = 5 it is (7 / 3) * 4 = 8; for n = 0
    // it is 0.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(nativeui::decodeChatBase64(text, back)) << n;
    EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
  }
  std::vector<std::uint8_t> out;
  struct Case {
    char const* text;
    bool ok;
    char const* bytes;
  };
  // CR, LF and space inside the text are skipped, and missing padding is accepted ("QUI", "QQ").
  // Rejected cases: a tab, '*', the URL-safe '-' and '_', a lone character, one or three padding
  // signs where two are due, padding in the middle, and "QR==", whose leftover bits are not zero.
  for (Case c : {Case{"QUJD", true, "ABC"}, Case{"QU\r\nJ D", true, "ABC"}, Case{"QUI=", true, "AB"}, Case{"QUI", true, "AB"},
                 Case{"QQ==", true, "A"}, Case{"QQ", true, "A"}, Case{"QU*D", false, ""}, Case{"QUJD\t", false, ""},
                 Case{"Q", false, ""}, Case{"QQ=", false, ""}, Case{"QQ===", false, ""}, Case{"Q=QQ", false, ""},
                 Case{"QR==", false, ""}, Case{"QUJD-_", false, ""}}) {
    bool const ok = nativeui::decodeChatBase64(c.text, out);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) { EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text; }
  }
  // The limit applies to decoded bytes: 131072 decode, and one more byte is refused.
  EXPECT_TRUE(nativeui::decodeChatBase64(base64(bytesOf(131072)), out));
  EXPECT_FALSE(nativeui::decodeChatBase64(base64(bytesOf(131073)), out));
}

// ---- saving

TEST_F(ChatTest, SavedNamesStayInsideTheChosenFolder) {
  struct Case {
    json name;
    char const* saved;
  };
  std::string const bytes = bytesOf(300);
  for (Case c : {Case{"../../x.txt", "x.txt"}, Case{"C:\\a\\b.txt", "b.txt"}, Case{"C:", "dosya"}, Case{"..", "dosya"},
                 Case{json(std::string("a\0b", 3)), "dosya"}, Case{nullptr, "dosya"}, Case{"D:c.txt", "c.txt"},
                 Case{"/etc/passwd", "passwd"}, Case{"ş.txt", "ş.txt"}}) {
    auto const into = folder / ("case" + std::to_string(std::rand()));
    std::filesystem::create_directories(into);
    json m = message("1", "file", base64(bytes));
    if (!c.name.is_null()) m["name"] = c.name;
    meeting->chat.saveChatFileTo(m, into);
    EXPECT_EQ(status(), u"Dosya seçtiğiniz klasöre kaydedildi.") << c.saved;
    EXPECT_EQ(readFile(into / c.saved), bytes) << c.saved;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(into), {}), 1) << c.saved;
    struct stat info {};
    ASSERT_EQ(::stat((into / c.saved).c_str(), &info), 0);
    // Saved files are readable and writable by the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// Links in the target folder, whether to an existing file or to a missing one, are refused rather
// than written through. The outside file keeps its text, and the dangling link's target is never
// created.
TEST_F(ChatTest, SavingNeverOverwritesNorFollowsALink) {
  auto const outside = folder / "outside.txt";
  writeFile(outside, "hedef");
  auto const into = folder / "in";
  std::filesystem::create_directories(into);
  std::filesystem::create_symlink(outside, into / "x.txt");
  std::filesystem::create_symlink(folder / "missing", into / "y.txt");
  for (char const* name : {"x.txt", "y.txt"}) {
    json m = message("1", "file", base64("yeni"));
    m["name"] = name;
    meeting->chat.saveChatFileTo(m, into);
    EXPECT_EQ(status(), u"Dosya kaydedilemedi. Aynı adlı dosya varsa başka klasör seçin.") << name;
  }
  EXPECT_EQ(readFile(outside), "hedef");
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  // Saving twice keeps the first file.
  json m = message("1", "file", base64("ilk"));
  m["name"] = "z.txt";
  meeting->chat.saveChatFileTo(m, into);
  // Same name with new content: the second save is refused and the first file stays.
  m["value"] = base64("ikinci");
  meeting->chat.saveChatFileTo(m, into);
  EXPECT_EQ(status(), u"Dosya kaydedilemedi. Aynı adlı dosya varsa başka klasör seçin.");
  EXPECT_EQ(readFile(into / "z.txt"), "ilk");
}

TEST_F(ChatTest, SavingChecksTheContentFirst) {
  struct Case {
    std::string value;
    char16_t const* status;
  };
  // Content is checked before anything is written. 131072 decoded bytes save; one byte more or a
  // bad character is refused, and no file appears.
  std::string const full = bytesOf(131072);
  int round = 0;
  for (auto const& c : {Case{base64(full), u"Dosya seçtiğiniz klasöre kaydedildi."},
                        Case{base64(bytesOf(131073)), u"Dosya geçersiz."}, Case{"QU*D", u"Dosya geçersiz."}}) {
    auto const into = folder / ("v" + std::to_string(++round));
    std::filesystem::create_directories(into);
    json m = message("1", "file", c.value);
    m["name"] = "f.bin";
    meeting->chat.saveChatFileTo(m, into);
    EXPECT_EQ(status(), c.status);
    bool const saved = std::u16string(c.status) == u"Dosya seçtiğiniz klasöre kaydedildi.";
    EXPECT_EQ(std::filesystem::exists(into / "f.bin"), saved);
    if (saved) { EXPECT_EQ(readFile(into / "f.bin"), full); }
  }
}

// The file size limit cuts the write short and then refuses it: the file
// goes and the process lives (its SIGXFSZ would end it).
TEST(ChatSave, AShortWriteRemovesTheFile) {
  // The folder name carries the pid so parallel runs do not share it.
  auto const into = std::filesystem::temp_directory_path() / ("chat-fsize-" + std::to_string(::getpid()));
  std::filesystem::create_directories(into);
  std::string const value = base64(bytesOf(100000));
  // The child alone gets the file size limit and any SIGXFSZ, so the test process is unaffected.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A 4096-byte cap is far below the 100000 decoded bytes, so the write must come up short.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto outcome = nativeui::writeChatFile(into, u"big.bin", value);
    ::_exit(outcome == nativeui::ChatSaveOutcome::NotWritten ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must exit normally with code 0, meaning writeChatFile reported NotWritten, and it
  // must leave no partial file.
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_FALSE(std::filesystem::exists(into / "big.bin"));
  std::filesystem::remove_all(into);
}

// ---- sending

TEST_F(ChatTest, SendingTextKeepsWhatWasTypedMeanwhile) {
  openConversation();
  // Empty: nothing at all.
  meeting->chat.messageBox.Text(u"");
  // Empty text sends no request at all.
  meeting->sendChat("text", "", "");
  EXPECT_TRUE(sent().empty());
  // Spaces and line breaks go as they are; success empties the box and polls.
  meeting->chat.messageBox.Text(u" \n");
  // The text box hands back the line break as \r, and that is what goes out: no trimming, no
  // dropping of blank text.
  meeting->sendChat("text", nativeui::toUtf8(meeting->chat.messageBox.Text()), "");
  settle();
  auto requests = sent();
  // A successful send is followed by one poll and empties the box.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (json{{"action", "messengerSend"}, {"conversation", "c1"}, {"kind", "text"},
                               {"value", nativeui::toUtf8(u" \r")}, {"name", ""}}));
  EXPECT_EQ(requests[1]["action"], "messengerPoll");
  EXPECT_EQ(meeting->chat.messageBox.Text(), u"");
  // Text typed while the send runs stays; a second send meanwhile is refused.
  forgetSent();
  // holdJobs keeps the first send running, so text typed meanwhile and a second send can be
  // observed.
  owner->holdJobs = true;
  meeting->chat.messageBox.Text(u"ilk");
  meeting->sendChat("text", "ilk", "");
  meeting->chat.messageBox.Text(u"ilk ve ikinci");
  meeting->sendChat("sticker", "wave", "");
  EXPECT_EQ(status(), u"Önceki mesaj gönderiliyor; biraz sonra yeniden deneyin.");
  owner->releaseJobs();
  settle();
  // After the held send finishes, the box keeps the text typed during it rather than being
  // emptied. The refused sticker produced no request.
  EXPECT_EQ(meeting->chat.messageBox.Text(), u"ilk ve ikinci");
  EXPECT_THAT(sentActions(), ElementsAre("messengerSend", "messengerPoll"));
  // A failure keeps the box and polls nothing.
  forgetSent();
  // A send that throws shows the exception text as the status, leaves the box as it was and is not
  // followed by a poll.
  answer([](json const& r) -> json {
    if (r["action"] == "messengerSend") throw std::runtime_error("Bu kişiye mesaj gönderilemiyor.");
    return json::object();
  });
  meeting->sendChat("text", "ilk ve ikinci", "");
  settle();
  EXPECT_EQ(status(), u"Bu kişiye mesaj gönderilemiyor.");
  EXPECT_EQ(meeting->chat.messageBox.Text(), u"ilk ve ikinci");
  EXPECT_THAT(sentActions(), ElementsAre("messengerSend"));
}

// The card's own controls: "Gönder" sends the box, a sticker item its name,
// and the poll timer runs every two seconds from the start.
TEST_F(ChatTest, TheCardsControlsSendWhatTheyShow) {
  // The poll timer had already run when the window opened, and it repeats every two seconds.
  EXPECT_TRUE(timerRanAtOpen);
  EXPECT_EQ(meeting->chat.chatTimer.Interval(), std::chrono::seconds(2));
  openConversation();
  // Searches the chat grid for a Button whose string content equals the text. The last match in
  // tree order wins; if none matches, the result is null.
  auto find = [&](std::u16string_view text) {
    ui::Button found{nullptr};
    std::function<void(ui::DependencyObject const&)> walk = [&](ui::DependencyObject const& d) {
      if (auto b = d.try_as<ui::Button>(); b && ui::unbox_value_or<ui::hstring>(b.Content(), u"") == text) found = b;
      for (int32_t i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) walk(ui::VisualTreeHelper::GetChild(d, i));
    };
    walk(meeting->chat.chatGrid);
    return found;
  };
  // Invokes through the automation peer, the same route as a user's click, so the button's own
  // handler runs.
  auto invoke = [](ui::Button const& b) {
    ui::ButtonAutomationPeer(b).GetPattern(ui::PatternInterface::Invoke).as<ui::IInvokeProvider>().Invoke();
  };
  meeting->chat.messageBox.Text(u"Merhaba dünya");
  invoke(find(u"Gönder"));
  settle();
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent().front()["value"], "Merhaba dünya");
  EXPECT_EQ(meeting->chat.messageBox.Text(), u"");
  forgetSent();
  // The sticker button's menu has five items. Item 2 sends kind "sticker" with value "heart", not
  // its label.
  auto stickers = find(u"\U0001F60A").Flyout().as<ui::MenuFlyout>();
  ASSERT_EQ(stickers.Items().Size(), 5u);
  EXPECT_EQ(stickers.Items().GetAt(2).as<ui::MenuFlyoutItem>().Text(), u"\U0001F49C Kalp");
  stickers.ShowAt(find(u"\U0001F60A"));
  uitest::drain();
  uitest::click(owner->window, stickers.Items().GetAt(2).as<ui::MenuFlyoutItem>());
  settle();
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent().front()["kind"], "sticker");
  EXPECT_EQ(sent().front()["value"], "heart");
  // The video call button is visible on the messenger page and collapsed once the meetings page is
  // shown.
  EXPECT_EQ(find(u"Görüntülü ara").Visibility(), ui::Visibility::Visible);
  meeting->showPage("meetings");
  EXPECT_EQ(find(u"Görüntülü ara").Visibility(), ui::Visibility::Collapsed);
}

// Without a conversation or call, only a status appears. With owner->test set, nothing is sent
// even after a conversation is open.
TEST_F(ChatTest, WithoutAConversationOrCallNothingIsSent) {
  meeting->showPage("messenger");
  meeting->sendChat("text", "merhaba", "");
  EXPECT_EQ(status(), u"Önce kişi seçin veya toplantıya katılın.");
  owner->test = true;
  openConversation();
  meeting->sendChat("text", "merhaba", "");
  EXPECT_TRUE(sent().empty());
}

// During a call a sticker goes as chatSend, carrying the room and client given to joinRoom.
TEST_F(ChatTest, AStickerInACallGoesToTheRoom) {
  joinRoom("r2", "k2");
  forgetSent();
  meeting->sendChat("sticker", "heart", "");
  settle();
  EXPECT_EQ(sent().front(), (json{{"action", "chatSend"}, {"room", "r2"}, {"client", "k2"}, {"kind", "sticker"},
                                   {"value", "heart"}, {"name", ""}}));
}

// A regular file of exactly 131072 bytes is sent with its file name and base64 content.
TEST_F(ChatTest, AttachingSendsUpTo128KBOfARegularFile) {
  openConversation();
  std::string const bytes = bytesOf(131072);
  writeFile(folder / "tam.bin", bytes);
  writeFile(folder / "fazla.bin", bytesOf(131073));
  writeFile(folder / "bos.bin", "");
  meeting->chat.attachChatFileFrom(folder / "tam.bin");
  settle();
  auto requests = sent();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["kind"], "file");
  EXPECT_EQ(requests[0]["name"], "tam.bin");
  EXPECT_EQ(requests[0]["value"], base64(bytes));
  struct Case {
    std::filesystem::path path;
    char16_t const* status;
  };
  // Every case below must only set a status and send nothing: over the limit, empty and missing
  // files; a FIFO and a folder; and a name holding the byte 0xff.
  ASSERT_EQ(::mkfifo((folder / "boru").c_str(), 0600), 0);
  std::string const badName = std::string("ad\xff") + ".bin";
  writeFile(folder / badName, "x");
  for (auto const& c : {Case{folder / "fazla.bin", u"Dosya gönderimi için sınır 128 KB."},
                        Case{folder / "bos.bin", u"Dosya gönderimi için sınır 128 KB."},
                        Case{folder / "yok.bin", u"Dosya gönderimi için sınır 128 KB."},
                        Case{folder / "boru", u"Dosya okunamadı."}, Case{folder, u"Dosya okunamadı."},
                        Case{folder / badName, u"Dosya adı geçersiz."}}) {
    forgetSent();
    meeting->chat.attachChatFileFrom(c.path);
    settle();
    EXPECT_EQ(status(), c.status) << c.path;
    EXPECT_TRUE(sent().empty()) << c.path;
  }
}

// With a call joined, the video call is refused and the page stays on messenger. Once the call is
// left, it switches to meetings.
TEST_F(ChatTest, TheVideoCallNeedsAConversationAndNoCall) {
  openConversation();
  meeting->call.joined = true;
  meeting->chat.startVideoCall();
  EXPECT_EQ(status(), u"Önce mevcut görüşmeden ayrılın.");
  EXPECT_EQ(meeting->layout.pageMode, "messenger");
  meeting->call.joined = false;
  meeting->chat.startVideoCall();
  EXPECT_EQ(meeting->layout.pageMode, "meetings");
}

// ---- deleting

TEST_F(ChatTest, DeletingOwnMessagesOffersEveryoneAndSendsIdsAscending) {
  // Messages b and a are the user's own; c is not. "gone" appears in no list.
  openConversation();
  json const list = json::array({message("b", "text", "1", true), message("a", "text", "2", true),
                                 message("c", "text", "3", false)});
  answer([list](json const&) { return json{{"messages", list}}; });
  meeting->chat.renderChat(list);
  struct Case {
    std::set<std::string> chosen;
    std::vector<std::u16string> buttons;
    std::u16string press;
    json ids;
    char const* scope;
  };
  // When every chosen message that is shown is the user's own, "Herkesten" is offered; choosing c
  // removes it. The ids go sorted ascending, so {"b", "a", "gone"} is sent as ["a", "b", "gone"].
  for (auto const& c :
       {Case{{"b", "a", "gone"}, {u"Herkesten", u"Kendimden", u"İptal"}, u"Herkesten", {"a", "b", "gone"}, "everyone"},
        Case{{"c", "a"}, {u"Kendimden", u"İptal"}, u"Kendimden", {"a", "c"}, "self"}}) {
    forgetSent();
    meeting->chat.selectionMode = true;
    meeting->chat.selectedMessages = c.chosen;
    meeting->chat.deleteSelectedMessages();
    ASSERT_TRUE(uitest::pumpUntil([&] { return static_cast<bool>(dialog()); }));
    auto d = dialog();
    EXPECT_EQ(dialogButtons(d), c.buttons);
    press(d, c.press);
    settle();
    auto requests = sent();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0], (json{{"action", "messengerDelete"}, {"conversation", "c1"}, {"ids", c.ids}, {"scope", c.scope}}));
    // Success ends the selection and polls.
    EXPECT_FALSE(meeting->chat.selectionMode);
    EXPECT_TRUE(meeting->chat.selectedMessages.empty());
    EXPECT_THAT(sentActions(), ElementsAre("messengerDelete", "messengerPoll"));
  }
}

TEST_F(ChatTest, ADeleteForAnotherConversationOrCancelledSendsNothing) {
  openConversation();
  meeting->chat.renderChat(json::array({message("a", "text", "1", true)}));
  meeting->chat.selectionMode = true;
  meeting->chat.selectedMessages = {"a"};
  meeting->chat.deleteSelectedMessages();
  ASSERT_TRUE(uitest::pumpUntil([&] { return static_cast<bool>(dialog()); }));
  // The conversation changes while the dialog is open, so pressing "Herkesten" sends nothing.
  // Cancelling a second dialog sends nothing too, and the selection survives both.
  meeting->chat.chatConversation = "c2";
  press(dialog(), u"Herkesten");
  meeting->chat.chatConversation = "c1";
  meeting->chat.deleteSelectedMessages();
  ASSERT_TRUE(uitest::pumpUntil([&] { return static_cast<bool>(dialog()); }));
  press(dialog(), u"İptal");
  settle();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(meeting->chat.selectionMode);
}

// A failed delete opens a dialog showing the thrown message. The selection is kept and no poll
// follows.
TEST_F(ChatTest, AFailedDeleteKeepsTheSelectionAndSaysWhy) {
  openConversation();
  answer([](json const&) -> json { throw std::runtime_error("Yalnızca kendi mesajlarınızı herkesten silebilirsiniz."); });
  meeting->chat.renderChat(json::array({message("a", "text", "1", true)}));
  meeting->chat.selectionMode = true;
  meeting->chat.selectedMessages = {"a"};
  meeting->chat.deleteSelectedMessages();
  ASSERT_TRUE(uitest::pumpUntil([&] { return static_cast<bool>(dialog()); }));
  press(dialog(), u"Herkesten");
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialog() && dialog().Title() && ui::unbox_value_or<ui::hstring>(dialog().Title(), u"") == u"İşlem tamamlanamadı"; }));
  EXPECT_THAT(textsOf(dialog().Content().as<ui::DependencyObject>()),
              testing::Contains(u"Yalnızca kendi mesajlarınızı herkesten silebilirsiniz."));
  dialog().Hide();
  EXPECT_TRUE(meeting->chat.selectionMode);
  EXPECT_EQ(meeting->chat.selectedMessages, (std::set<std::string>{"a"}));
  EXPECT_THAT(sentActions(), ElementsAre("messengerDelete"));
}

// ---- forwarding

TEST_F(ChatTest, ForwardingOffersUnblockedContactsAndOpensBeforeForwarding) {
  openConversation("kaynak");
  // u2 is blocked and left out. u3 has no name and is listed with empty content.
  meeting->contacts.directory = {{"contacts",
                         {{{"id", "u1"}, {"name", "Ali"}},
                          {{"id", "u2"}, {"name", "Engelli"}, {"blocked", true}},
                          {{"id", "u3"}}}}};
  answer([](json const& r) -> json {
    if (r["action"] == "messengerOpen") return {{"conversation", "hedef-" + r["person"].get<std::string>()}};
    return json::object();
  });
  meeting->chat.forwardMessage(message("m9", "text", "ilet"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return static_cast<bool>(dialog()); }));
  auto d = dialog();
  EXPECT_EQ(dialogButtons(d), (std::vector<std::u16string>{u"Paylaş", u"İptal"}));
  ui::ComboBox people{nullptr};
  auto stack = d.Content().as<ui::StackPanel>();
  people = stack.Children().GetAt(1).as<ui::ComboBox>();
  ASSERT_EQ(people.Items().Size(), 2u);
  EXPECT_EQ(ui::unbox_value<ui::hstring>(people.Items().GetAt(0).as<ui::ComboBoxItem>().Content()), u"Ali");
  EXPECT_EQ(ui::unbox_value<ui::hstring>(people.Items().GetAt(1).as<ui::ComboBoxItem>().Content()), u"");
  // "Paylaş" with no one chosen sends nothing.
  press(d, u"Paylaş");
  settle();
  EXPECT_TRUE(sent().empty());
  // The dialog closes even though nothing was sent.
  EXPECT_FALSE(dialog());

  meeting->chat.forwardMessage(message("m9", "text", "ilet"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return static_cast<bool>(dialog()); }));
  // Picking index 1 selects u3. The current conversation then changes before "Paylaş" is pressed,
  // yet the forward still names "kaynak" as its source, the conversation open when forwardMessage
  // was called.
  dialog().Content().as<ui::StackPanel>().Children().GetAt(1).as<ui::ComboBox>().SelectedIndex(1);
  meeting->chat.chatConversation = "baska";
  press(dialog(), u"Paylaş");
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialog() && ui::unbox_value_or<ui::hstring>(dialog().Title(), u"") == u"Paylaşıldı"; }));
  dialog().Hide();
  // The person's conversation is opened first, and the message is forwarded to the id that open
  // returned.
  EXPECT_THAT(sent(), ElementsAre(json{{"action", "messengerOpen"}, {"person", "u3"}},
                                  json{{"action", "messengerForward"}, {"conversation", "hedef-u3"}, {"source", "kaynak"},
                                       {"message", "m9"}}));
}

// A forward that throws after the open shows a failure dialog with the thrown message.
TEST_F(ChatTest, AFailedForwardSaysWhy) {
  openConversation();
  meeting->contacts.directory = {{"contacts", {{{"id", "u1"}, {"name", "Ali"}}}}};
  answer([](json const& r) -> json {
    if (r["action"] == "messengerForward") throw std::runtime_error("Mesaj bulunamadı.");
    return {{"conversation", "h"}};
  });
  meeting->chat.forwardMessage(message("m1", "text", "x"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return static_cast<bool>(dialog()); }));
  dialog().Content().as<ui::StackPanel>().Children().GetAt(1).as<ui::ComboBox>().SelectedIndex(0);
  press(dialog(), u"Paylaş");
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialog() && ui::unbox_value_or<ui::hstring>(dialog().Title(), u"") == u"Mesaj paylaşılamadı"; }));
  EXPECT_THAT(textsOf(dialog().Content().as<ui::DependencyObject>()), testing::Contains(u"Mesaj bulunamadı."));
  dialog().Hide();
}

}  // namespace
}  // namespace chattest
