// Shapes, the progress ring and storyboards: layout cases, path data, and
// animations driven by the shared clock.
#include <gtest/gtest.h>

#include "ui/detail/frame_clock.h"
#include "ui_test_support.h"

using namespace ui;
using uitest::kNs;

namespace {

// Each case loads one element, measures it in room and then arranges it over all of room. For
// example, an unsized Ellipse in 100 x 60 desires 0 x 0 but renders 100 x 60, and with Stretch
// Uniform it takes the shorter side, 60 x 60. A 10 x 5 path stretched Uniform into 100 x 100
// scales by min(10, 20) = 10 and desires 100 x 50.
TEST(Shapes, LayoutCases) {
  struct Case {
    char const* xaml;
    Size room;
    Size desired;
    Size render;
  } cases[] = {
      {"<Ellipse Width='11' Height='11' Fill='Red'/>", {100, 100}, {11, 11}, {11, 11}},
      {"<Ellipse Fill='Red'/>", {100, 60}, {0, 0}, {100, 60}},
      {"<Ellipse Fill='Red' Stretch='Uniform'/>", {100, 60}, {60, 60}, {60, 60}},
      {"<Rectangle Height='4' RadiusX='2' RadiusY='2' Fill='Red'/>", {100, 60}, {0, 4}, {100, 4}},
      {"<Path Data='M 10,10 L 50,10 L 50,30 Z' Stroke='Red'/>", {200, 200}, {50, 30}, {200, 200}},
      {"<Path Data='M0 0 H 20 V 8 h -20 z' Fill='Red' HorizontalAlignment='Left' VerticalAlignment='Top'/>", {200, 200}, {20, 8}, {20, 8}},
      {"<Path Data='M 0,0 C 10,-10 30,10 40,0' Stroke='Red' HorizontalAlignment='Left' VerticalAlignment='Top'/>", {200, 200}, {40, 3}, {40, 3}},  // the curve's own bounds, not its control points
      {"<Path Data='M 0,0 L 10,5' Stretch='Fill' Stroke='Red'/>", {100, 40}, {100, 40}, {100, 40}},
      {"<Path Data='M 0,0 L 10,5' Stretch='Uniform' Stroke='Red'/>", {100, 100}, {100, 50}, {100, 100}},
      {"<ProgressRing/>", {100, 100}, {32, 32}, {32, 32}},
  };
  for (auto const& c : cases) {
    std::string x = c.xaml;
    std::u16string xaml = widen(x);
    // Puts kNs right after the tag name, before the first space or slash: in "<ProgressRing/>" it
    // lands just before "/>".
    xaml.insert(xaml.find_first_of(u" /"), kNs);
    auto e = XamlReader::Load(xaml).as<FrameworkElement>();
    e.Measure(c.room);
    // Arranging over the whole room, not the desired size, is what lets RenderSize differ from
    // DesiredSize for stretching elements.
    e.Arrange({0, 0, c.room.Width, c.room.Height});
    EXPECT_EQ(e.DesiredSize(), c.desired) << c.xaml;
    EXPECT_EQ(e.RenderSize(), c.render) << c.xaml;
  }
  // The commands are relative: from (5,5) to (15,5), then to (15,15), so the bounds span 5..15 on
  // both axes.
  auto g = Geometry::Parse(u"m 5 5 l 10 0 l 0 10 z");
  EXPECT_EQ(g.Bounds(), (Rect{5, 5, 10, 10}));
  // Each string must throw: a lone L with one number, a Q with only one point, letters as
  // coordinates, and numbers with no command.
  for (char16_t const* bad : {u"L 5", u"M 1,2 Q 3,4", u"M a b", u"5 5"})
    EXPECT_THROW(Geometry::Parse(bad), hresult_error) << narrow(bad);
  // A malformed Data attribute surfaces as an exception from the loader itself.
  EXPECT_THROW(XamlReader::Load(std::u16string(u"<Path") + kNs + u" Data='M 1'/>"), hresult_error);
}

TEST(Shapes, EllipseIsPaintedWithFillAndStroke) {
  Grid root;
  root.Background(SolidColorBrush(Colors::Black()));
  Ellipse dot;
  dot.Width(40);
  dot.Height(40);
  dot.Fill(SolidColorBrush(Color{0xFF, 0x42, 0xD0, 0x92}));
  dot.Stroke(SolidColorBrush(Color{0xFF, 0x11, 0x19, 0x27}));
  dot.StrokeThickness(2);
  root.Children().Append(dot);
  auto w = uitest::showWindow(root, 100, 100);
  QImage shot = uitest::topWidget(w)->grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 50), QColor(0x42, 0xD0, 0x92));
  // The point (31,31) is 19 pixels from the 40 x 40 dot's centre on each axis, about 26.9 in all,
  // so it lies past the radius of 20.
  EXPECT_EQ(shot.pixelColor(31, 31), QColor(0, 0, 0));  // outside the circle, inside its box
  w.Close();
}

