// The file centre against the viewer tests' fake core on Qt's offscreen
// platform: rows and filter, moving up, the layout, the busy state, the end
// of the session, where uploads go, downloads and deletions, and what a
// cancel reaches.
#include <sys/stat.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <fstream>

#include "files/files.h"
#include "support/temp_folder.h"
#include "ui/clipboard_files.h"
#include "ui/detail/element.h"
#include "viewer_fixture.h"

namespace viewertest {
namespace {

using nativeui::Files;
using nativeui::Viewer;
using namespace std::chrono_literals;

constexpr char kShareWelcome[] = R"({"Kind":"welcome","Flag":true,"Number":1,"Text":"UZAK","Monitor":"","Monitors":[]})";

// Walks the visual tree depth first and gathers the text of every TextBlock in tree order. row()
// and dialogs() depend on this order, so a row comes back as name, kind and size, in that order.
void collect(ui::DependencyObject const& d, std::vector<std::u16string>& texts) {
  if (auto t = d.try_as<ui::TextBlock>()) texts.push_back(t.Text());
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) collect(ui::VisualTreeHelper::GetChild(d, i), texts);
}

class FilesTest : public ViewerTest {
 protected:
  // Each test gets its own temporary folder holding three one-byte files and a subfolder with a
  // non-ASCII name. The drop test uses that subfolder to check that folders are refused.
  void SetUp() override {
    ViewerTest::SetUp();
    folder = hv::test::makeTempFolder("halvio-files");
    for (char const* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(folder / name) << "x";
    std::filesystem::create_directory(folder / "klasör");
  }
  void TearDown() override {
    // A dialog left open by a failed expectation is closed before the base teardown runs and
    // before the folder is removed.
    if (ui::ContentDialog::IsAnyOpen()) closeDialogs();
    ViewerTest::TearDown();
    std::filesystem::remove_all(folder);
  }

  // Wraps rows in the object the fake core returns as a "list" reply.
  static std::string entries(std::vector<nlohmann::json> const& list) {
    return nlohmann::json{{"Entries", list}}.dump();
  }
  // Every remote file lies under D:\Veri\, so tests can check exact remote paths such as
  // D:\Veri\c.txt. The default size of 10 bytes shows as a small KB value.
  static nlohmann::json file(std::string const& name, uint64_t size = 10) {
    return {{"Name", name}, {"Path", "D:\\Veri\\" + name}, {"Directory", false}, {"Size", size}};
  }
  static nlohmann::json folderEntry(std::string const& name) {
    return {{"Name", name}, {"Path", "D:\\" + name}, {"Directory", true}, {"Size", 0}};
  }

  // The session's file centre, opened as the toolbar button does, after its
  // first listing.
  Files* openFiles(Viewer* session) {
    // The file centre is made once per session and then reused. A second open after a close
    // therefore meets the same object, along with any job it still runs.
    if (!session->fileCentre) session->fileCentre.reset(nativeui::makeFiles(session).release());
    Files* files = session->fileCentre.get();
    files->open();
    // The window is remembered so closeDialogs() can search it later.
    openWindows.push_back(files->window);
    // Waits for both the window and the end of the first listing, so callers start with the rows
    // in place and busy cleared.
    EXPECT_TRUE(uitest::pumpUntil([&] { return files->window.Visible() && !files->busy; }));
    uitest::drain();
    return files;
  }
  void idle(Files* files) {
    EXPECT_TRUE(uitest::pumpUntil([&] { return !files->busy; }));
    uitest::drain();
  }
  // Returns only log entries written after index from whose request Kind matches. Tests take from
  // from logSize() just before an action, so earlier traffic is excluded. The function argument
  // picks the channel, "request" or "transfer".
  std::vector<nlohmann::json> requests(char const* kind, int from, char const* function = "request") {
    std::vector<nlohmann::json> out;
    for (auto const& s : sent(function, from))
      if (s.request.value("Kind", "") == kind) out.push_back(s.request);
    return out;
  }
  // The texts of row i, brought into view.
  static std::vector<std::u16string> row(Files* files, uint32_t i) {
    // The row is scrolled into view first so its container can be found. If no container exists,
    // the result is an empty vector.
    files->fileList.ScrollIntoView(files->fileList.Items().GetAt(i));
    uitest::drain();
    std::vector<std::u16string> texts;
    auto container = files->fileList.ContainerFromIndex(static_cast<int32_t>(i)).try_as<ui::ListViewItem>();
    if (container && container.Content()) collect(container.Content().as<ui::DependencyObject>(), texts);
    return texts;
  }
  // at() throws if no button has that name, so a misspelt name fails loudly instead of reading
  // false.
  bool enabled(Files* files, char16_t const* name) { return files->buttons.at(name).IsEnabled(); }
  // Texts of the open dialogs of the file centre's window.
  std::vector<std::u16string> dialogs(Files* files) {
    std::vector<std::u16string> texts;
    // Dialogs are found by looking for widgets whose owning element is a ContentDialog under the
    // file centre's top-level widget.
    QWidget* top = uitest::topWidget(files->window);
    for (QWidget* child : top->findChildren<QWidget*>()) {
      auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
      if (element && element->owner && element->owner->typeName() == "ContentDialog")
        collect(ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()), texts);
    }
    return texts;
  }
  bool dialogShows(Files* files, std::u16string const& text) {
    auto const texts = dialogs(files);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // A key where the list's keys come from: the selected row (else the
  // first), which holds the focus.
  void key(Files* files, int qtKey, QString const& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // SelectedIndex is negative when nothing is selected, so max(…, 0) falls back to the first
    // row. This matches where the list takes its keys from.
    int32_t const index = std::max(files->fileList.SelectedIndex(), 0);
    auto container = files->fileList.ContainerFromIndex(index).try_as<ui::ListViewItem>();
    // In a void helper, ASSERT_TRUE only returns from this helper; the calling test carries on.
    ASSERT_TRUE(container) << "no row to type on";
    // The row gets keyboard focus first, so the key reaches the list's handlers rather than
    // whichever widget held focus before.
    container.Focus(ui::FocusState::Keyboard);
    uitest::drain();
    uitest::pressKey(widget(container), qtKey, text, mods);
  }
  // Closes the file centre's dialogs with their close button.
  void closeDialogs() {
    // Up to three rounds, each clicking one close button. This covers a dialog that opens another
    // when it closes, and it cannot loop forever if a dialog refuses to close.
    for (int i = 0; i < 3 && ui::ContentDialog::IsAnyOpen(); ++i) {
      ui::Button close{nullptr};
      // Every window ever opened is searched. If several dialogs match, the last one found is
      // clicked, and closeWindow records which window it sits in so the click goes there.
      for (auto const& files : openWindows)
        for (QWidget* child : uitest::topWidget(files)->findChildren<QWidget*>()) {
          auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
          if (!element || !element->owner || element->owner->typeName() != "ContentDialog") continue;
          ui::DependencyObject const dialog(ui::detail::take, element->owner->shared_from_this());
          // Both the acknowledge button and the cancel button count as close buttons. Neither
          // starts any work.
          for (auto* text : {u"Tamam", u"Vazgeç"})
            if (auto b = findButton(dialog, text)) close = b, closeWindow = files;
        }
      if (!close) return;
      uitest::click(closeWindow, close);
      // The wait is capped at two seconds, so a dialog that stays open ends the loop on the next
      // round instead of hanging the test.
      uitest::pumpUntil([] { return !ui::ContentDialog::IsAnyOpen(); }, 2s);
    }
  }
  // Every window opened through openFiles(), including earlier windows of a reopened file centre.
  std::vector<ui::Window> openWindows;
  ui::Window closeWindow{nullptr};
  void selectAll(Files* files) {
    files->fileList.SelectAll();
    uitest::drain();
  }
  // Drags local files over the list and lets go.
  void drop(Files* files, std::vector<std::filesystem::path> const& paths) {
    // The drag is sent as enter, move and drop in that order, all at one point inside the list.
    // The drop only lands if the list accepted the enter and move first.
    QMimeData mime;
    QList<QUrl> urls;
    for (auto const& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
    mime.setUrls(urls);
    QWidget* w = widget(files->fileList);
    QPoint const at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dropped);
    uitest::drain();
  }

  std::filesystem::path folder;
};

// The program's icon lies beside it (the build puts it there, as beside this
// test) and every window shows it.
TEST_F(FilesTest, TheMainWindowAndTheFileCentreCarryTheProgramIcon) {
  // The icon file has to exist beside the executable for the comparison below to mean anything.
  ASSERT_TRUE(std::filesystem::exists(nativeui::exeFolder() / "Halvio.png"));
  Viewer* session = connect();
  Files* files = openFiles(session);
  QImage const expected(QString::fromStdString((nativeui::exeFolder() / "Halvio.png").string()));
  ASSERT_FALSE(expected.isNull());
  // Matches a Window to its Qt top-level widget through the native handle. It returns an empty
  // icon if no widget matches, which the null check then reports.
  auto const iconOf = [](ui::Window const& window) {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->winId() == window.NativeHandle()) return widget->windowIcon();
    return QIcon();
  };
  for (auto const& window : {main->window, files->window}) {
    QIcon const icon = iconOf(window);
    ASSERT_FALSE(icon.isNull());
    // At least one of the icon's sizes equals the image's size, so the icon was built from that
    // file.
    EXPECT_TRUE(icon.availableSizes().contains(expected.size()));
  }
}

TEST_F(FilesTest, RowsShowNameKindAndSizeAndTheFileButtonsWaitForASelection) {
  // Sizes are shown in KB with one decimal below 1 MiB and in MB from 1 MiB up, with no larger
  // unit. For example, 1048575 bytes is 1023.999… KB and rounds to "1024.0 KB", 1048576 bytes
  // gives "1.0 MB", and 5 GiB gives "5120.0 MB".
  fake->setRequestReply("list", entries({folderEntry("Belgeler"), file("boş.txt", 0), file("az.bin", 1048575),
                                         file("tam.bin", 1048576), file("büyük.iso", 5ull << 30)})
                                    .c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  // With the default welcome, the scope line reports full access to disks and folders.
  EXPECT_EQ(nativeui::findControl<ui::TextBlock>(files->root, u"Scope").Text(), u"Tam erişim · Diskler ve klasörler");
  ASSERT_EQ(files->fileList.Items().Size(), 5u);
  // Folder rows are marked with a filled glyph, the folder kind and a dash for size. File rows use
  // an outlined glyph.
  EXPECT_EQ(row(files, 0), (std::vector<std::u16string>{u"▰  Belgeler", u"Klasör", u"—"}));
  EXPECT_EQ(row(files, 1), (std::vector<std::u16string>{u"▱  boş.txt", u"Dosya", u"0.0 KB"}));
  EXPECT_EQ(row(files, 2)[2], u"1024.0 KB");
  EXPECT_EQ(row(files, 3)[2], u"1.0 MB");
  EXPECT_EQ(row(files, 4)[2], u"5120.0 MB");
  EXPECT_EQ(files->statusText.Text(), u"İşlem tamamlandı");
  EXPECT_EQ(files->shownEntries.size(), 5u);
  // The buttons that act on remote files stay off until a row is selected. Upload needs no
  // selection, and Cancel is off while idle.
  for (auto* name : {u"Download", u"Copy", u"Delete"}) EXPECT_FALSE(enabled(files, name)) << nativeui::toUtf8(name);
  EXPECT_TRUE(enabled(files, u"Upload"));
  EXPECT_FALSE(enabled(files, u"Cancel"));

  files->fileList.SelectedIndex(2);
  uitest::drain();
  for (auto* name : {u"Download", u"Copy", u"Delete"}) EXPECT_TRUE(enabled(files, name)) << nativeui::toUtf8(name);
  // selectedEntries() returns the selected listing entries exactly as received, Path and Size
  // included.
  EXPECT_EQ(nativeui::selectedEntries(files), nlohmann::json::array({file("az.bin", 1048575)}));
  // A new listing carries no selection.
  files->refresh();
  idle(files);
  for (auto* name : {u"Download", u"Copy", u"Delete"}) EXPECT_FALSE(enabled(files, name)) << nativeui::toUtf8(name);
}

TEST_F(FilesTest, TheFilterNarrowsTheRowsAndTheEmptyTextSaysWhy) {
  fake->setRequestReply("list", entries({file("rapor.txt"), file("ağüstos.txt"), file("ılık.txt")}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  auto empty = nativeui::findControl<ui::TextBlock>(files->root, u"Empty");
  EXPECT_EQ(empty.Visibility(), ui::Visibility::Collapsed);
  struct Case {
    char16_t const* filter;
    std::vector<std::u16string> names;
  };
  // Matching ignores case, including Turkish letters: "ĞÜ" finds "ağüstos.txt". The filter "I"
  // finds no row at all, not even "ılık.txt" with its dotless letters. The empty filter restores
  // every row in listing order.
  for (Case const& c : {Case{u"RAP", {u"▱  rapor.txt"}}, Case{u"ĞÜ", {u"▱  ağüstos.txt"}}, Case{u"I", {}},
                        Case{u"", {u"▱  rapor.txt", u"▱  ağüstos.txt", u"▱  ılık.txt"}}}) {
    files->filterBox.Text(c.filter);
    uitest::drain();
    std::vector<std::u16string> shown;
    for (uint32_t i = 0; i < files->fileList.Items().Size(); ++i) shown.push_back(row(files, i)[0]);
    EXPECT_EQ(shown, c.names) << nativeui::toUtf8(c.filter);
    // shownEntries follows the visible rows, so actions work on what the filter leaves.
    EXPECT_EQ(files->shownEntries.size(), c.names.size());
    // The empty text is visible exactly when the filter leaves no rows.
    EXPECT_EQ(empty.Visibility(), c.names.empty() ? ui::Visibility::Visible : ui::Visibility::Collapsed);
  }
  files->filterBox.Text(u"zzz");
  uitest::drain();
  // The empty text gives the reason. Rows that exist but match no filter produce this message,
  // while an empty folder produces a different one below.
  EXPECT_EQ(empty.Text(), u"Aramayla eşleşen dosya yok.");
  fake->setRequestReply("list", R"({"Entries":[]})");
  // The filter is cleared before the refresh so the second empty text comes from the folder
  // itself.
  files->filterBox.Text(u"");
  files->refresh();
  idle(files);
  EXPECT_EQ(empty.Text(), u"Bu klasör boş.");
  EXPECT_EQ(empty.Visibility(), ui::Visibility::Visible);
}

TEST_F(FilesTest, UpWalksToTheTopLevelAndFoldersOpenOnEnterAndDoubleTap) {
  fake->setRequestReply("list", entries({folderEntry("Users"), file("a.txt")}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  int const from = fake->logSize();
  // Up from D:\Users\ana steps to D:\Users, then D:\, then the top level, sent as an empty path.
  // Up at the top level lists the empty path again rather than doing nothing.
  files->pathBox.Text(u"D:\\Users\\ana");
  for (int i = 0; i < 4; ++i) {
    uitest::click(files->window, files->buttons.at(u"Up"));
    idle(files);
  }
  std::vector<std::string> texts;
  for (auto const& r : requests("list", from)) texts.push_back(r.value("Text", "?"));
  EXPECT_EQ(texts, (std::vector<std::string>{"D:\\Users", "D:\\", "", ""}));
  EXPECT_EQ(files->pathBox.Text(), u"");

  // A file row opens nothing; a folder row lists its path.
  int const before = fake->logSize();
  // Enter on a file row sends no listing.
  files->fileList.SelectedIndex(1);
  key(files, Qt::Key_Return, "\r");
  uitest::drain();
  EXPECT_TRUE(requests("list", before).empty());
  // Enter on a folder row lists that row's Path and writes it into the path box.
  files->fileList.SelectedIndex(0);
  key(files, Qt::Key_Return, "\r");
  idle(files);
  ASSERT_EQ(requests("list", before).size(), 1u);
  EXPECT_EQ(requests("list", before)[0].value("Text", ""), "D:\\Users");
  EXPECT_EQ(files->pathBox.Text(), u"D:\\Users");
}

TEST_F(FilesTest, NarrowAndLowWindowsMoveTheFilterAndShrinkTheHeading) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  // The width of the path fields' second column is checked as the layout changes.
  auto column = files->pathFields.ColumnDefinitions().GetAt(1);
  auto resize = [&](int w, int h) {
    files->window.AppWindow().Resize({w, h});
    EXPECT_TRUE(uitest::pumpUntil([&] { return files->root.ActualWidth() == w && files->root.ActualHeight() == h; }));
    uitest::drain();
  };
  // At 550 wide the filter drops under the path box, in row 1 of column 0, and the second column
  // shrinks to 0. At 560 wide it stays beside the path box, so the switch happens between those
  // widths.
  resize(550, 700);
  EXPECT_EQ(ui::Grid::GetColumn(files->filterBox), 0);
  EXPECT_EQ(ui::Grid::GetRow(files->filterBox), 1);
  EXPECT_EQ(column.Width().Value, 0);
  EXPECT_EQ(files->root.Padding().Left, 18);
  // At 500 high the layout tightens: smaller padding, row spacing, title font and heading spacing,
  // and the toolbar capped at 104. At 540 high the larger values return, so the switch happens
  // between those heights.
  resize(700, 500);
  EXPECT_EQ(ui::Grid::GetColumn(files->filterBox), 1);
  EXPECT_EQ(ui::Grid::GetRow(files->filterBox), 0);
  EXPECT_EQ(column.Width().Value, 200);
  EXPECT_EQ(files->root.Padding().Top, 12);
  EXPECT_EQ(files->root.RowSpacing(), 8);
  EXPECT_EQ(files->fileTitle.FontSize(), 22);
  EXPECT_EQ(files->fileHeading.Spacing(), 4);
  EXPECT_EQ(files->toolbarScroll.MaxHeight(), 104);
  EXPECT_LE(files->toolbarScroll.ActualHeight(), 104);
  resize(560, 540);
  EXPECT_EQ(ui::Grid::GetColumn(files->filterBox), 1);
  EXPECT_EQ(files->root.Padding().Bottom, 18);
  EXPECT_EQ(files->root.RowSpacing(), 12);
  EXPECT_EQ(files->fileTitle.FontSize(), 28);
  EXPECT_EQ(files->fileHeading.Spacing(), 8);
  EXPECT_EQ(files->toolbarScroll.MaxHeight(), 240);
}

// A long path typed into the path box and a long word into the filter run on
// inside their boxes: neither box moves, and the gap between them and the
// window's padding beside the filter show only the window.
TEST_F(FilesTest, ALongPathAndALongFilterStayInsideTheirBoxes) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  // Both boxes are measured before any typing, so the comparisons below catch any growth or shift.
  QRect const path = uitest::pixelBounds(files->pathBox);
  QRect const filter = uitest::pixelBounds(files->filterBox);
  ASSERT_LT(path.right(), filter.left());
  QString longPath = QStringLiteral("D:\\Kullanıcılar\\ayşe\\Belgeler");
  for (int i = 0; i < 12; ++i) longPath += QStringLiteral("\\Müşteri görüşmeleri ve toplantı notları");
  files->pathBox.Focus(ui::FocusState::Programmatic);
  // Key_unknown with text types the whole string into the focused box as typed input.
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_unknown, longPath);
  files->filterBox.Focus(ui::FocusState::Programmatic);
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_unknown, QStringLiteral("uzun-bir-dosya-adi-ile-suzme-denemesi.txt"));
  ASSERT_EQ(files->pathBox.Text(), longPath.toStdU16String());
  files->root.UpdateLayout();
  uitest::drain();
  EXPECT_EQ(uitest::pixelBounds(files->pathBox), path);
  EXPECT_EQ(uitest::pixelBounds(files->filterBox), filter);
  QImage const picture = uitest::windowPicture(files->window);
  // The window's background colour. Any pixel of another colour in the checked strips means a box
  // or its text spilled out.
  QColor const window(0x0B, 0x10, 0x1A);
  // The strip between the right edge of the path box and the left edge of the filter, at the path
  // box's height.
  EXPECT_EQ(uitest::pixelsOtherThan(picture, QRect(path.right() + 1, path.top(), filter.left() - path.right() - 1,
                                                   path.height()), window),
            0);
  // The strip from the filter's right edge to the right of the picture, covering the window
  // padding beside the filter.
  EXPECT_EQ(uitest::pixelsOtherThan(picture, QRect(filter.right() + 1, filter.top(), picture.width(), filter.height()),
                                    window),
            0);
}

TEST_F(FilesTest, WhileBusyOnlyCancelWorksAndNothingElseStarts) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  // The fake holds requests at its gate until released, so the refresh stays in flight.
  fake->blockRequests(true);
  int const from = fake->logSize();
  files->refresh();
  // The session's own input requests may wait at the fake's gate too.
  ASSERT_TRUE(uitest::pumpUntil([&] { return requests("list", from).size() == 1 && fake->blockedRequests() >= 1; }));
  EXPECT_TRUE(files->busy);
  EXPECT_EQ(files->statusText.Text(), u"İşlem sürüyor…");
  EXPECT_EQ(files->progressBar.Visibility(), ui::Visibility::Visible);
  EXPECT_TRUE(files->progressBar.IsIndeterminate());
  // While busy, every button except Cancel is off.
  for (auto const& [name, button] : files->buttons) EXPECT_EQ(button.IsEnabled(), name == u"Cancel") << nativeui::toUtf8(name);
  EXPECT_FALSE(files->fileList.IsEnabled());
  EXPECT_FALSE(files->pathBox.IsEnabled());
  EXPECT_FALSE(files->filterBox.IsEnabled());
  // A second refresh and an upload started while busy are dropped without a dialog. The request
  // count stays at one, and no transfer is sent.
  files->refresh();
  files->upload({folder / "a.txt"});
  uitest::drain();
  EXPECT_EQ(requests("list", from).size(), 1u);
  EXPECT_TRUE(sent("transfer", from).empty());
  EXPECT_FALSE(ui::ContentDialog::IsAnyOpen());
  fake->blockRequests(false);
  idle(files);
  EXPECT_EQ(files->progressBar.Visibility(), ui::Visibility::Collapsed);
  EXPECT_TRUE(enabled(files, u"Refresh"));
  EXPECT_FALSE(enabled(files, u"Cancel"));
}

TEST_F(FilesTest, AnEndedSessionClosesEveryOperation) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  // The fake sends a "closed" message on the session's connection, which sets session->closing.
  fake->send(session->connection.get(), R"({"Kind":"closed","Text":"Uzak taraf ayrıldı."})", true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->closing.load(); }));
  uitest::drain();
  EXPECT_EQ(files->statusText.Text(), u"Bağlantı kesildi · Dosya işlemleri kapalı");
  for (auto const& [name, button] : files->buttons) EXPECT_FALSE(button.IsEnabled()) << nativeui::toUtf8(name);
  int const from = fake->logSize();
  // Once the session has ended, refresh neither sets busy nor sends a listing.
  files->refresh();
  uitest::drain();
  EXPECT_FALSE(files->busy);
  EXPECT_TRUE(requests("list", from).empty());
}

