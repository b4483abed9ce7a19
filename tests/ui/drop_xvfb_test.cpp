// Drops through the X server: files dragged in by another program with the
// XDND protocol, and a list row dragged onto a target of the same window by
// real pointer moves (Qt's own drag).
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "ui_test_support.h"
#include "x11_session.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

struct DropZone {
  Border zone;
  std::atomic<int> entered{0};
  std::vector<hstring> files;
  hstring text;
  bool dropped = false;
  DropZone() {
    zone.Width(240);
    zone.Height(160);
    zone.HorizontalAlignment(HorizontalAlignment::Right);
    zone.VerticalAlignment(VerticalAlignment::Top);
    zone.Background(SolidColorBrush(Color{0xFF, 0x22, 0x22, 0x22}));
    zone.AllowDrop(true);
    zone.DragEnter([this](auto&&, DragEventArgs const&) { ++entered; });
    zone.DragOver([](auto&&, DragEventArgs const& e) {
      if (e.DataView().Contains(StandardDataFormats::StorageItems()) || e.DataView().Contains(StandardDataFormats::Text()))
        e.AcceptedOperation(DataPackageOperation::Copy);
    });
    zone.Drop([this](auto&&, DragEventArgs const& e) {
      e.AcceptedOperation(DataPackageOperation::Copy);
      if (e.DataView().Contains(StandardDataFormats::StorageItems()))
        e.DataView().GetStorageItemsAsync().Completed([this](auto const& op, AsyncStatus) {
          for (auto const& item : op.GetResults()) files.push_back(item.Path());
          dropped = true;
        });
      else if (e.DataView().Contains(StandardDataFormats::Text()))
        e.DataView().GetTextAsync().Completed([this](auto const& op, AsyncStatus) {
          text = op.GetResults();
          dropped = true;
        });
    });
  }
  // The zone's centre on the screen.
  QPoint centre() const {
    QWidget* w = uitest::widgetOf(zone);
    return w->mapToGlobal(w->rect().center());
  }
};

TEST(DropX11, FilesDroppedByAnotherProgramArriveAsTheirLocalPaths) {
  DropZone t;
  Grid root;
  root.Children().Append(t.zone);
  auto w = uitest::showWindow(root, 500, 300);
  auto dir = std::filesystem::temp_directory_path() / ("halvio-ui-drop-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Names a file list must carry percent-encoded.
  std::vector<std::string> paths{(dir / "rapor 2024.txt").string(), (dir / "özet#1%.pdf").string()};
  for (auto const& p : paths) std::ofstream(p) << "x";
  QPoint at = t.centre();
  std::vector<std::string> args{uitest::xvfbDisplay(), std::to_string(at.x()), std::to_string(at.y())};
  args.insert(args.end(), paths.begin(), paths.end());
  hv::test::ChildProcess source("halvio-ui-drop-source", args);
  std::string answer;
  // The other program's drag runs while this one's event loop answers it.
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        if (auto line = source.readLine(5ms)) answer = *line;
        return !answer.empty() && t.dropped;
      },
      30s));
  EXPECT_EQ(answer, "drop copied");
  EXPECT_EQ(source.wait(), 0);
  ASSERT_EQ(t.files.size(), 2u);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(QString::fromStdU16String(t.files[i]).toStdString(), paths[i]);
  EXPECT_GE(t.entered.load(), 1);
  std::filesystem::remove_all(dir);
  w.Close();
}

TEST(DropX11, ListRowDraggedByThePointerCarriesItsTextToATargetInTheSameWindow) {
  DropZone t;
  Grid root;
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
    e.Data().SetText(unbox_value<hstring>(e.Items().front().as<FrameworkElement>().Tag()));
  });
  root.Children().Append(list);
  root.Children().Append(t.zone);
  auto w = uitest::showWindow(root, 500, 300);
  QWidget* row = uitest::widgetOf(list.ContainerFromIndex(1).as<UIElement>());
  QPoint from = row->mapToGlobal(row->rect().center());
  QPoint to = t.centre();
  // The pointer is moved from another connection: Qt's drag runs its own loop
  // meanwhile. Steps go on until the target has seen the drag (bounded).
  std::atomic<bool> released{false};
  std::thread hand([&] {
    uitest::X11Client x;
    if (!x.ok()) return void(released = true);
    x.drag(from.x(), from.y(), to.x(), to.y(), t.entered);
    released = true;
  });
  bool done = uitest::pumpUntil([&] { return released.load() && t.dropped; }, 30s);
  hand.join();
  EXPECT_TRUE(done);
  EXPECT_GE(t.entered.load(), 1);
  EXPECT_EQ(t.text, u"kisi-2");
  w.Close();
}

}  // namespace
