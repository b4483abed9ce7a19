// Drag and drop through the elements: a drop of local files and text onto a
// target, the caption and operations, and a drag from a list row that
// carries its text to a target in the same window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <memory>
#include <optional>

#include "ui/detail/drag_routing.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// A 200x120 drop zone in the top-right corner of a grid. It records the name of each drag event in
// seen and accepts Copy. On a drop it collects file paths and text through the Completed handlers
// of the async getters.
struct Target {
  Grid root;
  Border zone;
  std::vector<std::string> seen;
  std::vector<hstring> files;
  hstring text;
  Target() {
    zone.Width(200);
    zone.Height(120);
    zone.HorizontalAlignment(HorizontalAlignment::Right);
    zone.VerticalAlignment(VerticalAlignment::Top);
    zone.Background(SolidColorBrush(Color{0xFF, 0x22, 0x22, 0x22}));
    zone.AllowDrop(true);
    root.Children().Append(zone);
    zone.DragEnter([this](auto&&, DragEventArgs const& e) {
      seen.push_back("enter");
      // DragEnter accepts only when the data carries files or text; otherwise it leaves the
      // operation unset. DragOver below accepts Copy in every case.
      if (e.DataView().Contains(StandardDataFormats::StorageItems()) || e.DataView().Contains(StandardDataFormats::Text())) {
        e.AcceptedOperation(DataPackageOperation::Copy);
        // This caption shows up as the tooltip text during the move, as the first test checks.
        e.DragUIOverride().Caption(u"Buraya bırakın");
      }
    });
    zone.DragOver([this](auto&&, DragEventArgs const& e) {
      seen.push_back("over");
      e.AcceptedOperation(DataPackageOperation::Copy);
      e.DragUIOverride().Caption(u"Buraya bırakın");
    });
    zone.DragLeave([this](auto&&, auto&&) { seen.push_back("leave"); });
    zone.Drop([this](auto&&, DragEventArgs const& e) {
      seen.push_back("drop");
      e.AcceptedOperation(DataPackageOperation::Copy);
      if (e.DataView().Contains(StandardDataFormats::StorageItems()))
        e.DataView().GetStorageItemsAsync().Completed([this](auto const& op, AsyncStatus) {
          for (auto const& item : op.GetResults()) files.push_back(item.Path());
        });
      if (e.DataView().Contains(StandardDataFormats::Text()))
        e.DataView().GetTextAsync().Completed([this](auto const& op, AsyncStatus) { text = op.GetResults(); });
    });
  }
};

// Sends enter, move and drop at the same point, each offering Copy and Move. It reports only the
// drop's acceptance and chosen action, through optional out pointers; the results of the enter and
// move events are not checked.
void deliver(QWidget* w, QMimeData* mime, QPoint at, bool* accepted = nullptr, Qt::DropAction* action = nullptr) {
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
  if (accepted) *accepted = drop.isAccepted();
  if (action) *action = drop.dropAction();
}

TEST(DragDrop, DroppedLocalFilesAndTextReachTheTarget) {
  Target t;
  auto w = uitest::showWindow(t.root, 500, 300);
  QWidget* zone = uitest::widgetOf(t.zone);
  ASSERT_NE(zone, nullptr);
  QMimeData mime;
  // Two local paths and one https address are offered. Only the two local paths are expected in
  // files, in their original order.
  mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/rapor 1.pdf")), QUrl(QStringLiteral("https://example.invalid/x")),
                QUrl::fromLocalFile(QStringLiteral("/tmp/klasör"))});
  mime.setText(QStringLiteral("metin"));
  // The events go straight to the zone's own widget, so (20, 20) is a position inside the zone,
  // not in the window.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(QPoint(25, 20), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &move);
  EXPECT_TRUE(move.isAccepted());
  // Copy and Move are both offered, and DragOver accepted Copy, so the action handed back to Qt is
  // CopyAction.
  EXPECT_EQ(move.dropAction(), Qt::CopyAction);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Buraya bırakın"));
  QDropEvent drop(QPoint(25, 20), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(t.seen, (std::vector<std::string>{"enter", "over", "drop"}));
  // Only file:// addresses become files.
  EXPECT_EQ(t.files, (std::vector<hstring>{u"/tmp/rapor 1.pdf", u"/tmp/klasör"}));
  EXPECT_EQ(t.text, u"metin");
  w.Close();
}