TEST_F(FilesTest, AFailedListingKeepsTheRowsAndSaysWhyTwice) {
  fake->setRequestReply("list", entries({file("a.txt")}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  // The failing listing's error text goes both to the status line and to a dialog. The rows from
  // before and the typed path are left as they were.
  fake->setRequestReply("list", R"({"Error":"Yol paylaşım alanı dışında."})");
  files->pathBox.Text(u"C:\\x");
  files->refresh();
  idle(files);
  EXPECT_EQ(files->statusText.Text(), u"Yol paylaşım alanı dışında.");
  EXPECT_TRUE(dialogShows(files, u"Dosya aktarımı"));
  EXPECT_TRUE(dialogShows(files, u"Yol paylaşım alanı dışında."));
  EXPECT_EQ(files->fileList.Items().Size(), 1u);
  EXPECT_EQ(files->pathBox.Text(), u"C:\\x");
}

// With full access, the top level is no folder: every way of sending files
// asks for one first.
TEST_F(FilesTest, FullAccessAtTheTopLevelAsksForAFolderBeforeSending) {
  fake->setRequestReply("list", entries({folderEntry("Belgeler")}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  int const from = fake->logSize();
  // Every way of sending must show the request to pick a target folder. The dialog is closed after
  // each check so the next way starts without one.
  auto expectAsked = [&](char const* how) {
    ASSERT_TRUE(uitest::pumpUntil([&] { return dialogShows(files, u"Hedef klasör seçin"); })) << how;
    EXPECT_TRUE(dialogShows(files, u"Dosyaları yapıştırmadan önce uzak bilgisayarda bir klasör açın.")) << how;
    closeDialogs();
  };
  files->upload({folder / "a.txt"});
  expectAsked("upload");
  // Files are put on the system clipboard so Paste and Ctrl+V have something to send.
  ASSERT_TRUE(ui::SetClipboardFiles({nativeui::fromUtf8((folder / "a.txt").string())}));
  uitest::click(files->window, files->buttons.at(u"Paste"));
  expectAsked("Paste");
  key(files, Qt::Key_V, "v", Qt::ControlModifier);
  expectAsked("Ctrl+V");
  drop(files, {folder / "b.txt"});
  expectAsked("drop");
  // None of the four ways sent a transfer.
  EXPECT_TRUE(sent("transfer", from).empty());
}

TEST_F(FilesTest, UploadsGoIntoTheOpenFolderOneByOneThenItIsListed) {
  struct Case {
    char const* welcome;
    char16_t const* path;
    char const* remote;
  };
  // Remote targets join the open folder and the file name with a backslash. "D:\Veri" gives
  // "D:\Veri\a.txt", while "D:\" already ends in one and gives "D:\a.txt". With kShareWelcome, the
  // top level's empty path takes the bare name "a.txt".
  for (Case const& c : {Case{nullptr, u"D:\\Veri", "D:\\Veri\\a.txt"}, Case{nullptr, u"D:\\", "D:\\a.txt"},
                        Case{kShareWelcome, u"", "a.txt"}}) {
    SCOPED_TRACE(c.remote);
    Viewer* session = connect(c.welcome);
    Files* files = openFiles(session);
    files->pathBox.Text(c.path);
    int const from = fake->logSize();
    files->upload({folder / "a.txt", folder / "b.txt"});
    idle(files);
    // Two files give two uploads on the transfer channel, in the order given, and then one listing
    // of the same path text.
    auto const uploads = requests("upload", from, "transfer");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0], (nlohmann::json{{"Kind", "upload"}, {"Local", (folder / "a.txt").string()}, {"Remote", c.remote}}));
    ASSERT_EQ(requests("list", from).size(), 1u);
    EXPECT_EQ(requests("list", from)[0].value("Text", "?"), nativeui::toUtf8(c.path));
    EXPECT_EQ(files->statusText.Text(), u"İşlem tamamlandı");
  }
}

TEST_F(FilesTest, ANameThatIsNotUtf8IsRefusedBeforeAnyFileGoes) {
  Viewer* session = connect(kShareWelcome);
  Files* files = openFiles(session);
  // The name is built from a single byte 0xFC, which is never valid in UTF-8.
  std::string const latin = (folder / "").string() + "d\xFC.txt";
  std::ofstream(latin) << "x";
  int const from = fake->logSize();
  // A valid file comes first, yet nothing is sent, so every name is checked before any transfer
  // starts.
  files->upload({folder / "a.txt", latin});
  idle(files);
  EXPECT_EQ(files->statusText.Text(), u"Dosya adı geçersiz.");
  EXPECT_TRUE(sent("transfer", from).empty());
}

TEST_F(FilesTest, ADroppedFolderSendsNothing) {
  Viewer* session = connect(kShareWelcome);
  Files* files = openFiles(session);
  int const from = fake->logSize();
  // One folder among the dropped paths refuses the whole drop, including the files around it. The
  // same files without the folder upload normally.
  drop(files, {folder / "a.txt", folder / "klasör", folder / "b.txt"});
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialogShows(files, u"Klasör yerine dosya seçin."); }));
  EXPECT_TRUE(sent("transfer", from).empty());
  closeDialogs();
  drop(files, {folder / "a.txt", folder / "b.txt"});
  idle(files);
  EXPECT_EQ(requests("upload", from, "transfer").size(), 2u);
}

