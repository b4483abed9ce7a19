// ComboBox and Slider: measure, choosing by pointer and keyboard, values
// kept in range and on steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <cmath>

#include "ui_test_support.h"

using namespace ui;

namespace {

// The three boxes are measured with the same 1000 by 1000 space, so none of them is squeezed.
// Their widths can then be compared directly: the box holding the long entry must come out more
// than 100 px wider than the box holding only the short one.
TEST(Choosers, ComboBoxIsAsWideAsItsWidestItem) {
  ComboBox narrow, wide, empty;
  narrow.Items().Append(box_value(u"Açık"));
  wide.Items().Append(box_value(u"Açık"));
  wide.Items().Append(box_value(u"Yanıt bekliyor · uzun bir durum adı"));
  empty.PlaceholderText(u"Seçin");
  // Measure has to run before DesiredSize is read; the loop gives each box the same large
  // available size.
  for (auto* c : {&narrow, &wide, &empty}) c->Measure({1000, 1000});
  EXPECT_GT(wide.DesiredSize().Width, narrow.DesiredSize().Width + 100);
  EXPECT_GE(narrow.DesiredSize().Width, 64);  // MinWidth
  EXPECT_EQ(narrow.DesiredSize().Height, 32);
  // The empty box has no items, only placeholder text, and still measures wider than the 64 px
  // minimum. So the placeholder counts towards the width as an item would.
  EXPECT_GT(empty.DesiredSize().Width, 64);
  // The selected item does not change the size.
  double w = wide.DesiredSize().Width;
  // Index 1 is the long entry. Measuring again after selecting it must give the width saved in w,
  // because the width already came from every item and not from the selected one.
  wide.SelectedIndex(1);
  wide.Measure({1000, 1000});
  EXPECT_EQ(wide.DesiredSize().Width, w);
  // MinWidth and Height as the pages set them.
  narrow.MinWidth(200);
  narrow.Height(44);
  narrow.Measure({1000, 1000});
  // MinWidth 200 is larger than the natural width of narrow, so it wins. The explicit Height 44
  // replaces the default height of 32.
  EXPECT_EQ(narrow.DesiredSize(), (Size{200, 44}));
}

// A selection through the open list and a selection by arrow keys on the closed box must both
// raise SelectionChanged once per real change. The handler records the index each time, and the
// final vector fixes the order of changes.
TEST(Choosers, ComboBoxChoosesByListAndKeys) {
  Grid root;
  ComboBox box;
  for (auto t : {u"Dengeli", u"Kalite", u"Hız", u"Özel"}) box.Items().Append(box_value(t));
  root.Children().Append(box);
  std::vector<int> changes;
  // The handler reads the box's current index. AddedItems must hold one item when something is
  // selected and none when the index has fallen to -1, as it does after the RemoveAt below.
  box.SelectionChanged([&](auto&&, SelectionChangedEventArgs const& e) {
    changes.push_back(box.SelectedIndex());
    EXPECT_EQ(e.AddedItems().Size(), box.SelectedIndex() >= 0 ? 1u : 0u);
  });
  auto w = uitest::showWindow(root, 500, 400);
  // Selecting 0 before the window is shown produces the first recorded change, 0.
  box.SelectedIndex(0);
  uitest::click(w, box);
  ASSERT_TRUE(box.IsDropDownOpen());
  // The list shows every item; choosing one closes it.
  QWidget* focus = nullptr;
  // The open list takes the keyboard focus away from the box, so this waits until focus has left
  // the box's own widget and keeps the widget that now holds it.
  ASSERT_TRUE(uitest::pumpUntil([&] { return (focus = QApplication::focusWidget()) != uitest::widgetOf(box); }));
  // From item 0, two Downs land on item 2. The second key and the Return go to whatever widget
  // holds focus at that moment, because the list may move focus while it handles a key.
  uitest::pressKey(focus, Qt::Key_Down);
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Down);
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_FALSE(box.IsDropDownOpen());
  EXPECT_EQ(box.SelectedIndex(), 2);
  EXPECT_EQ(unbox_value<hstring>(box.SelectedItem()), u"Hız");
  // Closed: Up and Down move the selection, within the items.
  ASSERT_TRUE(box.Focus(FocusState::Programmatic));
  // The box is closed now and the selection is at 2. The first Down moves it to 3, the last item;
  // the second Down stays at 3 and raises nothing. That is why only one more change, 3, is
  // recorded.
  uitest::pressKey(uitest::widgetOf(box), Qt::Key_Down);
  uitest::pressKey(uitest::widgetOf(box), Qt::Key_Down);
  EXPECT_EQ(box.SelectedIndex(), 3);
  EXPECT_EQ(changes, (std::vector<int>{0, 2, 3}));
  // An index past the last item is refused with hresult_error instead of being clamped.
  EXPECT_THROW(box.SelectedIndex(4), hresult_error);
  // Removing the selected item clears the selection to -1. The handler runs for that change too,
  // and checks that no item was added.
  box.Items().RemoveAt(3);
  EXPECT_EQ(box.SelectedIndex(), -1);
  w.Close();
}

