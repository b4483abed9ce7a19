// ComboBox and Slider: measure, choosing by pointer and keyboard, values
// kept in range and on steps.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui_test_support.h"

using namespace ui;

namespace {

TEST(Choosers, ComboBoxIsAsWideAsItsWidestItem) {
  ComboBox narrow, wide, empty;
  narrow.Items().Append(box_value(u"Açık"));
  wide.Items().Append(box_value(u"Açık"));
  wide.Items().Append(box_value(u"Yanıt bekliyor · uzun bir durum adı"));
  empty.PlaceholderText(u"Seçin");
  for (auto* c : {&narrow, &wide, &empty}) c->Measure({1000, 1000});
  EXPECT_GT(wide.DesiredSize().Width, narrow.DesiredSize().Width + 100);
  EXPECT_GE(narrow.DesiredSize().Width, 64);  // MinWidth
  EXPECT_EQ(narrow.DesiredSize().Height, 32);
  EXPECT_GT(empty.DesiredSize().Width, 64);
  // The selected item does not change the size.
  double w = wide.DesiredSize().Width;
  wide.SelectedIndex(1);
  wide.Measure({1000, 1000});
  EXPECT_EQ(wide.DesiredSize().Width, w);
  // MinWidth and Height as the pages set them.
  narrow.MinWidth(200);
  narrow.Height(44);
  narrow.Measure({1000, 1000});
  EXPECT_EQ(narrow.DesiredSize(), (Size{200, 44}));
}

TEST(Choosers, ComboBoxChoosesByListAndKeys) {
  Grid root;
  ComboBox box;
  for (auto t : {u"Dengeli", u"Kalite", u"Hız", u"Özel"}) box.Items().Append(box_value(t));
  root.Children().Append(box);
  std::vector<int> changes;
  box.SelectionChanged([&](auto&&, SelectionChangedEventArgs const& e) {
    changes.push_back(box.SelectedIndex());
    EXPECT_EQ(e.AddedItems().Size(), box.SelectedIndex() >= 0 ? 1u : 0u);
  });
  auto w = uitest::showWindow(root, 500, 400);
  box.SelectedIndex(0);
  uitest::click(w, box);
  ASSERT_TRUE(box.IsDropDownOpen());
  // The list shows every item; choosing one closes it.
  QWidget* focus = nullptr;
  ASSERT_TRUE(uitest::pumpUntil([&] { return (focus = QApplication::focusWidget()) != uitest::widgetOf(box); }));
  uitest::pressKey(focus, Qt::Key_Down);
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Down);
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_FALSE(box.IsDropDownOpen());
  EXPECT_EQ(box.SelectedIndex(), 2);
  EXPECT_EQ(unbox_value<hstring>(box.SelectedItem()), u"Hız");
  // Closed: Up and Down move the selection, within the items.
  ASSERT_TRUE(box.Focus(FocusState::Programmatic));
  uitest::pressKey(uitest::widgetOf(box), Qt::Key_Down);
  uitest::pressKey(uitest::widgetOf(box), Qt::Key_Down);
  EXPECT_EQ(box.SelectedIndex(), 3);
  EXPECT_EQ(changes, (std::vector<int>{0, 2, 3}));
  EXPECT_THROW(box.SelectedIndex(4), hresult_error);
  box.Items().RemoveAt(3);
  EXPECT_EQ(box.SelectedIndex(), -1);
  w.Close();
}

TEST(Choosers, SliderKeepsValuesOnStepsAndFollowsPointerAndKeys) {
  Grid root;
  Slider s;
  s.Minimum(1);
  s.Maximum(100);
  s.StepFrequency(1);
  s.Width(220);
  s.HorizontalAlignment(HorizontalAlignment::Left);
  root.Children().Append(s);
  std::vector<std::pair<double, double>> seen;
  s.ValueChanged([&](auto&&, RangeBaseValueChangedEventArgs const& e) { seen.emplace_back(e.OldValue(), e.NewValue()); });
  EXPECT_EQ(s.Value(), 1);  // raised to Minimum
  s.Value(42.4);
  EXPECT_EQ(s.Value(), 42);
  s.Value(500);
  EXPECT_EQ(s.Value(), 100);
  s.Measure({1000, 1000});
  EXPECT_EQ(s.DesiredSize(), (Size{220, 32}));
  auto w = uitest::showWindow(root, 400, 200);
  // The track runs from 10 to 210 px: its middle is about 50.
  Rect r = uitest::boundsInWindow(s);
  uitest::clickAt(w, QPoint(int(r.X + 110), int(r.Y + 16)));
  EXPECT_NEAR(s.Value(), 50, 1);
  ASSERT_TRUE(s.Focus(FocusState::Programmatic));
  double before = s.Value();
  uitest::pressKey(uitest::widgetOf(s), Qt::Key_Right);
  EXPECT_EQ(s.Value(), before + 1);
  uitest::pressKey(uitest::widgetOf(s), Qt::Key_End);
  EXPECT_EQ(s.Value(), 100);
  s.Maximum(10);
  EXPECT_EQ(s.Value(), 10);
  EXPECT_EQ(seen.front(), (std::pair<double, double>{1, 42}));
  EXPECT_EQ(seen.back(), (std::pair<double, double>{100, 10}));
  w.Close();
}

}  // namespace