TEST_F(FilesTest, ACopyFetchesFilesUntilAFolderIntoAPrivateFolder) {
  // With all rows selected, a copy fetches the files in list order and stops at the first folder.
  // Here only a.txt is fetched, and b.txt after the folder is not.
  fake->setRequestReply("list", entries({file("a.txt"), folderEntry("Belgeler"), file("b.txt")}).c_str());
  auto const temp = hv::test::makeTempFolder("halvio-copy-temp");
  // TMPDIR is redirected so the copy's private folder is created inside a folder the test can
  // inspect and remove.
  uitest::ScopedEnv tmp("TMPDIR", temp.c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  selectAll(files);
  int const from = fake->logSize();
  key(files, Qt::Key_C, "c", Qt::ControlModifier);
  idle(files);
  auto const downloads = requests("download", from, "transfer");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].value("Remote", ""), "D:\\Veri\\a.txt");
  std::filesystem::path const local = downloads[0].value("Local", "");
  EXPECT_EQ(local.filename(), "a.txt");
  EXPECT_EQ(local.parent_path().parent_path(), temp);
  // The download lands in a new folder directly under TMPDIR whose name starts with
  // "Halvio-Pano-".
  EXPECT_EQ(local.parent_path().filename().string().rfind("Halvio-Pano-", 0), 0u);
  struct stat info {};
  // lstat does not follow links, so this checks that the folder is a real directory with
  // owner-only permissions, 0700.
  ASSERT_EQ(::lstat(local.parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The folder that stopped the copy is reported in both the status line and a dialog.
  EXPECT_EQ(files->statusText.Text(), u"Dosya seçin; klasör aktarımı henüz desteklenmiyor.");
  EXPECT_TRUE(dialogShows(files, u"Dosya seçin; klasör aktarımı henüz desteklenmiyor."));
  closeDialogs();
  std::filesystem::remove_all(temp);
}

TEST_F(FilesTest, ATargetFolderThatCannotBeMadeIsSaidAndNothingIsFetched) {
  fake->setRequestReply("list", entries({file("a.txt")}).c_str());
  // TMPDIR points below a regular file, so the private folder cannot be created.
  uitest::ScopedEnv tmp("TMPDIR", (folder / "a.txt" / "yok").c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  files->fileList.SelectedIndex(0);
  uitest::drain();
  int const from = fake->logSize();
  uitest::click(files->window, files->buttons.at(u"Copy"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialogShows(files, u"Yerel klasöre yazılamadı."); }));
  EXPECT_EQ(files->statusText.Text(), u"Yerel klasöre yazılamadı.");
  // The failure is reported and the window is no longer busy, without a download having been sent.
  EXPECT_FALSE(files->busy);
  EXPECT_TRUE(sent("transfer", from).empty());
}

TEST_F(FilesTest, RemoteNamesThatLeaveTheFolderAreRefused) {
  // A listed entry named ".." is refused before any download. The check goes by the entry's name,
  // not its Path.
  fake->setRequestReply("list", entries({{{"Name", ".."}, {"Path", "D:\\x"}, {"Size", 1}}}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  files->fileList.SelectedIndex(0);
  uitest::drain();
  int const from = fake->logSize();
  uitest::click(files->window, files->buttons.at(u"Copy"));
  idle(files);
  EXPECT_EQ(files->statusText.Text(), u"Dosya adı geçersiz.");
  EXPECT_TRUE(sent("transfer", from).empty());
}

TEST_F(FilesTest, ThreeDeletionsAreConfirmedAndEnterAnswersNo) {
  fake->setRequestReply("list", entries({file("a.txt"), file("b.txt"), file("c.txt")}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  selectAll(files);
  int const from = fake->logSize();
  key(files, Qt::Key_Delete, "");
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialogShows(files, u"Seçilen dosyalar silinsin mi?"); }));
  // The confirmation names the number of files, here 3.
  EXPECT_TRUE(dialogShows(files, u"3 uzak dosya kalıcı olarak silinecek. Bu işlem geri alınamaz."));
  // Enter at once, where the dialog put the focus.
  QWidget* focused = uitest::topWidget(files->window)->focusWidget();
  ASSERT_NE(focused, nullptr);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(focused, &enter);
  ASSERT_TRUE(uitest::pumpUntil([] { return !ui::ContentDialog::IsAnyOpen(); }));
  uitest::drain();
  EXPECT_TRUE(requests("delete", from).empty());
  EXPECT_FALSE(files->busy);

  // "Sil" deletes each in order, then lists the folder.
  uitest::click(files->window, files->buttons.at(u"Delete"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialogShows(files, u"Sil"); }));
  ui::Button yes{nullptr};
  QWidget* top = uitest::topWidget(files->window);
  // The "Sil" button is taken from whichever ContentDialog is open in the file centre's window.
  for (QWidget* child : top->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    if (element && element->owner && element->owner->typeName() == "ContentDialog")
      yes = findButton(ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()), u"Sil");
  }
  ASSERT_TRUE(yes);
  uitest::click(files->window, yes);
  idle(files);
  auto const deletes = requests("delete", from);
  // One delete request per file, in list order, with the last one for c.txt, followed by one
  // listing of the folder.
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[2].value("Text", ""), "D:\\Veri\\c.txt");
  EXPECT_EQ(requests("list", from).size(), 1u);
}

