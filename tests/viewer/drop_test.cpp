// Local files dropped onto the picture: the request, and what is refused
// before anything is sent.
#include <QDropEvent>
#include <QMimeData>
#include <fstream>

#include "support/temp_folder.h"
#include "viewer_fixture.h"

namespace viewertest {
namespace {

using nativeui::Viewer;

// Each test gets a temporary folder with three files, one named with a space and a non-ASCII
// letter, and a subfolder with a non-ASCII name; TearDown deletes it after the viewer fixture's
// own teardown.
class DropTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    folder = hv::test::makeTempFolder("halvio-drop");
    // Each temporary ofstream writes "x" and closes at the end of the statement, so the file
    // exists before any drop.
    for (char const* name : {"a.txt", "b ç.txt", "c.txt"}) std::ofstream(folder / name) << "x";
    std::filesystem::create_directory(folder / "klasör");
  }
  void TearDown() override {
    ViewerTest::TearDown();
    std::filesystem::remove_all(folder);
  }
  // A file:// address of the raw bytes of the path, percent-encoded.
  static std::string address(std::string const& bytes) {
    std::string out = "file://";
    char const* hex = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
        out += char(c);
      } else {
        out += '%';
        // High nibble first, then low, in upper-case hex.
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }
  // Drags the list over the picture and lets go at the point; returns
  // whether the drop was taken.
  bool drop(Viewer* session, std::vector<std::string> const& paths, QPoint at) {
    QMimeData mime;
    QByteArray list;
    // Each address ends in CRLF, the line ending of text/uri-list.
    for (auto const& p : paths) list += QByteArray::fromStdString(address(p) + "\r\n");
    mime.setData("text/uri-list", list);
    QWidget* w = widget(session->image);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    // Acceptance is read from the move event, where the viewer decides it; the drop is sent even
    // when refused, so refusals are tested too.
    bool const accepted = move.isAccepted() && move.dropAction() == Qt::CopyAction;
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dropped);
    // Runs queued work so the viewer's reaction to the drop has happened before the test checks
    // it.
    uitest::drain();
    return accepted;
  }
  // Only transfer calls from log index from with Kind "desktop-drop" are kept, in log order.
  std::vector<nlohmann::json> drops(int from) {
    std::vector<nlohmann::json> out;
    for (auto const& s : sent("transfer", from))
      if (s.request.value("Kind", "") == "desktop-drop") out.push_back(s.request);
    return out;
  }
  void expectDialog(char16_t const* text) {
    // Waits for a dialog, checks that both its title and the given message are shown, then closes
    // it so a later drop can open another.
    ASSERT_TRUE(uitest::pumpUntil([] { return ui::ContentDialog::IsAnyOpen(); }));
    auto const texts = dialogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"Dosya bırakma"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::u16string(text)), texts.end());
    closeDialog();
  }
  std::filesystem::path folder;
};

TEST_F(DropTest, FilesDroppedAtTheCentreGoOutInOrderWithThePoint) {
  Viewer* session = connect();
  showPicture(session, 1000, 500);
  int const from = fake->logSize();
  std::vector<std::string> const paths{folder / "a.txt", folder / "b ç.txt", folder / "c.txt"};
  EXPECT_TRUE(drop(session, paths, QPoint(500, 250)));
  ASSERT_TRUE(waitForLog([&](auto const&) { return drops(from).size() == 1; }, "transfer"));
  // The centre of the 1000x500 picture is expected as 32767 on both axes, so the point is sent
  // scaled rather than in pixels; Paths keep their order and bytes.
  EXPECT_EQ(drops(from)[0], (nlohmann::json{{"Kind", "desktop-drop"},
                                            {"Paths", paths},
                                            {"X", 32767},
                                            {"Y", 32767},
                                            {"Monitor", ""}}));
  // The release goes out through the sender thread.
  ASSERT_TRUE(waitForLog([&](auto const&) { return !inputs(from).empty(); }));
  // After the drop, exactly one input goes out, a "release".
  EXPECT_EQ(inputs(from), (std::vector<std::string>{"release"}));
  EXPECT_EQ(session->statusText.Text(), u"Dosyalar uzak konuma gönderiliyor…");
  uitest::drain();
  EXPECT_FALSE(ui::ContentDialog::IsAnyOpen());
}

TEST_F(DropTest, FoldersAndNamesThatAreNotUtf8AreRefusedBeforeSending) {
  Viewer* session = connect();
  showPicture(session, 1000, 500);
  int const from = fake->logSize();
  // One folder in the list refuses the whole drop, even with files before and after it.
  drop(session, {folder / "a.txt", folder / "klasör", folder / "c.txt"}, QPoint(10, 10));
  expectDialog(u"Klasör yerine dosya seçin.");
  // A lone 0xFC byte is not valid UTF-8, so this name cannot be sent as UTF-8 text.
  std::string const latin = (folder / "").string() + "d\xFC.txt";
  std::ofstream(latin) << "x";
  drop(session, {folder / "a.txt", latin}, QPoint(10, 10));
  expectDialog(u"Dosya adı geçersiz.");
  // Neither refused drop left a transfer in the log.
  EXPECT_TRUE(sent("transfer", from).empty());
}

TEST_F(DropTest, ADropDuringAMonitorSwitchWaits) {
  Viewer* session = connect(
      R"({"Kind":"welcome","Flag":true,"Number":2,"Monitor":"A","Monitors":[{"Id":"A","Number":1},{"Id":"B","Number":2}]})");
  showPicture(session, 1000, 500, "A");
  // Changing the monitor selection starts a switch that is not finished when the drop comes.
  session->monitorBox.SelectedIndex(2);
  int const from = fake->logSize();
  drop(session, {folder / "a.txt"}, QPoint(10, 10));
  expectDialog(u"Ekran değişimi tamamlanana kadar bekleyin.");
  EXPECT_TRUE(sent("transfer", from).empty());
}

TEST_F(DropTest, SessionsWithoutControlOrFullAccessTakeNoDrag) {
  // Each of the two welcome replies must leave the picture refusing drags, and no transfer is
  // sent.
  for (char const* welcome : {R"({"Kind":"welcome","Flag":false,"Number":2})", R"({"Kind":"welcome","Flag":true,"Number":1})"}) {
    Viewer* session = connect(welcome);
    showPicture(session, 1000, 500);
    int const from = fake->logSize();
    EXPECT_FALSE(session->image.AllowDrop());
    EXPECT_FALSE(drop(session, {folder / "a.txt"}, QPoint(10, 10)));
    EXPECT_TRUE(sent("transfer", from).empty());
  }
}

TEST_F(DropTest, ATransferFailureIsShownUnlessTheSessionEnded) {
  Viewer* session = connect();
  showPicture(session, 1000, 500);
  // The scripted reply's Error text is what the dialog must show.
  fake->setTransferReply("desktop-drop", R"({"Error":"Aktarım iptal edildi."})");
  drop(session, {folder / "a.txt"}, QPoint(10, 10));
  expectDialog(u"Aktarım iptal edildi.");
}

}  // namespace
}  // namespace viewertest
