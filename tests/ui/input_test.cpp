// Pointer, tap, focus and context-menu input as a person produces it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "ui_test_support.h"

using namespace ui;

namespace {

// A 200x100 pad whose top-left corner sits at (50, 50) of the window, so window point (60, 60)
// falls inside it, 10 px from each of those edges.
struct Fixture {
  Grid root;
  Border pad;
  Fixture() {
    pad.Width(200);
    pad.Height(100);
    pad.HorizontalAlignment(HorizontalAlignment::Left);
    pad.VerticalAlignment(VerticalAlignment::Top);
    pad.Margin({50, 50, 0, 0});
    pad.Background(SolidColorBrush(Color{0xFF, 0x20, 0x20, 0x20}));
    root.Children().Append(pad);
  }
};

// Finds the widget under window point p, falling back to the top-level widget when no child is
// there; the tests then send QTest events to it in that widget's own coordinates.
QWidget* at(Window const& w, QPoint p) {
  QWidget* top = uitest::topWidget(w);
  QWidget* t = top->childAt(p);
  return t ? t : top;
}

TEST(Input, CapturedPointerGetsPressMoveOutsideAndRelease) {
  Fixture f;
  auto w = uitest::showWindow(f.root, 400, 300);
  std::vector<std::string> seen;
  Point lastMove;
  int lost = 0;
  f.pad.PointerPressed([&](auto&&, PointerRoutedEventArgs const& e) {
    seen.push_back("pressed");
    EXPECT_TRUE(e.GetCurrentPoint(f.pad).Properties().IsLeftButtonPressed());
    // The press at (10, 10) of the widget found at (60, 60) must arrive as X = 10 relative to the
    // pad itself.
    EXPECT_EQ(e.GetCurrentPoint(f.pad).Position().X, 10);
    // Capture is taken inside the press handler, while the left button is still down.
    EXPECT_TRUE(f.pad.CapturePointer(e.Pointer()));
    e.Handled(true);
  });
  f.pad.PointerMoved([&](auto&&, PointerRoutedEventArgs const& e) {
    seen.push_back("moved");
    lastMove = e.GetCurrentPoint(f.pad).Position();
  });
  f.pad.PointerReleased([&](auto&&, PointerRoutedEventArgs const& e) {
    seen.push_back("released");
    EXPECT_EQ(e.GetCurrentPoint(f.pad).Properties().PointerUpdateKind(), PointerUpdateKind::LeftButtonReleased);
  });
  f.pad.PointerCaptureLost([&](auto&&, auto&&) { ++lost; });
  QWidget* target = at(w, {60, 60});
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, {10, 10});
  // Outside the pad and outside the window: the press's widget keeps the moves.
  QMouseEvent move(QEvent::MouseMove, QPointF(330, 420), target->mapToGlobal(QPointF(330, 420)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, {330, 420});
  // Exactly one move is reported, between the press and the release.
  EXPECT_EQ(seen, (std::vector<std::string>{"pressed", "moved", "released"}));
  EXPECT_EQ(lastMove.X, 330);
  EXPECT_EQ(lastMove.Y, 420);
  // Letting go of the button ended the capture.
  EXPECT_EQ(lost, 1);
  w.Close();
}

TEST(Input, ReleasePointerCaptureRaisesCaptureLostAndAnotherWindowEndsItOnce) {
  Fixture f;
  auto w = uitest::showWindow(f.root, 400, 300);
  int lost = 0;
  f.pad.PointerCaptureLost([&](auto&&, auto&&) { ++lost; });
  // Without a pressed button there is nothing to capture.
  EXPECT_FALSE(f.pad.CapturePointer(Pointer()));
  QWidget* target = at(w, {60, 60});
  bool captured = false;
  f.pad.PointerPressed([&](auto&&, PointerRoutedEventArgs const& e) { captured = f.pad.CapturePointer(e.Pointer()); });
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, {5, 5});
  ASSERT_TRUE(captured);
  // Releasing capture in code raises CaptureLost once; a second release finds nothing to end, and
  // the button's own release afterwards raises nothing more, so the count stays at 1.
  f.pad.ReleasePointerCapture(Pointer());
  EXPECT_EQ(lost, 1);  // the page's own release raises it, as WinUI does
  f.pad.ReleasePointerCapture(Pointer());
  EXPECT_EQ(lost, 1);
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, {5, 5});
  EXPECT_EQ(lost, 1);

  // A new press captures again through the same PointerPressed handler.
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, {5, 5});
  ASSERT_TRUE(captured);
  // Activating a second window takes the capture away; the count is polled because activation
  // arrives through the event loop.
  Grid other;
  auto w2 = uitest::showWindow(other, 200, 200);
  QWidget* top2 = uitest::topWidget(w2);
  top2->activateWindow();
  QApplication::setActiveWindow(top2);
  ASSERT_TRUE(uitest::pumpUntil([&] { return lost == 2; }));
  // Back in the first window, releasing the button must not raise a second CaptureLost for a
  // capture already ended.
  uitest::topWidget(w)->activateWindow();
  QApplication::setActiveWindow(uitest::topWidget(w));
  uitest::drain();
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, {5, 5});
  EXPECT_EQ(lost, 2);
  w2.Close();
  w.Close();
}