TEST(Choosers, ComboBoxItemsDeclaredInXamlOrMadeAsComboBoxItems) {
  // Zoom holds plain x:String entries and preselects index 1. Camera holds ComboBoxItems whose
  // content is given three ways: as an attribute, as inner text, and as a TextBlock.
  auto root = XamlReader::Load(hstring(u"<StackPanel") + uitest::kNs +
                               u"><ComboBox x:Name='Zoom' SelectedIndex='1'><x:String>Gerçek boyut</x:String>"
                               u"<x:String>Pencereye sığdır</x:String></ComboBox>"
                               u"<ComboBox x:Name='Camera'><ComboBoxItem Content='Varsayılan kamera' Tag=''/>"
                               u"<ComboBoxItem Tag='usb-2'>USB kamera · uzun bir cihaz adı</ComboBoxItem>"
                               u"<ComboBoxItem Tag='usb-3'><TextBlock Text='Üçüncü'/></ComboBoxItem></ComboBox>"
                               u"</StackPanel>")
                  .as<StackPanel>();
  auto zoom = root.FindName(u"Zoom").as<ComboBox>();
  auto camera = root.FindName(u"Camera").as<ComboBox>();
  ASSERT_EQ(zoom.Items().Size(), 2u);
  EXPECT_EQ(zoom.SelectedIndex(), 1);
  EXPECT_EQ(unbox_value<hstring>(zoom.SelectedItem()), u"Pencereye sığdır");
  ASSERT_EQ(camera.Items().Size(), 3u);
  // Camera sets no SelectedIndex, so nothing is selected.
  EXPECT_EQ(camera.SelectedIndex(), -1);
  // Entries measure by their content's text, as boxed texts do.
  ComboBox same;
  for (auto t : {u"Varsayılan kamera", u"USB kamera · uzun bir cihaz adı", u"Üçüncü"}) same.Items().Append(box_value(t));
  camera.Measure({1000, 1000});
  same.Measure({1000, 1000});
  // same holds the three texts as boxed strings. Equal sizes show that an item's content is
  // measured by its text, whichever of the three forms declared it.
  EXPECT_EQ(camera.DesiredSize(), same.DesiredSize());
  // Made in code, as the device lists are: the chosen entry gives its Tag back.
  ComboBox devices;
  for (auto [label, id] : {std::pair{u"Varsayılan mikrofon", u""}, std::pair{u"Kulaklık", u"alsa:hw:1"}}) {
    ComboBoxItem item;
    item.Content(box_value(label));
    item.Tag(box_value(id));
    devices.Items().Append(item);
  }
  root.Children().Append(devices);
  auto w = uitest::showWindow(root, 500, 400);
  ASSERT_TRUE(devices.Focus(FocusState::Programmatic));
  // Nothing is selected at first, so the first Down selects index 0 and the second selects index
  // 1.
  uitest::pressKey(uitest::widgetOf(devices), Qt::Key_Down);
  uitest::pressKey(uitest::widgetOf(devices), Qt::Key_Down);
  EXPECT_EQ(devices.SelectedIndex(), 1);
  // Items made as ComboBoxItems come back as ComboBoxItem from SelectedItem, so the caller can
  // read the Tag set in the loop above.
  auto chosen = devices.SelectedItem().as<ComboBoxItem>();
  EXPECT_EQ(unbox_value<hstring>(chosen.Tag()), u"alsa:hw:1");
  // An x:String may hold only text; an element inside it makes the load throw.
  EXPECT_THROW(XamlReader::Load(hstring(u"<ComboBox") + uitest::kNs + u"><x:String><Button/></x:String></ComboBox>"),
               hresult_error);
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
  // The handler is attached only after Minimum has raised the value. So the first recorded pair
  // begins at 1 and records the stepped value 42, not the 42.4 that was assigned.
  s.ValueChanged([&](auto&&, RangeBaseValueChangedEventArgs const& e) { seen.emplace_back(e.OldValue(), e.NewValue()); });
  EXPECT_EQ(s.Value(), 1);  // raised to Minimum
  // With StepFrequency 1, 42.4 snaps to the nearest step, which is 42.
  s.Value(42.4);
  EXPECT_EQ(s.Value(), 42);
  // 500 is above Maximum and is clamped to 100.
  s.Value(500);
  EXPECT_EQ(s.Value(), 100);
  s.Measure({1000, 1000});
  EXPECT_EQ(s.DesiredSize(), (Size{220, 32}));
  auto w = uitest::showWindow(root, 400, 200);
  // The track runs from 10 to 210 px: its middle is about 50.
  Rect r = uitest::boundsInWindow(s);
  // The click lands at x offset 110, the middle of the 220 px slider, and y offset 16, half of its
  // 32 px height. On the track from 10 to 210 that is (110 - 10) / 200 = 0.5 of the range, so 1 +
  // 0.5 × 99 = 50.5, hence the tolerance of 1.
  uitest::clickAt(w, QPoint(int(r.X + 110), int(r.Y + 16)));
  EXPECT_NEAR(s.Value(), 50, 1);
  ASSERT_TRUE(s.Focus(FocusState::Programmatic));
  double before = s.Value();
  // Right adds one step of 1 to whatever value the click left.
  uitest::pressKey(uitest::widgetOf(s), Qt::Key_Right);
  EXPECT_EQ(s.Value(), before + 1);
  uitest::pressKey(uitest::widgetOf(s), Qt::Key_End);
  EXPECT_EQ(s.Value(), 100);
  // Lowering Maximum below the current value 100 pulls the value down to 10 and raises
  // ValueChanged. That is the pair 100 → 10 checked last.
  s.Maximum(10);
  EXPECT_EQ(s.Value(), 10);
  EXPECT_EQ(seen.front(), (std::pair<double, double>{1, 42}));
  EXPECT_EQ(seen.back(), (std::pair<double, double>{100, 10}));
  w.Close();
}