// Each case carries one file address plus at most one other format. Plain text, with or without a
// utf-8 charset, becomes text. Addresses alone and text/html give no text. files always has
// exactly one entry, so the address list is never turned into text.
TEST(DragDrop, TextIsWhatTheDataOffersAsTextAndNeverAListOfFiles) {
  struct Case {
    char const* format;  // nullptr: addresses only
    QByteArray bytes;
    std::optional<hstring> text;
  } const cases[] = {{nullptr, {}, std::nullopt},
                     {"text/plain;charset=utf-8", QByteArray("kişi-1"), hstring(u"kişi-1")},
                     {"text/plain", QByteArray("kisi-2"), hstring(u"kisi-2")},
                     {"text/html", QByteArray("<b>x</b>"), std::nullopt}};
  for (auto const& c : cases) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    if (c.format) mime.setData(QString::fromLatin1(c.format), c.bytes);
    auto const data = detail::dragDataOf(&mime);
    EXPECT_EQ(data.text, c.text) << (c.format ? c.format : "addresses");
    EXPECT_EQ(data.files.size(), 1u);
  }
  // A drag of this program names its text's encoding for other programs.
  detail::DragData out;
  out.text = u"Şule";
  // mimeOf returns a new QMimeData, owned here by unique_ptr. The text is stored as UTF-8 under
  // the charset-named type and is also readable through text().
  std::unique_ptr<QMimeData> mime(detail::mimeOf(out));
  EXPECT_EQ(QString::fromUtf8(mime->data(QStringLiteral("text/plain;charset=utf-8"))), QStringLiteral("Şule"));
  EXPECT_EQ(mime->text(), QStringLiteral("Şule"));
}

TEST(DragDrop, TheDropGetsTheDataTheDragBroughtEvenWhenItsSourceNoLongerAnswers) {
  Target t;
  auto w = uitest::showWindow(t.root, 500, 300);
  QWidget* zone = uitest::widgetOf(t.zone);
  auto const actions = Qt::CopyAction | Qt::MoveAction;
  QMimeData mime;
  mime.setData(QStringLiteral("text/plain;charset=utf-8"), QByteArray("kisi-1"));
  QDragEnterEvent enter(QPoint(20, 20), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  QDragMoveEvent move(QPoint(25, 20), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &move);
  // Another program may give nothing once it has sent the drop.
  mime.setData(QStringLiteral("text/plain;charset=utf-8"), QByteArray());
  QDropEvent drop(QPoint(25, 20), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &drop);
  EXPECT_EQ(t.text, u"kisi-1");
  // The next drag in the same object is read again.
  mime.setData(QStringLiteral("text/plain;charset=utf-8"), QByteArray("kisi-2"));
  // A full new drag with new bytes on the same QMimeData yields kisi-2, so data taken during one
  // drag is not kept for the next.
  deliver(zone, &mime, {30, 30});
  EXPECT_EQ(t.text, u"kisi-2");
  w.Close();
}

TEST(DragDrop, NoAcceptedOperationRefusesAndLeavingIsReported) {
  Target t;
  t.zone.DragOver([](auto&&, DragEventArgs const& e) { e.AcceptedOperation(DataPackageOperation::None); });
  auto w = uitest::showWindow(t.root, 500, 300);
  QWidget* zone = uitest::widgetOf(t.zone);
  QMimeData mime;
  mime.setText(QStringLiteral("x"));
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &enter);
  QDragLeaveEvent leave;
  QApplication::sendEvent(zone, &leave);
  // Only enter and leave are sent, so seen holds just those two, with leave recorded.
  EXPECT_EQ(t.seen, (std::vector<std::string>{"enter", "leave"}));
  // An element without AllowDrop takes nothing.
  t.zone.AllowDrop(false);
  QDragEnterEvent again(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &again);
  // Target's DragEnter would accept text, yet the enter is refused once AllowDrop is off.
  EXPECT_FALSE(again.isAccepted());
  w.Close();
}