TEST(Animation, OpacityStoryboardAutoReverseForeverAndStop) {
  Grid root;
  Border b;
  b.Background(SolidColorBrush(Colors::White()));
  root.Children().Append(b);
  auto w = uitest::showWindow(root, 100, 100);
  DoubleAnimation a;
  a.From(1.0);
  a.To(0.2);
  a.Duration(DurationHelper::FromTimeSpan(std::chrono::milliseconds(200)));
  a.AutoReverse(true);
  a.RepeatBehavior(RepeatBehaviorHelper::Forever());
  Storyboard::SetTarget(a, b);
  Storyboard::SetTargetProperty(a, u"Opacity");
  Storyboard sb;
  sb.Children().Append(a);
  // This base value differs from From, so the check after Stop can tell a restored value from the
  // animation's start.
  b.Opacity(0.9);
  sb.Begin();
  EXPECT_TRUE(sb.IsRunning());
  double low = 1, high = 0;
  // Two full cycles: it goes down to To and back up to From.
  uitest::pumpUntil([&] {
    // The predicate only samples and never returns true, so the pump runs the full 900 ms, about
    // two 400 ms down-and-up cycles.
    low = std::min(low, b.Opacity());
    high = std::max(high, b.Opacity());
    return false;
  }, std::chrono::milliseconds(900));
  // The thresholds leave room because opacity is sampled only when the event loop wakes, not at
  // the exact turning points.
  EXPECT_LT(low, 0.35);
  EXPECT_GT(high, 0.85);
  EXPECT_TRUE(sb.IsRunning());
  sb.Stop();
  EXPECT_FALSE(sb.IsRunning());
  EXPECT_EQ(b.Opacity(), 0.9);  // the value before Begin
  // After Stop, no animation is left registered with the shared frame clock.
  EXPECT_EQ(detail::animationCount(), 0u);

  // A finite animation ends at To and says so.
  a.RepeatBehavior(RepeatBehaviorHelper::FromCount(1));
  a.AutoReverse(false);
  bool completed = false;
  sb.Completed([&](auto&&, auto&&) { completed = true; });
  sb.Begin();
  ASSERT_TRUE(uitest::pumpUntil([&] { return completed; }));
  // With one repeat and no reverse, the value holds at To after completion.
  EXPECT_DOUBLE_EQ(b.Opacity(), 0.2);

  // Leaving the tree ends a running storyboard.
  a.RepeatBehavior(RepeatBehaviorHelper::Forever());
  sb.Begin();
  uitest::pumpUntil([] { return false; }, std::chrono::milliseconds(60));
  // Removing the target from the tree must stop the forever-repeating storyboard without a call to
  // Stop.
  root.Children().Clear();
  EXPECT_TRUE(uitest::pumpUntil([&] { return !sb.IsRunning(); }));
  EXPECT_EQ(detail::animationCount(), 0u);

  DoubleAnimation wrong;
  Storyboard::SetTarget(wrong, b);
  Storyboard::SetTargetProperty(wrong, u"Width");
  Storyboard bad;
  bad.Children().Append(wrong);
  // Beginning a storyboard whose animation targets Width must throw.
  EXPECT_THROW(bad.Begin(), hresult_error);
  w.Close();
}

// The ring registers one animation while shown. Collapsing it or showing it again changes the
// count only after events are pumped, but IsActive(false) drops it to zero at once.
TEST(Animation, ProgressRingSpinsOnlyWhileShown) {
  Grid root;
  ProgressRing ring;
  root.Children().Append(ring);
  auto w = uitest::showWindow(root, 100, 100);
  ASSERT_TRUE(uitest::pumpUntil([] { return detail::animationCount() == 1; }));
  ring.Visibility(Visibility::Collapsed);
  EXPECT_TRUE(uitest::pumpUntil([] { return detail::animationCount() == 0; }));
  ring.Visibility(Visibility::Visible);
  ASSERT_TRUE(uitest::pumpUntil([] { return detail::animationCount() == 1; }));
  ring.IsActive(false);
  EXPECT_EQ(detail::animationCount(), 0u);
  w.Close();
}

}  // namespace