TEST_F(FilesTest, FoldersAreNotDeletedAndAnEmptySelectionDoesNothing) {
  fake->setRequestReply("list", entries({folderEntry("Belgeler"), file("a.txt")}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  // With no selection, key() types on the first row and Delete shows no dialog at all.
  key(files, Qt::Key_Delete, "");
  uitest::drain();
  EXPECT_FALSE(ui::ContentDialog::IsAnyOpen());
  selectAll(files);
  // A selection that includes a folder brings up the file-deletion dialog explaining that folders
  // are not deleted.
  key(files, Qt::Key_Delete, "");
  ASSERT_TRUE(uitest::pumpUntil([&] { return dialogShows(files, u"Silmek için dosya seçin. Klasörler silinmez."); }));
  EXPECT_TRUE(dialogShows(files, u"Dosya silme"));
}

// Cancel reaches the session page's transfer as well: while a drop holds
// the session's transfer slot, it stops the waiting upload and the drop.
TEST_F(FilesTest, CancelWhileQueuedBehindADropEndsTheUploadAndTheDrop) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  files->pathBox.Text(u"D:\\Veri");
  fake->blockTransfers(true);
  int const from = fake->logSize();
  // Shared so the job's lambda can write its result after this scope has moved on. "unset" marks a
  // drop that has not finished yet; an empty string means it succeeded.
  auto dropError = std::make_shared<std::string>("unset");
  // A drop transfer owned by the session page is started on a job. The fake holds it, so it keeps
  // the session's single transfer slot occupied.
  session->startJob(
      [session, dropError] {
        try {
          session->transfer(nativeui::TransferOwner::Drop, {{"Kind", "desktop-drop"}, {"Paths", {"/x"}}});
          *dropError = "";
        } catch (std::exception const& e) {
          *dropError = e.what();
        }
      },
      nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedTransfers() == 1; }));
  // The upload queues behind the drop. It is already busy, but no upload has been sent yet.
  files->upload({folder / "a.txt", folder / "b.txt"});
  ASSERT_TRUE(files->busy);
  uitest::drain();
  uitest::click(files->window, files->buttons.at(u"Cancel"));
  // Cancel sends a cancel on the transfer channel even though the running transfer belongs to the
  // page's drop.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !requests("cancel", from, "transfer").empty(); }));
  // The core fails the drop as cancelled.
  fake->setTransferReply("desktop-drop", R"({"Error":"Aktarım iptal edildi."})");
  fake->blockTransfers(false);
  idle(files);
  ASSERT_TRUE(uitest::pumpUntil([&] { return *dropError != "unset"; }));
  EXPECT_EQ(*dropError, "Aktarım iptal edildi.");
  EXPECT_TRUE(requests("upload", from, "transfer").empty());
  EXPECT_TRUE(requests("list", from).empty());
  EXPECT_EQ(files->statusText.Text(), u"Aktarım iptal edildi.");
}