// The NumberBox's parts: its text box and the two spin buttons.
struct NumberBoxParts {
  TextBox box{nullptr};
  Button up{nullptr}, down{nullptr};
};
// The parts are the NumberBox's visual children in the fixed order text box, up button, down
// button. If that order changes, the as<> casts throw.
NumberBoxParts partsOf(NumberBox const& n) {
  return {VisualTreeHelper::GetChild(n, 0).as<TextBox>(), VisualTreeHelper::GetChild(n, 1).as<Button>(),
          VisualTreeHelper::GetChild(n, 2).as<Button>()};
}

TEST(Choosers, NumberBoxLayoutByPlacement) {
  struct Case {
    NumberBoxSpinButtonPlacementMode mode;
    double extraWidth;  // beside the text box's own width
    bool buttonsShown;
    bool buttonsInside;
  };
  // The box keeps its default placement. Since the Hidden case below expects 0 extra width, the
  // default lays out like Hidden, and base is the text box's own size.
  NumberBox plain;
  plain.Value(1234567890);
  plain.Measure({1000, 1000});
  Size base = plain.DesiredSize();
  EXPECT_EQ(base.Height, 32);
  for (Case c : {Case{NumberBoxSpinButtonPlacementMode::Hidden, 0, false, false},
                 Case{NumberBoxSpinButtonPlacementMode::Compact, 24, true, true},
                 Case{NumberBoxSpinButtonPlacementMode::Inline, 72, true, false}}) {
    SCOPED_TRACE(int(c.mode));
    NumberBox n;
    n.Value(250);
    n.SpinButtonPlacementMode(c.mode);
    n.Width(200);
    n.Measure({1000, 1000});
    // Arrange is needed so that ActualWidth, ActualHeight and TransformToVisual have values for
    // the position checks below.
    n.Arrange({0, 0, 200, n.DesiredSize().Height});
    // With Width fixed at 200, the size stays 200 by 32 under every placement: the buttons take
    // their room out of the 200 px instead of adding to it.
    EXPECT_EQ(n.DesiredSize(), (Size{200, 32}));
    NumberBox free;
    free.Value(1234567890);
    free.SpinButtonPlacementMode(c.mode);
    free.Measure({1000, 1000});
    // Without a fixed width the spin buttons add their own room: 0 px hidden, 24 px for the
    // stacked compact buttons, and 72 px for the inline pair.
    EXPECT_EQ(free.DesiredSize().Width, base.Width + c.extraWidth);
    auto p = partsOf(n);
    EXPECT_EQ(p.up.Visibility() == Visibility::Visible, c.buttonsShown);
    // Hidden buttons have no position worth checking, so the Hidden case stops after its
    // visibility check.
    if (!c.buttonsShown) continue;
    // Each part's top-left corner is mapped into n's coordinates, so the positions of all three
    // parts can be compared directly.
    auto box = p.box.TransformToVisual(n).TransformPoint({0, 0});
    auto up = p.up.TransformToVisual(n).TransformPoint({0, 0});
    auto down = p.down.TransformToVisual(n).TransformPoint({0, 0});
    double boxRight = box.X + p.box.ActualWidth();
    if (c.buttonsInside) {
      // Stacked inside the box's right edge: up above down.
      EXPECT_LT(up.X + p.up.ActualWidth(), boxRight + 0.5);
      EXPECT_EQ(up.X, down.X);
      EXPECT_LT(up.Y, down.Y);
    } else {
      // Side by side after the box.
      EXPECT_GE(up.X, boxRight);
      EXPECT_GT(down.X, up.X);
      // Inline buttons stand beside the box at the control's full height of 32.
      EXPECT_EQ(p.up.ActualHeight(), 32);
    }
  }
}