TEST(Input, TapsDoubleTapsRightTapsAndTheWheel) {
  Fixture f;
  auto w = uitest::showWindow(f.root, 400, 300);
  int taps = 0, doubles = 0, rights = 0, wheel = 0;
  Point tapAt;
  f.pad.Tapped([&](auto&&, TappedRoutedEventArgs const& e) {
    ++taps;
    tapAt = e.GetPosition(f.pad);
  });
  f.pad.DoubleTapped([&](auto&&, auto&&) { ++doubles; });
  f.pad.RightTapped([&](auto&&, RightTappedRoutedEventArgs const& e) {
    ++rights;
    e.Handled(true);
  });
  f.root.PointerWheelChanged([&](auto&&, PointerRoutedEventArgs const& e) {
    wheel += e.GetCurrentPoint(nullptr).Properties().MouseWheelDelta();
  });
  QWidget* target = at(w, {60, 60});
  // A click at (7, 9) of the pad's widget is one tap at the same point relative to the pad.
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, {7, 9});
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(tapAt.X, 7);
  EXPECT_EQ(tapAt.Y, 9);
  // The right click raises RightTapped, marked handled; the double click then raises DoubleTapped
  // exactly once.
  QTest::mouseClick(target, Qt::RightButton, Qt::NoModifier, {7, 9});
  EXPECT_EQ(rights, 1);
  QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, {7, 9});
  EXPECT_EQ(doubles, 1);
  // A press that ends elsewhere is no tap.
  int before = taps;
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, {7, 9});
  // x = 300 is beyond the pad's width of 200, so the release ends outside it.
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, {300, 9});
  EXPECT_EQ(taps, before);
  // One wheel notch down is an angle delta of -120; it is sent to the pad's widget and must reach
  // the handler on root with MouseWheelDelta -120.
  QWheelEvent notch(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &notch);
  EXPECT_EQ(wheel, -120);
  w.Close();
}

TEST(Input, ContextFlyoutOpensByRightClickMenuKeyAndShiftF10) {
  Grid root;
  Button card;
  card.Content(box_value(u"Kart"));
  card.HorizontalAlignment(HorizontalAlignment::Left);
  card.VerticalAlignment(VerticalAlignment::Top);
  root.Children().Append(card);
  MenuFlyout menu;
  MenuFlyoutItem remove;
  remove.Text(u"Kişiyi kaldır");
  MenuFlyoutItem block;
  block.Text(u"Engelle");
  menu.Items().Append(remove);
  menu.Items().Append(MenuFlyoutSeparator());
  menu.Items().Append(block);
  card.ContextFlyout(menu);
  int opened = 0, closed = 0;
  menu.Opened([&](auto&&, auto&&) { ++opened; });
  menu.Closed([&](auto&&, auto&&) { ++closed; });
  std::vector<hstring> chosen;
  remove.Click([&](auto&&, auto&&) { chosen.push_back(remove.Text()); });
  block.Click([&](auto&&, auto&&) { chosen.push_back(block.Text()); });
  auto w = uitest::showWindow(root, 500, 400);

  // The click goes 5 px inside the card's top-left corner, found from its bounds in the window.
  Rect r = uitest::boundsInWindow(card);
  QWidget* target = at(w, QPoint(int(r.X + 5), int(r.Y + 5)));
  QTest::mouseClick(target, Qt::RightButton, Qt::NoModifier, {5, 5});
  // IsOpen is already true when the click returns, while Opened is awaited through the event loop.
  ASSERT_TRUE(menu.IsOpen());
  ASSERT_TRUE(uitest::pumpUntil([&] { return opened == 1; }));
  // The first item has the focus; Down skips the separator; Enter chooses.
  ASSERT_EQ(QApplication::focusWidget(), uitest::widgetOf(remove));
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Down);
  ASSERT_EQ(QApplication::focusWidget(), uitest::widgetOf(block));
  // Return is sent with its own text; choosing Engelle closes the menu, and Closed too is awaited.
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_FALSE(menu.IsOpen());
  EXPECT_EQ(chosen, (std::vector<hstring>{u"Engelle"}));
  ASSERT_TRUE(uitest::pumpUntil([&] { return closed == 1; }));

  // With the card focused, the Menu key opens the flyout, and after Hide so does Shift+F10;
  // clicking the first item then adds its text after the earlier choice.
  ASSERT_TRUE(card.Focus(FocusState::Programmatic));
  uitest::pressKey(uitest::widgetOf(card), Qt::Key_Menu);
  EXPECT_TRUE(menu.IsOpen());
  menu.Hide();
  ASSERT_TRUE(card.Focus(FocusState::Programmatic));
  uitest::pressKey(uitest::widgetOf(card), Qt::Key_F10, {}, Qt::ShiftModifier);
  EXPECT_TRUE(menu.IsOpen());
  uitest::click(w, remove);
  EXPECT_EQ(chosen, (std::vector<hstring>{u"Engelle", u"Kişiyi kaldır"}));
  w.Close();
}