TEST_F(FilesTest, CancelDuringItsOwnTransferStopsItAndTheFilesAfter) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  files->pathBox.Text(u"D:\\Veri");
  fake->blockTransfers(true);
  int const from = fake->logSize();
  // Three uploads, of which only the first reaches the fake's gate.
  files->upload({folder / "a.txt", folder / "b.txt", folder / "c.txt"});
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedTransfers() == 1; }));
  uitest::drain();
  uitest::click(files->window, files->buttons.at(u"Cancel"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return requests("cancel", from, "transfer").size() == 1; }));
  // The core fails the running transfer as cancelled.
  fake->setTransferReply("upload", R"({"Error":"Aktarım iptal edildi."})");
  fake->blockTransfers(false);
  idle(files);
  // Only the cancelled first upload was ever sent. The two after it are dropped, and no listing
  // follows.
  EXPECT_EQ(requests("upload", from, "transfer").size(), 1u);
  EXPECT_TRUE(requests("list", from).empty());
  EXPECT_EQ(files->statusText.Text(), u"Aktarım iptal edildi.");
}

// Ctrl+V on the page while the file centre is open and idle: its Cancel
// works for as long as the paste runs and ends it; the page says so.
TEST_F(FilesTest, TheFileCentresCancelEndsAPasteOfThePage) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  EXPECT_FALSE(enabled(files, u"Cancel"));
  fake->blockTransfers(true);
  int const from = fake->logSize();
  // A paste started by the page, not by the file centre.
  session->paste(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedTransfers() == 1; }));
  // Cancel turns on for the page's paste even though the file centre itself is not busy.
  EXPECT_TRUE(enabled(files, u"Cancel"));
  EXPECT_FALSE(files->busy);
  uitest::click(files->window, files->buttons.at(u"Cancel"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !requests("cancel", from, "transfer").empty(); }));
  fake->setTransferReply("clipboard-paste", R"({"Error":"Aktarım iptal edildi."})");
  fake->blockTransfers(false);
  // The page shows the cancellation in its own dialog once its job count drops to zero.
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->activeJobs.load() == 0 && ui::ContentDialog::IsAnyOpen(); }));
  auto const texts = dialogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Pano aktarımı"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Aktarım iptal edildi."), texts.end());
  closeDialog();
  // Cancel turns off again once the paste has ended.
  EXPECT_FALSE(enabled(files, u"Cancel"));
  // A cancel once the paste is over reaches nothing: the next paste runs whole.
  fake->setTransferReply("clipboard-paste", "{}");
  int const after = fake->logSize();
  // The next paste sends one clipboard transfer and no cancel, so the earlier cancel did not carry
  // over.
  session->paste(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->activeJobs.load() == 0; }));
  EXPECT_EQ(requests("clipboard-paste", after, "transfer").size(), 1u);
  EXPECT_TRUE(requests("cancel", after, "transfer").empty());
  EXPECT_FALSE(ui::ContentDialog::IsAnyOpen());
}