TEST(Choosers, NumberBoxKeepsItsValueInRangeAndTakesTypedNumbers) {
  NumberBox n;
  n.Minimum(1);
  n.Maximum(1000);
  std::vector<std::pair<double, double>> seen;
  n.ValueChanged([&](auto&&, NumberBoxValueChangedEventArgs const& e) { seen.emplace_back(e.OldValue(), e.NewValue()); });
  // A new NumberBox has no value, and no value is NaN, not 0.
  EXPECT_TRUE(std::isnan(n.Value()));
  struct Step {
    char16_t const* text;  // committed as typed text; null: Value(number) from code
    double number;
    double value;          // NaN: empty
    char16_t const* shown;
  };
  double nan = std::nan("");
  // Each step is traced on its own. Code values are clamped: 5000 becomes 1000 and -3 becomes 1.
  // Typed text is trimmed (" 250 ") and read with an exponent ("1e2" gives 100). "2.5" is kept,
  // with no rounding. Text that is not a number, such as "abc", keeps the old value and shows it
  // again. Blank text and "inf" clear the value to NaN and leave the text empty.
  for (Step st : {Step{nullptr, 16, 16, u"16"}, Step{nullptr, 5000, 1000, u"1000"}, Step{nullptr, -3, 1, u"1"},
                  Step{u" 250 ", 0, 250, u"250"}, Step{u"abc", 0, 250, u"250"}, Step{u"2.5", 0, 2.5, u"2.5"},
                  Step{u"99999", 0, 1000, u"1000"}, Step{u"1e2", 0, 100, u"100"}, Step{u"", 0, nan, u""},
                  Step{u"   ", 0, nan, u""}, Step{u"inf", 0, nan, u""}}) {
    SCOPED_TRACE(st.text ? QString::fromUtf16(st.text).toStdString() : std::to_string(st.number));
    // Setting Text commits it as typed text would be committed, so the value is parsed and clamped
    // at once.
    if (st.text) n.Text(st.text);
    else n.Value(st.number);
    if (std::isnan(st.value)) { EXPECT_TRUE(std::isnan(n.Value())); }
    else { EXPECT_EQ(n.Value(), st.value); }
    EXPECT_EQ(n.Text(), st.shown);
  }
  // A change of range moves the value into it; NaN staying NaN raises nothing.
  n.Value(500);
  // Lowering Maximum below the current value 500 pulls the value to 300 and raises an event.
  n.Maximum(300);
  EXPECT_EQ(n.Value(), 300);
  // Steps that leave the value unchanged raise nothing. "abc" keeps 250, and "   " and "inf" go
  // from NaN to NaN. So 11 steps plus the two range moves make these 10 entries.
  std::vector<std::pair<double, double>> expected{{nan, 16}, {16, 1000}, {1000, 1},  {1, 250},  {250, 2.5},
                                                  {2.5, 1000}, {1000, 100}, {100, nan}, {nan, 500}, {500, 300}};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    // NaN never compares equal to itself, so two NaNs have to be treated as equal here by hand.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same(seen[i].first, expected[i].first) && same(seen[i].second, expected[i].second))
        << seen[i].first << " -> " << seen[i].second;
  }
}