TEST(Input, FlyoutEdgeAlignedPlacements) {
  Grid root;
  Button target;
  target.Content(box_value(u"Menü"));
  target.Width(100);
  target.Height(30);
  target.HorizontalAlignment(HorizontalAlignment::Left);
  target.VerticalAlignment(VerticalAlignment::Top);
  target.Margin({200, 100, 0, 0});
  root.Children().Append(target);
  auto w = uitest::showWindow(root, 600, 400);
  Flyout f;
  Border content;
  content.Width(150);
  content.Height(40);
  f.Content(content);
  struct Case {
    FlyoutPlacementMode mode;
    bool alignRight;
    bool below;
  } cases[] = {{FlyoutPlacementMode::BottomEdgeAlignedRight, true, true},
               {FlyoutPlacementMode::BottomEdgeAlignedLeft, false, true},
               {FlyoutPlacementMode::TopEdgeAlignedRight, true, false},
               {FlyoutPlacementMode::TopEdgeAlignedLeft, false, false}};
  // The target spans x 200 to 300 and y 100 to 130; right-aligned modes must end within 20 px of x
  // = 300, left-aligned ones start within 20 px of x = 200, and bottom or top modes put the 40 px
  // high content wholly below y = 130 or above y = 100.
  for (auto const& c : cases) {
    f.Placement(c.mode);
    f.ShowAt(target);
    uitest::drain();
    Rect b = uitest::boundsInWindow(content);
    Rect t = uitest::boundsInWindow(target);
    // The presenter's border and padding sit around the content.
    if (c.alignRight) { EXPECT_NEAR(b.X + b.Width, t.X + t.Width, 20) << int(c.mode); }
    else { EXPECT_NEAR(b.X, t.X, 20) << int(c.mode); }
    if (c.below) { EXPECT_GT(b.Y, t.Y + t.Height) << int(c.mode); }
    else { EXPECT_LT(b.Y + b.Height, t.Y) << int(c.mode); }
    f.Hide();
  }
  w.Close();
}