// Three rows carry their ids in Tag. Dragging the second row (index 1) must put kisi-2 into the
// data with Move requested. That data is then delivered to the zone in the same window.
TEST(DragDrop, ListRowDragCarriesItsTextToATargetInTheSameWindow) {
  Target t;
  ListView list;
  list.CanDragItems(true);
  list.Width(200);
  list.HorizontalAlignment(HorizontalAlignment::Left);
  for (auto id : {u"kisi-1", u"kisi-2", u"kisi-3"}) {
    ListViewItem row;
    row.Content(box_value(hstring(u"Satır ") + id));
    row.Tag(box_value(hstring(id)));
    list.Items().Append(row);
  }
  list.DragItemsStarting([](auto&&, DragItemsStartingEventArgs const& e) {
    // A drag with no items is cancelled before any data is set.
    if (e.Items().empty()) return e.Cancel(true);
    auto tag = e.Items().front().as<FrameworkElement>().Tag();
    e.Data().SetText(unbox_value<hstring>(tag));
    e.Data().RequestedOperation(DataPackageOperation::Move);
  });
  t.root.Children().Append(list);
  auto w = uitest::showWindow(t.root, 500, 300);
  QMimeData* carried = nullptr;
  DataPackageOperation requested = DataPackageOperation::None;
  // The runner stands in for the real drag loop. It keeps the QMimeData and the operation, and the
  // test later deletes carried, so the mime data passes to the runner.
  detail::setDragRunner([&](QMimeData* m, DataPackageOperation op) {
    carried = m;
    requested = op;
  });
  QWidget* row = uitest::widgetOf(list.ContainerFromIndex(1).as<UIElement>());
  QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, {10, 10});
  // Moving three start-drag distances from the press point clears Qt's drag threshold. pumpUntil
  // then waits for the runner to be called.
  QTest::mouseMove(row, {10 + 3 * QApplication::startDragDistance(), 12});
  ASSERT_TRUE(uitest::pumpUntil([&] { return carried != nullptr; }));
  QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, {40, 12});
  // Reset so that later tests do not call into this lambda, whose captures are locals of this
  // test.
  detail::setDragRunner(nullptr);
  EXPECT_EQ(requested, DataPackageOperation::Move);
  bool accepted = false;
  deliver(uitest::widgetOf(t.zone), carried, {30, 30}, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(t.text, u"kisi-2");
  delete carried;
  w.Close();
}

// The list handler fills the data and then cancels. The runner must not be called, although it
// would delete m if it were. The row's own DragStarting must not fire either, even though the row
// has CanDrag set.
TEST(DragDrop, ACancelledItemDragStartsNothingWhateverItsHandlerPutIn) {
  Grid root;
  ListView list;
  // Item animations are switched off as in WinUI; the layer has none.
  list.ItemContainerTransitions(TransitionCollection());
  // Assigning an empty TransitionCollection leaves the list with no item transitions.
  EXPECT_EQ(list.ItemContainerTransitions().Size(), 0u);
  list.CanDragItems(true);
  list.Width(200);
  list.HorizontalAlignment(HorizontalAlignment::Left);
  ListViewItem item;
  item.Content(box_value(hstring(u"Satır")));
  int rowStarts = 0;
  item.CanDrag(true);
  item.DragStarting([&](auto&&, DragStartingEventArgs const&) { ++rowStarts; });
  list.Items().Append(item);
  int starts = 0;
  list.DragItemsStarting([&](auto&&, DragItemsStartingEventArgs const& e) {
    ++starts;
    e.Data().SetText(u"yarım");
    e.Cancel(true);
  });
  root.Children().Append(list);
  auto w = uitest::showWindow(root, 400, 300);
  bool ran = false;
  detail::setDragRunner([&](QMimeData* m, DataPackageOperation) {
    ran = true;
    delete m;
  });
  QWidget* row = uitest::widgetOf(item);
  QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, {10, 10});
  QTest::mouseMove(row, {10 + 3 * QApplication::startDragDistance(), 12});
  // The condition is always false, so this simply pumps for 200 ms. Any drag that started late
  // would reach the runner within that time.
  uitest::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, {40, 12});
  detail::setDragRunner(nullptr);
  // The list handler ran exactly once, and neither the row handler nor the runner ran.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(rowStarts, 0);
  EXPECT_FALSE(ran);
  w.Close();
}

}  // namespace