TEST_F(FilesTest, ClosingTheWindowCancelsNothingOfThePageOrOfLaterTransfers) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  int const from = fake->logSize();
  // Closing an idle window must not send a cancel.
  files->window.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return files->windowClosed; }));
  uitest::drain();
  // During a drop of the page.
  files = openFiles(session);
  fake->blockTransfers(true);
  auto dropError = std::make_shared<std::string>("unset");
  // A page drop held at the fake's gate while the reopened window is closed.
  session->startJob(
      [session, dropError] {
        try {
          session->transfer(nativeui::TransferOwner::Drop, {{"Kind", "desktop-drop"}, {"Paths", {"/x"}}});
          *dropError = "";
        } catch (std::exception const& e) {
          *dropError = e.what();
        }
      },
      nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedTransfers() == 1; }));
  files->window.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return files->windowClosed; }));
  uitest::drain();
  fake->blockTransfers(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return *dropError != "unset"; }));
  // The drop finishes without error after the window closed, and no cancel was sent at any point.
  EXPECT_EQ(*dropError, "");
  EXPECT_TRUE(requests("cancel", from, "transfer").empty());
}

TEST_F(FilesTest, AWindowReopenedWhileTheOldOneWorksListsWhenTheJobEnds) {
  fake->setRequestReply("list", entries({file("eski.txt")}).c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  files->pathBox.Text(u"D:\\Eski");
  fake->blockRequests(true);
  int const before = fake->logSize();
  // The refresh is held at the gate while the window is closed and reopened.
  files->refresh();
  ASSERT_TRUE(uitest::pumpUntil([&] { return requests("list", before).size() == 1 && fake->blockedRequests() >= 1; }));
  files->window.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return files->windowClosed; }));
  uitest::drain();
  files->open();
  openWindows.push_back(files->window);
  ASSERT_TRUE(uitest::pumpUntil([&] { return files->window.Visible(); }));
  uitest::drain();
  // The reopened window shows the job still running, with Cancel enabled, but its path box starts
  // empty.
  EXPECT_TRUE(files->busy);
  EXPECT_TRUE(enabled(files, u"Cancel"));
  EXPECT_EQ(files->pathBox.Text(), u"");
  int const from = fake->logSize();
  // The reply is changed before release, so the rows below can only come from a listing made after
  // the job ended.
  fake->setRequestReply("list", entries({file("yeni.txt")}).c_str());
  fake->blockRequests(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return requests("list", from).size() == 1 && !files->busy; }));
  uitest::drain();
  // When the old job ends, the reopened window lists its own empty path, the top level, rather
  // than the old window's D:\Eski.
  EXPECT_EQ(requests("list", from)[0].value("Text", "?"), "");
  ASSERT_EQ(files->fileList.Items().Size(), 1u);
  EXPECT_EQ(row(files, 0)[0], u"▱  yeni.txt");
  EXPECT_EQ(files->statusText.Text(), u"İşlem tamamlandı");
}