TEST(Input, FlyoutPresenterStyleSetsTheBoxAroundTheContent) {
  Grid root;
  Button target;
  target.Content(box_value(u"Bildirimler"));
  target.HorizontalAlignment(HorizontalAlignment::Right);
  target.VerticalAlignment(VerticalAlignment::Top);
  target.Margin({0, 10, 10, 0});
  root.Children().Append(target);
  auto w = uitest::showWindow(root, 800, 600);
  auto style = [](std::vector<std::pair<DependencyProperty, IInspectable>> setters) {
    Style s(xaml_typename<FlyoutPresenter>());
    for (auto const& [p, v] : setters) s.Setters().Append(Setter(p, v));
    return s;
  };
  auto clear = SolidColorBrush(Color{0, 0, 0, 0});
  struct Case {
    char const* name;
    Style style;
    double contentWidth;
    Rect contentInBox;  // the content's bounds relative to the presenter's
    double boxWidth;
  };
  // By default the padding is 16, 15, 16, 17 (checked further down) with one more pixel on each
  // side, so the content sits at (17, 16) and the box is 17 + 150 + 17 = 184 wide; a fixed Width
  // of 380 centres it at (380 - 150) / 2 = 115; padding 4 plus that pixel around 600 wide content
  // gives 600 + 2 * 5 = 610.
  std::vector<Case> cases{
      {"defaults", Style(nullptr), 150, {17, 16, 150, 40}, 184},
      {"padding 0, no border",
       style({{Control::PaddingProperty(), box_value(Thickness{0, 0, 0, 0})},
              {Control::BorderThicknessProperty(), box_value(Thickness{0, 0, 0, 0})},
              {Control::BackgroundProperty(), clear},
              {Control::CornerRadiusProperty(), box_value(CornerRadius{14, 14, 14, 14})},
              {FrameworkElement::MinWidthProperty(), box_value(0.0)}}),
       150, {0, 0, 150, 40}, 150},
      {"fixed width", style({{FrameworkElement::WidthProperty(), box_value(380.0)}}), 150, {115, 16, 150, 40}, 380},  // centred
      // The default MaxWidth (456) gives way to the style's.
      {"wider than the default",
       style({{FrameworkElement::MaxWidthProperty(), box_value(700.0)}, {Control::PaddingProperty(), box_value(4.0)}}),
       600, {5, 5, 600, 40}, 610},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Flyout f;
    Border content;
    content.Width(c.contentWidth);
    content.Height(40);
    f.Content(content);
    f.Placement(FlyoutPlacementMode::BottomEdgeAlignedRight);
    // Style(nullptr) converts to false, so the defaults case sets no style at all.
    if (c.style) f.FlyoutPresenterStyle(c.style);
    f.ShowAt(target);
    uitest::drain();
    // The test takes the presenter's Border to be the content's grandparent in the visual tree.
    auto box = VisualTreeHelper::GetParent(VisualTreeHelper::GetParent(content)).as<Border>();
    Rect b = uitest::boundsInWindow(box);
    Rect in = uitest::boundsInWindow(content);
    EXPECT_EQ((Rect{in.X - b.X, in.Y - b.Y, in.Width, in.Height}), c.contentInBox);
    EXPECT_EQ(b.Width, c.boxWidth);
    Rect t = uitest::boundsInWindow(target);
    EXPECT_NEAR(b.X + b.Width, t.X + t.Width, 1);  // still placed at the target's right edge
    f.Hide();
  }
  // A style set again replaces the earlier one: unset properties return to the defaults.
  Flyout f;
  Border content;
  content.Width(100);
  content.Height(20);
  f.Content(content);
  f.FlyoutPresenterStyle(style({{Control::PaddingProperty(), box_value(0.0)}}));
  f.FlyoutPresenterStyle(style({{FrameworkElement::WidthProperty(), box_value(200.0)}}));
  f.ShowAt(target);
  uitest::drain();
  auto box = VisualTreeHelper::GetParent(VisualTreeHelper::GetParent(content)).as<Border>();
  EXPECT_EQ(box.Padding(), (Thickness{16, 15, 16, 17}));
  EXPECT_EQ(box.ActualWidth(), 200);
  f.Hide();
  // A value that does not fit its property is refused.
  EXPECT_THROW(f.FlyoutPresenterStyle(style({{Control::BackgroundProperty(), box_value(3.0)}})), hresult_error);
  w.Close();
}

TEST(Input, FlyoutPresenterStyleFromXaml) {
  auto root = XamlReader::Load(hstring(u"<Button") + uitest::kNs +
                               u" Content='Menü'><Button.Flyout><Flyout><Flyout.FlyoutPresenterStyle>"
                               u"<Style TargetType='FlyoutPresenter'><Setter Property='Padding' Value='0'/>"
                               u"<Setter Property='Background' Value='Transparent'/><Setter Property='CornerRadius' Value='14'/>"
                               u"<Setter Property='MinWidth' Value='320'/><Setter Property='Margin' Value='0,4,0,0'/>"
                               u"</Style></Flyout.FlyoutPresenterStyle><Border Width='100' Height='30'/></Flyout>"
                               u"</Button.Flyout></Button>")
                  .as<Button>();
  // The XAML strings are converted to typed values: '0' to a uniform zero Thickness, 'Transparent'
  // to a brush with alpha 0, '14' to a uniform CornerRadius and '320' to a double; the Margin
  // setter is the fifth, counted but not checked.
  auto style = root.Flyout().as<Flyout>().FlyoutPresenterStyle();
  ASSERT_TRUE(style);
  EXPECT_EQ(style.TargetType().Name, u"FlyoutPresenter");
  ASSERT_EQ(style.Setters().Size(), 5u);
  EXPECT_EQ(style.Setters().GetAt(0).Property().Name(), u"Padding");
  EXPECT_EQ(unbox_value<Thickness>(style.Setters().GetAt(0).Value()), (Thickness{0, 0, 0, 0}));
  EXPECT_EQ(style.Setters().GetAt(1).Value().as<SolidColorBrush>().Color().A, 0);
  EXPECT_EQ(unbox_value<CornerRadius>(style.Setters().GetAt(2).Value()), (CornerRadius{14, 14, 14, 14}));
  EXPECT_EQ(unbox_value<double>(style.Setters().GetAt(3).Value()), 320);
  // Each of these setters must make Load throw, while the same lambda loads a valid Padding='2',
  // so the failure comes from the setter alone.
  for (auto bad : {u"<Setter Property='Foreground' Value='Red'/>", u"<Setter Property='Padding' Value='a,b'/>",
                   u"<Setter Property='Background' Value='#12'/>"}) {
    auto load = [](hstring const& setter) {
      return XamlReader::Load(hstring(u"<Button") + uitest::kNs +
                              u"><Button.Flyout><Flyout><Flyout.FlyoutPresenterStyle><Style TargetType='FlyoutPresenter'>" +
                              setter + u"</Style></Flyout.FlyoutPresenterStyle></Flyout></Button.Flyout></Button>");
    };
    EXPECT_NO_THROW(load(u"<Setter Property='Padding' Value='2'/>"));
    EXPECT_THROW(load(bad), hresult_error);
  }
}