TEST(Choosers, NumberBoxStepsByKeysAndSpinButtonsAndCommitsOnEnterAndFocusLoss) {
  StackPanel root;
  NumberBox n;
  n.Minimum(1);
  n.Maximum(1000);
  n.SmallChange(1);
  n.LargeChange(10);
  n.Value(995);
  n.SpinButtonPlacementMode(NumberBoxSpinButtonPlacementMode::Inline);
  TextBox other;
  root.Children().Append(n);
  root.Children().Append(other);
  auto w = uitest::showWindow(root, 400, 200);
  auto p = partsOf(n);
  ASSERT_TRUE(p.box.Focus(FocusState::Programmatic));
  QWidget* edit = QApplication::focusWidget();
  ASSERT_NE(edit, nullptr);
  // Up adds SmallChange, 995 to 996. PageUp adds LargeChange, which would give 1006, and is
  // clamped to 1000. At Maximum the up button is disabled.
  uitest::pressKey(edit, Qt::Key_Up);
  EXPECT_EQ(n.Value(), 996);
  uitest::pressKey(edit, Qt::Key_PageUp);
  EXPECT_EQ(n.Value(), 1000);  // clamped at Maximum
  EXPECT_FALSE(p.up.IsEnabled());
  EXPECT_TRUE(p.down.IsEnabled());
  // PageDown gives 990 and Down gives 989, and the text box shows the new value.
  uitest::pressKey(edit, Qt::Key_PageDown);
  uitest::pressKey(edit, Qt::Key_Down);
  EXPECT_EQ(n.Value(), 989);
  EXPECT_TRUE(p.up.IsEnabled());
  EXPECT_EQ(n.Text(), u"989");
  // Typed text counts on Enter.
  auto* line = qobject_cast<QLineEdit*>(edit);
  ASSERT_NE(line, nullptr);
  // setText changes only the edit's text. The value stays 989 until something commits it.
  line->setText(QStringLiteral("40"));
  EXPECT_EQ(n.Value(), 989);
  uitest::pressKey(edit, Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(n.Value(), 40);
  // The spin buttons step by SmallChange and leave the focus in the box; typed text
  // counts before the step.
  line->setText(QStringLiteral("7"));
  // The typed "7" is committed first, then the click adds 1, so the value is 8. Two clicks down
  // then give 6.
  uitest::click(w, p.up);
  EXPECT_EQ(n.Value(), 8);
  uitest::click(w, p.down);
  uitest::click(w, p.down);
  EXPECT_EQ(n.Value(), 6);
  EXPECT_EQ(QApplication::focusWidget(), edit);
  // Leaving the box commits its text.
  line->setText(QStringLiteral("123"));
  ASSERT_TRUE(other.Focus(FocusState::Programmatic));
  // Focus moving to the other box commits "123". The value may change only once the focus events
  // have been processed, so the test pumps until it does.
  ASSERT_TRUE(uitest::pumpUntil([&] { return n.Value() == 123; }));
  w.Close();
}

TEST(Choosers, NumberBoxFromXaml) {
  auto root = XamlReader::Load(hstring(u"<StackPanel") + uitest::kNs +
                               u"><NumberBox x:Name='Interval' Minimum='1' Maximum='1000' Value='16' SmallChange='1'"
                               u" LargeChange='10' SpinButtonPlacementMode='Compact' PlaceholderText='ms'/></StackPanel>")
                  .as<FrameworkElement>();
  auto n = root.FindName(u"Interval").as<NumberBox>();
  EXPECT_EQ(n.Minimum(), 1);
  EXPECT_EQ(n.Maximum(), 1000);
  EXPECT_EQ(n.Value(), 16);
  EXPECT_EQ(n.LargeChange(), 10);
  EXPECT_EQ(n.SpinButtonPlacementMode(), NumberBoxSpinButtonPlacementMode::Compact);
  EXPECT_EQ(n.PlaceholderText(), u"ms");
  // An enum attribute is read by member name, so an unknown name makes the load throw.
  EXPECT_THROW(XamlReader::Load(hstring(u"<NumberBox") + uitest::kNs + u" SpinButtonPlacementMode='Sideways'/>"),
               hresult_error);
}

}  // namespace
