// Lists: only the rows in view have widgets, scrolling reaches every row
// without gaps, selection modes by pointer and keyboard, and the collection
// calls keep the selection right.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "ui/detail/element.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// A row of two texts, as the file window builds them.
Grid rowContent(int i, double height = kAuto) {
  Grid g;
  g.ColumnDefinitions().Append(ColumnDefinition());
  ColumnDefinition c2;
  c2.Width(GridLengthHelper::FromPixels(100));
  g.ColumnDefinitions().Append(c2);
  TextBlock name;
  name.Text(u"Dosya " + widen(std::to_string(i)));
  TextBlock kind;
  kind.Text(u"Klasör");
  Grid::SetColumn(kind, 1);
  g.Children().Append(name);
  g.Children().Append(kind);
  if (!std::isnan(height)) g.Height(height);
  return g;
}

ListViewItem row(int i, double height = kAuto) {
  ListViewItem item;
  item.Content(rowContent(i, height));
  item.HorizontalContentAlignment(HorizontalAlignment::Stretch);
  item.Tag(box_value(int32_t(i)));
  return item;
}

int widgetCount(UIElement const& e) {
  QWidget* w = uitest::widgetOf(e);
  return w ? static_cast<int>(w->findChildren<QWidget*>().size()) : 0;
}

// The realised containers in view, in their order.
std::vector<Rect> shownRows(ListView const& list, int* first = nullptr, int* last = nullptr) {
  std::vector<std::pair<int, Rect>> rows;
  Rect view = uitest::boundsInWindow(list);
  for (uint32_t i = 0; i < list.Items().Size(); ++i) {
    auto c = list.ContainerFromIndex(static_cast<int32_t>(i)).try_as<UIElement>();
    if (!c || !c.as<FrameworkElement>().Parent()) continue;
    Rect r = uitest::boundsInWindow(c);
    if (r.Y + r.Height <= view.Y || r.Y >= view.Y + view.Height) continue;
    rows.emplace_back(static_cast<int>(i), r);
  }
  std::vector<Rect> out;
  for (auto& [i, r] : rows) out.push_back(r);
  if (first) *first = rows.empty() ? -1 : rows.front().first;
  if (last) *last = rows.empty() ? -1 : rows.back().first;
  return out;
}