TEST(Input, GotAndLostFocusBubble) {
  Grid root;
  StackPanel panel;
  Button a, b;
  a.Content(box_value(u"A"));
  b.Content(box_value(u"B"));
  panel.Children().Append(a);
  panel.Children().Append(b);
  root.Children().Append(panel);
  std::vector<std::string> seen;
  // The handlers sit on the panel, so they see focus changes of both buttons by bubbling, told
  // apart by OriginalSource.
  panel.GotFocus([&](auto&&, RoutedEventArgs const& e) { seen.push_back(e.OriginalSource() == a ? "got a" : "got b"); });
  panel.LostFocus([&](auto&&, RoutedEventArgs const& e) { seen.push_back(e.OriginalSource() == a ? "lost a" : "lost b"); });
  auto w = uitest::showWindow(root, 300, 200);
  ASSERT_TRUE(a.Focus(FocusState::Programmatic));
  uitest::drain();
  // Events from the first focus are dropped; each later move must raise LostFocus on the old
  // button before GotFocus on the new.
  seen.clear();
  ASSERT_TRUE(b.Focus(FocusState::Programmatic));
  uitest::drain();
  ASSERT_TRUE(a.Focus(FocusState::Programmatic));
  uitest::drain();
  ASSERT_TRUE(b.Focus(FocusState::Programmatic));
  uitest::drain();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"lost a", "got b", "lost b", "got a", "lost a", "got b"}));
  w.Close();
}

}  // namespace

namespace {

TEST(Input, ABorderCardTakesTheFocusAndItsKeys) {
  auto root = XamlReader::Load(std::u16string(u"<StackPanel") + uitest::kNs +
                               u"><Button x:Name='Before' Content='Önce'/>"
                               u"<Border x:Name='Card' IsTabStop='True' Height='60'><TextBlock Text='Kart'/></Border></StackPanel>")
                  .as<StackPanel>();
  // Set in XAML, IsTabStop='True' lets a Border take focus.
  auto card = root.FindName(u"Card").as<Border>();
  EXPECT_TRUE(card.IsTabStop());
  int got = 0;
  std::vector<VirtualKey> keys;
  card.GotFocus([&](auto&&, auto&&) { ++got; });
  card.KeyDown([&](auto&&, KeyRoutedEventArgs const& e) {
    keys.push_back(e.Key());
    e.Handled(true);
  });
  auto w = uitest::showWindow(root, 300, 200);
  // Keyboard focus raises GotFocus once; Enter then reaches the card's KeyDown as
  // VirtualKey::Enter.
  ASSERT_TRUE(card.Focus(FocusState::Keyboard));
  uitest::drain();
  EXPECT_EQ(got, 1);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(keys, (std::vector<VirtualKey>{VirtualKey::Enter}));
  // Tab from the button before it lands on the card.
  ASSERT_TRUE(root.FindName(u"Before").as<Button>().Focus(FocusState::Keyboard));
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Tab, QStringLiteral("\t"));
  EXPECT_EQ(got, 2);
  // Once IsTabStop is false the card can no longer take focus, and Focus returns false.
  card.IsTabStop(false);
  EXPECT_FALSE(card.Focus(FocusState::Keyboard));
  w.Close();
}

}  // namespace