TEST_F(FilesTest, WorkThatThrowsAnythingLeavesTheWindowUsable) {
  Viewer* session = connect();
  Files* files = openFiles(session);
  // A thrown value that is not an exception still ends the task with the generic failure text and
  // leaves Refresh usable.
  files->task([](nativeui::FileOperation&) { throw 42; });
  idle(files);
  EXPECT_EQ(files->statusText.Text(), u"İşlem başarısız oldu.");
  EXPECT_TRUE(enabled(files, u"Refresh"));
  closeDialogs();
  // An exception with an empty message also gets the generic text rather than an empty status.
  files->task([](nativeui::FileOperation&) { throw std::runtime_error(""); });
  idle(files);
  EXPECT_EQ(files->statusText.Text(), u"İşlem başarısız oldu.");
}

TEST_F(FilesTest, OddListingsDrawWhatTheyCan) {
  // The listing mixes a bare number, an entry with wrongly typed fields, a name containing a NUL
  // byte and 10000 ordinary files.
  nlohmann::json list = nlohmann::json::array();
  list.push_back(42);
  list.push_back({{"Name", 7}, {"Size", "x"}, {"Directory", "yes"}});
  list.push_back({{"Name", std::string("n\0ul", 4)}});
  for (int i = 0; i < 10000; ++i) list.push_back(file("f" + std::to_string(i)));
  fake->setRequestReply("list", nlohmann::json{{"Entries", list}}.dump().c_str());
  Viewer* session = connect();
  Files* files = openFiles(session);
  // Of the 10003 elements, 10002 become rows, so exactly one is left out.
  EXPECT_EQ(files->fileList.Items().Size(), 10002u);
  // The first row drawn has an empty name, the file kind and 0.0 KB.
  EXPECT_EQ(row(files, 0), (std::vector<std::u16string>{u"▱  ", u"Dosya", u"0.0 KB"}));
  // "f9999" is the only name containing that text, so exactly one row remains.
  files->filterBox.Text(u"f9999");
  uitest::drain();
  EXPECT_EQ(files->fileList.Items().Size(), 1u);
  // Entries given as a string instead of an array produce no rows at all.
  fake->setRequestReply("list", R"({"Entries":"none"})");
  files->refresh();
  idle(files);
  EXPECT_EQ(files->fileList.Items().Size(), 0u);
}

}  // namespace
}  // namespace viewertest