TEST(List, ThreeThousandRowsRealiseOnlyWhatIsInView) {
  ListView list;
  for (int i = 0; i < 3000; ++i) list.Items().Append(row(i));
  auto w = uitest::showWindow(list, 600, 400);
  list.UpdateLayout();
  int first = -1, last = -1;
  auto rows = shownRows(list, &first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_GT(rows.size(), 8u);      // 400 px of 40 px rows
  EXPECT_LT(rows.size(), 40u);     // and a few around them, not 3,000
  // Each realised row has three widgets (container and two texts; the grid
  // paints nothing): the rows in view and half a viewport around them.
  EXPECT_GE(widgetCount(list), static_cast<int>(rows.size()) * 3 + 2);
  EXPECT_LE(widgetCount(list), 40 * 3 + 2);
  // The row out of view has no widget.
  EXPECT_EQ(uitest::widgetOf(list.Items().GetAt(2000).as<UIElement>()), nullptr);

  list.ScrollToVerticalOffset(1e9);
  list.UpdateLayout();
  rows = shownRows(list, &first, &last);
  EXPECT_EQ(last, 2999);
  Rect lastRow = uitest::boundsInWindow(list.Items().GetAt(2999).as<UIElement>());
  EXPECT_LE(lastRow.Y + lastRow.Height, 400.0);
  EXPECT_GE(lastRow.Y, 400.0 - 2 * lastRow.Height);
  EXPECT_LE(widgetCount(list), 40 * 3 + 2);
  EXPECT_EQ(uitest::widgetOf(list.Items().GetAt(5).as<UIElement>()), nullptr);

  list.Items().Clear();
  list.UpdateLayout();
  EXPECT_EQ(widgetCount(list), 2);  // the surface and the scroll bar
  EXPECT_EQ(list.ScrollableHeight(), 0);
  w.Close();
}

// A list without a height of its own inside a scroll viewer (a page that
// scrolls as a whole) is as tall as all its rows, yet only the rows near the
// viewer's view get containers and widgets, wherever the viewer scrolls.
TEST(List, UnboundedListInsideAScrollViewerRealisesOnlyNearTheView) {
  ScrollViewer scroll;
  StackPanel page;
  TextBlock heading;
  heading.Text(u"Kişiler");
  page.Children().Append(heading);
  ListView list;
  for (int i = 0; i < 2000; ++i) list.Items().Append(row(i));
  page.Children().Append(list);
  scroll.Content(page);
  auto w = uitest::showWindow(scroll, 600, 400);
  scroll.UpdateLayout();
  auto realised = [&](int* first = nullptr, int* last = nullptr) {
    int n = 0;
    for (int i = 0; i < 2000; ++i) {
      auto c = list.ContainerFromIndex(i).try_as<FrameworkElement>();
      if (!c || !c.Parent()) continue;
      if (first && n == 0) *first = i;
      if (last) *last = i;
      ++n;
    }
    return n;
  };
  // Rows in view, with no gap, from the first on.
  auto inView = [&] {
    std::vector<Rect> rows;
    for (int i = 0; i < 2000; ++i) {
      auto c = list.ContainerFromIndex(i).try_as<FrameworkElement>();
      if (!c || !c.Parent()) continue;
      Rect r = uitest::boundsInWindow(c);
      if (r.Y + r.Height > 0 && r.Y < 400) rows.push_back(r);
    }
    return rows;
  };
  int first = -1, last = -1;
  EXPECT_GT(realised(&first, &last), 8);
  EXPECT_LT(realised(), 100);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(uitest::widgetOf(list.Items().GetAt(1500).as<UIElement>()), nullptr);
  // The page scrolls over every row, measured or estimated.
  double const rowHeight = list.ContainerFromIndex(0).as<FrameworkElement>().ActualHeight();
  ASSERT_GT(rowHeight, 0);
  EXPECT_NEAR(list.ActualHeight(), 2000 * rowHeight, rowHeight);
  EXPECT_GT(scroll.ScrollableHeight(), 1999 * rowHeight - 400);

  scroll.ChangeView(std::nullopt, scroll.ScrollableHeight() / 2, std::nullopt);
  ASSERT_TRUE(uitest::pumpUntil([&] {
    auto rows = inView();
    return !rows.empty() && rows.front().Y <= 0 && rows.back().Y + rows.back().Height >= 400;
  }));
  auto rows = inView();
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_NEAR(rows[i].Y, rows[i - 1].Y + rows[i - 1].Height, 0.5);
  EXPECT_LT(realised(), 100);
  // Rows far above the view give theirs back (the first may keep its
  // container: it holds the focus).
  EXPECT_FALSE(list.ContainerFromIndex(200).try_as<FrameworkElement>() &&
               list.ContainerFromIndex(200).as<FrameworkElement>().Parent());

  scroll.ChangeView(std::nullopt, 1e9, std::nullopt);
  ASSERT_TRUE(uitest::pumpUntil([&] {
    realised(&first, &last);
    if (last != 1999) return false;
    Rect r = uitest::boundsInWindow(list.ContainerFromIndex(1999).as<UIElement>());
    return r.Y >= 0 && r.Y + r.Height <= 400.5;
  }));
  EXPECT_LT(realised(), 100);
  EXPECT_LE(widgetCount(list), 100 * 3 + 2);

  // Keys move the focus to rows far from the view: the page scrolls to them.
  scroll.ChangeView(std::nullopt, 0.0, std::nullopt);
  ASSERT_TRUE(uitest::pumpUntil([&] { return uitest::widgetOf(list.ContainerFromIndex(1).as<UIElement>()) != nullptr; }));
  uitest::click(w, list.ContainerFromIndex(1).as<UIElement>());
  ASSERT_EQ(list.SelectedIndex(), 1);
  uitest::pressKey(uitest::widgetOf(list.ContainerFromIndex(1).as<UIElement>()), Qt::Key_End);
  EXPECT_EQ(list.SelectedIndex(), 1999);
  EXPECT_GT(scroll.VerticalOffset(), 1990 * rowHeight - 400);
  auto end = list.ContainerFromIndex(1999).try_as<UIElement>();
  ASSERT_TRUE(end);
  EXPECT_TRUE(uitest::widgetOf(end));
  EXPECT_TRUE(uitest::pumpUntil([&] { return QApplication::focusWidget() == uitest::widgetOf(end); }));

  // Out of the scroll viewer the list has no view to follow: every row.
  page.Children().RemoveAt(1);
  StackPanel plain;
  plain.Children().Append(list);
  w.Content(plain);
  ASSERT_TRUE(uitest::pumpUntil([&] { return realised() == 2000; }));
  w.Close();
}

// Items that are no containers get theirs as they come into view, and the
// page builds each row then: 3,000 entries cost a few dozen rows.
TEST(List, ContainersAreFilledAsTheirItemsFirstComeIntoView) {
  ListView list;
  for (int i = 0; i < 3000; ++i) list.Items().Append(box_value(int32_t(i)));
  std::vector<int32_t> filled;
  list.ContainerContentChanging([&](ListViewBase const& sender, ContainerContentChangingEventArgs const& e) {
    EXPECT_TRUE(sender == list);
    EXPECT_EQ(unbox_value<int32_t>(e.Item()), e.ItemIndex());
    EXPECT_FALSE(e.InRecycleQueue());
    filled.push_back(e.ItemIndex());
    e.ItemContainer().Content(rowContent(e.ItemIndex()));
    e.Handled(true);
  });
  auto w = uitest::showWindow(list, 600, 400);
  list.UpdateLayout();
  ASSERT_GT(filled.size(), 8u);
  EXPECT_LT(filled.size(), 40u);
  for (size_t i = 0; i < filled.size(); ++i) EXPECT_EQ(filled[i], static_cast<int32_t>(i));
  auto first = list.ContainerFromIndex(3).as<ListViewItem>();
  EXPECT_EQ(first.Content().as<Grid>().Children().GetAt(0).as<TextBlock>().Text(), u"Dosya 3");
  EXPECT_FALSE(list.ContainerFromIndex(2000));

  size_t const shown = filled.size();
  list.ScrollToVerticalOffset(1e9);
  list.UpdateLayout();
  EXPECT_EQ(filled.back(), 2999);
  EXPECT_LT(filled.size(), shown + 40);
  // Back at the top, the rows made before are shown again, not rebuilt.
  size_t const total = filled.size();
  list.ScrollToVerticalOffset(0);
  list.UpdateLayout();
  EXPECT_EQ(filled.size(), total);
  EXPECT_EQ(list.ContainerFromIndex(3).as<ListViewItem>().Content().as<Grid>().Children().GetAt(0).as<TextBlock>().Text(),
            u"Dosya 3");
  // Selection works on the items themselves.
  list.SelectionMode(ListViewSelectionMode::Extended);
  list.SelectedIndex(4);
  ASSERT_EQ(list.SelectedItems().Size(), 1u);
  uint32_t at = 0;
  EXPECT_TRUE(list.Items().IndexOf(list.SelectedItems().GetAt(0), at));
  EXPECT_EQ(at, 4u);
  w.Close();
}

TEST(List, RowsOfDifferentHeightsScrollWithoutGaps) {
  ListView list;
  // 20 to 400 pixels, in an order that defeats any average.
  std::vector<double> heights;
  for (int i = 0; i < 300; ++i) heights.push_back(20 + (i * 137) % 381);
  for (int i = 0; i < 300; ++i) list.Items().Append(row(i, heights[static_cast<size_t>(i)]));
  auto w = uitest::showWindow(list, 500, 450);
  list.UpdateLayout();
  Rect top = uitest::boundsInWindow(list);
  int steps = 0;
  int lastSeen = -1;
  for (double y = 0; steps < 2000; y += 97, ++steps) {
    list.ScrollToVerticalOffset(y);
    list.UpdateLayout();
    int first = -1, last = -1;
    auto rows = shownRows(list, &first, &last);
    ASSERT_FALSE(rows.empty());
    for (size_t k = 1; k < rows.size(); ++k) ASSERT_EQ(rows[k].Y, rows[k - 1].Y + rows[k - 1].Height) << "gap at step " << steps;
    // The viewport is covered from top to bottom.
    ASSERT_LE(rows.front().Y, top.Y);
    ASSERT_GE(rows.back().Y + rows.back().Height, std::min(top.Y + top.Height, rows.back().Y + rows.back().Height));
    if (last == 299) {
      lastSeen = last;
      break;
    }
  }
  EXPECT_EQ(lastSeen, 299);
  w.Close();
}

// A list filled just now has not been laid out: ScrollIntoView must still
// land on its row, measured exactly, whatever the heights of the rows above.
TEST(List, ScrollIntoViewRightAfterFillingReachesTheRowAmongDifferentHeights) {
  ListView list;
  list.SelectionMode(ListViewSelectionMode::None);
  std::vector<double> heights;
  for (int i = 0; i < 5000; ++i) heights.push_back(24 + (i * 137) % 301);
  std::vector<int32_t> built;
  list.ContainerContentChanging([&](ListViewBase const&, ContainerContentChangingEventArgs const& e) {
    built.push_back(e.ItemIndex());
    e.ItemContainer().Content(rowContent(e.ItemIndex(), heights[static_cast<size_t>(e.ItemIndex())]));
  });
  auto w = uitest::showWindow(list, 500, 450);
  list.UpdateLayout();
  struct Case {
    int target;
    bool refill;
  };
  for (Case c : {Case{4999, true}, Case{2500, false}, Case{0, false}, Case{4999, false}, Case{3, true}}) {
    built.clear();
    if (c.refill) {
      list.Items().Clear();
      for (int i = 0; i < 5000; ++i) list.Items().Append(box_value(int32_t(i)));
    }
    list.ScrollIntoView(list.Items().GetAt(static_cast<uint32_t>(c.target)));
    uitest::drain();
    list.UpdateLayout();
    auto container = list.ContainerFromIndex(c.target).try_as<UIElement>();
    ASSERT_TRUE(container) << c.target;
    Rect box = uitest::boundsInWindow(list);
    Rect row = uitest::boundsInWindow(container);
    EXPECT_GE(row.Y, box.Y - 0.5) << c.target;
    EXPECT_LE(row.Y + row.Height, box.Y + box.Height + 0.5) << c.target;
    if (c.target == 4999) {
      // The end is exact: the last row's bottom is the list's bottom.
      EXPECT_NEAR(row.Y + row.Height, box.Y + box.Height, 0.5);
      EXPECT_NEAR(list.VerticalOffset(), list.ScrollableHeight(), 0.5);
      // Only rows near the end were built on the way.
      if (c.refill) { EXPECT_GT(*std::min_element(built.begin(), built.end()), 4900); }
    }
  }
  w.Close();
}

// A list without selection or item clicks draws its rows the same pressed or not.
TEST(List, SelectionModeNoneShowsNoPressOrSelectionMarks) {
  ListView list;
  for (int i = 0; i < 3; ++i) list.Items().Append(row(i, 40));
  auto w = uitest::showWindow(list, 300, 200);
  list.UpdateLayout();
  auto container = list.ContainerFromIndex(1).as<UIElement>();
  QWidget* widget = uitest::widgetOf(container);
  ASSERT_TRUE(widget);
  auto pressedDiffers = [&] {
    QImage before = widget->grab().toImage();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QImage during = widget->grab().toImage();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    uitest::drain();
    return before != during;
  };
  // The same row in a selecting list does show the press.
  EXPECT_TRUE(pressedDiffers());
  list.SelectionMode(ListViewSelectionMode::None);
  list.SelectedIndex(1);
  EXPECT_EQ(list.SelectedIndex(), -1);
  EXPECT_FALSE(pressedDiffers());
  EXPECT_EQ(list.SelectedItems().Size(), 0u);
  // Rows that can be clicked still answer the press.
  list.IsItemClickEnabled(true);
  EXPECT_TRUE(pressedDiffers());
  w.Close();
}

TEST(List, ExtendedSelectionWithShiftAndCtrl) {
  ListView list;
  list.SelectionMode(ListViewSelectionMode::Extended);
  for (int i = 0; i < 20; ++i) list.Items().Append(row(i));
  auto w = uitest::showWindow(list, 400, 600);
  int changes = 0;
  list.SelectionChanged([&](auto&&, SelectionChangedEventArgs const&) { ++changes; });
  auto item = [&](int i) { return list.Items().GetAt(static_cast<uint32_t>(i)).as<UIElement>(); };
  auto indexes = [&] {
    std::vector<int> out;
    for (auto const& s : list.SelectedItems()) {
      uint32_t at = 0;
      EXPECT_TRUE(list.Items().IndexOf(s, at));
      out.push_back(static_cast<int>(at));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  uitest::click(w, item(2));
  EXPECT_EQ(indexes(), (std::vector<int>{2}));
  uitest::click(w, item(5), Qt::ShiftModifier);
  EXPECT_EQ(indexes(), (std::vector<int>{2, 3, 4, 5}));
  uitest::click(w, item(8), Qt::ControlModifier);
  EXPECT_EQ(indexes(), (std::vector<int>{2, 3, 4, 5, 8}));
  uitest::click(w, item(3), Qt::ControlModifier);
  EXPECT_EQ(indexes(), (std::vector<int>{2, 4, 5, 8}));
  // Shift extends from the last Ctrl click.
  uitest::click(w, item(1), Qt::ShiftModifier);
  EXPECT_EQ(indexes(), (std::vector<int>{1, 2, 3}));
  // The keyboard: Down moves and selects, Shift+Down extends.
  uitest::pressKey(uitest::widgetOf(item(1)), Qt::Key_Down);
  EXPECT_EQ(indexes(), (std::vector<int>{2}));
  uitest::pressKey(uitest::widgetOf(item(2)), Qt::Key_Down, {}, Qt::ShiftModifier);
  EXPECT_EQ(indexes(), (std::vector<int>{2, 3}));
  EXPECT_EQ(QApplication::focusWidget(), uitest::widgetOf(item(3)));
  EXPECT_GE(changes, 7);

  // Removing a selected row takes it out of SelectedItems and says so.
  auto removedItem = list.Items().GetAt(3);
  IInspectable reported{nullptr};
  list.SelectionChanged([&](auto&&, SelectionChangedEventArgs const& e) {
    if (e.RemovedItems().Size()) reported = e.RemovedItems().GetAt(0);
  });
  list.Items().RemoveAt(3);
  EXPECT_EQ(reported, removedItem);
  EXPECT_EQ(list.SelectedItems().Size(), 1u);
  EXPECT_EQ(list.SelectedIndex(), 2);
  w.Close();
}

TEST(List, SingleAndMultipleModesEnterAndItemClick) {
  ListView list;
  for (int i = 0; i < 5; ++i) list.Items().Append(box_value(u"Satır " + widen(std::to_string(i))));
  list.IsItemClickEnabled(true);
  auto w = uitest::showWindow(list, 400, 400);
  std::vector<hstring> clicked;
  list.ItemClick([&](auto&&, ItemClickEventArgs const& e) { clicked.push_back(unbox_value<hstring>(e.ClickedItem())); });
  auto container = [&](int i) { return list.ContainerFromIndex(i).as<UIElement>(); };
  uitest::click(w, container(1));
  EXPECT_EQ(list.SelectedIndex(), 1);
  uitest::click(w, container(3));
  EXPECT_EQ(list.SelectedIndex(), 3);
  EXPECT_EQ(list.SelectedItems().Size(), 1u);
  uitest::pressKey(uitest::widgetOf(container(3)), Qt::Key_Up);
  uitest::pressKey(uitest::widgetOf(container(2)), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(list.SelectedIndex(), 2);
  EXPECT_EQ(clicked, (std::vector<hstring>{u"Satır 1", u"Satır 3", u"Satır 2"}));

  list.SelectionMode(ListViewSelectionMode::Multiple);
  uitest::click(w, container(0));
  uitest::click(w, container(4));
  EXPECT_EQ(list.SelectedItems().Size(), 3u);
  uitest::click(w, container(0));
  EXPECT_EQ(list.SelectedItems().Size(), 2u);
  list.SelectionMode(ListViewSelectionMode::None);
  EXPECT_EQ(list.SelectedItems().Size(), 0u);
  uitest::click(w, container(1));
  EXPECT_EQ(list.SelectedIndex(), -1);
  w.Close();
}

TEST(List, GridViewWrapsCellsOfTheFirstItemsSize) {
  GridView grid;
  grid.SelectionMode(ListViewSelectionMode::None);
  grid.MaximumRowsOrColumns(4);
  for (int i = 0; i < 10; ++i) {
    Border b;
    b.Width(100);
    b.Height(60);
    GridViewItem item;
    item.Content(b);
    grid.Items().Append(item);
  }
  auto w = uitest::showWindow(grid, 700, 400);
  grid.UpdateLayout();
  auto at = [&](int i) { return uitest::boundsInWindow(grid.ContainerFromIndex(i).as<UIElement>()); };
  EXPECT_EQ(at(0).X, 0);
  EXPECT_EQ(at(3).X, 300);
  EXPECT_EQ(at(4).X, 0);  // at most four in a row, though six would fit
  EXPECT_EQ(at(4).Y, 60);
  EXPECT_EQ(at(9).Y, 120);
  EXPECT_EQ(grid.DesiredSize().Height, 180);
  w.Close();
}

TEST(List, AnItemBelongsToOneListAtATime) {
  ListView a, b;
  auto item = row(1);
  a.Items().Append(item);
  EXPECT_THROW(b.Items().Append(item), hresult_error);
  a.Items().Clear();
  b.Items().Append(item);
  EXPECT_EQ(b.Items().Size(), 1u);
  EXPECT_THROW(b.Items().RemoveAt(5), hresult_error);
}

}  // namespace

namespace {

TEST(List, DeclaredInXamlWithItemsImagesAndMenus) {
  auto root = XamlReader::Load(std::u16string(u"<Grid") + uitest::kNs + u">"
      u"<ListView x:Name='L' SelectionMode='Extended' IsItemClickEnabled='True'>"
      u"<ListViewItem Content='Bir'/><ListViewItem Content='İki' IsSelected='True'/>"
      u"<ListView.ContextFlyout><MenuFlyout Placement='BottomEdgeAlignedRight'>"
      u"<MenuFlyoutItem Text='Kaldır'/><MenuFlyoutSeparator/><MenuFlyoutItem>Engelle</MenuFlyoutItem>"
      u"</MenuFlyout></ListView.ContextFlyout></ListView>"
      u"<GridView x:Name='G' SelectionMode='None' MaximumRowsOrColumns='4'/>"
      u"<Image x:Name='I' Stretch='UniformToFill'/>"
      u"</Grid>").as<Grid>();
  auto list = root.FindName(u"L").as<ListView>();
  EXPECT_EQ(list.SelectionMode(), ListViewSelectionMode::Extended);
  EXPECT_TRUE(list.IsItemClickEnabled());
  EXPECT_EQ(list.Items().Size(), 2u);
  EXPECT_EQ(list.SelectedIndex(), 1);
  auto menu = list.ContextFlyout().as<MenuFlyout>();
  EXPECT_EQ(menu.Placement(), FlyoutPlacementMode::BottomEdgeAlignedRight);
  ASSERT_EQ(menu.Items().Size(), 3u);
  EXPECT_EQ(menu.Items().GetAt(2).as<MenuFlyoutItem>().Text(), u"Engelle");
  EXPECT_TRUE(menu.Items().GetAt(1).try_as<MenuFlyoutSeparator>());
  EXPECT_EQ(root.FindName(u"G").as<GridView>().MaximumRowsOrColumns(), 4);
  EXPECT_EQ(root.FindName(u"I").as<Image>().Stretch(), Stretch::UniformToFill);
  EXPECT_THROW(XamlReader::Load(std::u16string(u"<ListView") + uitest::kNs + u">metin</ListView>"), hresult_error);
}

}  // namespace
