// Layout cases computed by hand. Every element is a Border with fixed sizes
// or none, so the results do not depend on fonts.
#include <gtest/gtest.h>

#include "ui_test_support.h"

using namespace ui;
using uitest::kNs;

namespace {

// One element to check: its x:Name and the rectangle it must occupy, with the position measured
// relative to the root and the size taken from ActualWidth/ActualHeight.
struct Expect {
  char16_t const* name;
  Rect bounds;
};

// One table row: the case name (used as the test name and by PrintTo), the markup, the size passed
// to both Measure and Arrange of the root, and the named elements to check.
struct LayoutCase {
  char const* name;
  std::u16string xaml;
  Size size;
  std::vector<Expect> expected;
};

// Joins the pieces as open + kNs + ">" + body + close, so page(u"<Grid", b, u"</Grid>") yields
// "<Grid" + kNs + ">" + b + "</Grid>". The close tag must match the element opened in open.
std::u16string page(std::u16string_view open, std::u16string_view body, std::u16string_view close) {
  // `open` is the root's start tag without '>', so the namespaces go on it.
  return std::u16string(open) + kNs + u">" + std::u16string(body) + std::u16string(close);
}

// Each expected rectangle is worked out from the markup. With star columns in
// StarColumnsShareByWeight, 300 wide split 1:2 gives A 100 and B 200 at x 100. In
// PixelAndStarColumnsWithSpacing, 270 − 50 − 2·10 spacing leaves 200 for two star columns, 100
// each. So B sits at 50+10 = 60 and C at 60+100+10 = 170.
std::vector<LayoutCase> cases() {
  // More traces. In ZeroStarColumnKeepsItsSpacing, the 0* column is 0 wide but the 8 of spacing
  // stays, so B starts at 8 and is 208−8 = 200 wide. In StarColumnLimitedByMaxAndMin, column 0
  // stops at 50 and column 2 is raised to 120, leaving 300−50−120 = 130 for column 1. In
  // BorderThicknessAndPaddingInsetTheChild, Inner starts at 2+5, 2+6 and measures 100−2−2−5−7 = 84
  // by 60−2−2−6−8 = 42.
  return {
      {"StarColumnsShareByWeight",
       page(u"<Grid", u"<Grid.ColumnDefinitions><ColumnDefinition Width='*'/><ColumnDefinition Width='2*'/></Grid.ColumnDefinitions>"
                      u"<Border x:Name='A'/><Border x:Name='B' Grid.Column='1'/>", u"</Grid>"),
       {300, 100},
       {{u"A", {0, 0, 100, 100}}, {u"B", {100, 0, 200, 100}}}},
      {"PixelAndStarColumnsWithSpacing",
       page(u"<Grid ColumnSpacing='10'",
            u"<Grid.ColumnDefinitions><ColumnDefinition Width='50'/><ColumnDefinition/><ColumnDefinition Width='*'/></Grid.ColumnDefinitions>"
            u"<Border x:Name='A'/><Border x:Name='B' Grid.Column='1'/><Border x:Name='C' Grid.Column='2'/>", u"</Grid>"),
       {270, 40},
       {{u"A", {0, 0, 50, 40}}, {u"B", {60, 0, 100, 40}}, {u"C", {170, 0, 100, 40}}}},
      {"AutoColumnTakesItsContent",
       page(u"<Grid", u"<Grid.ColumnDefinitions><ColumnDefinition Width='Auto'/><ColumnDefinition Width='*'/></Grid.ColumnDefinitions>"
                      u"<Border x:Name='A' Width='80' Height='20' VerticalAlignment='Top'/><Border x:Name='B' Grid.Column='1'/>",
            u"</Grid>"),
       {300, 50},
       {{u"A", {0, 0, 80, 20}}, {u"B", {80, 0, 220, 50}}}},
      {"AutoRowsRowSpacingAndStarRest",
       page(u"<Grid RowSpacing='5'",
            u"<Grid.RowDefinitions><RowDefinition Height='Auto'/><RowDefinition Height='Auto'/><RowDefinition Height='*'/></Grid.RowDefinitions>"
            u"<Border x:Name='A' Height='30'/><Border x:Name='B' Height='20' Grid.Row='1'/><Border x:Name='C' Grid.Row='2'/>",
            u"</Grid>"),
       {100, 200},
       {{u"A", {0, 0, 100, 30}}, {u"B", {0, 35, 100, 20}}, {u"C", {0, 60, 100, 140}}}},
      {"RowAndColumnSpansIncludeSpacing",
       page(u"<Grid RowSpacing='10' ColumnSpacing='10'",
            u"<Grid.ColumnDefinitions><ColumnDefinition Width='100'/><ColumnDefinition Width='100'/><ColumnDefinition Width='100'/></Grid.ColumnDefinitions>"
            u"<Grid.RowDefinitions><RowDefinition Height='50'/><RowDefinition Height='50'/></Grid.RowDefinitions>"
            u"<Border x:Name='A' Grid.Column='1' Grid.ColumnSpan='2' Grid.RowSpan='2'/><Border x:Name='B' Grid.Row='1'/>",
            u"</Grid>"),
       {320, 110},
       {{u"A", {110, 0, 210, 110}}, {u"B", {0, 60, 100, 50}}}},
      {"ZeroStarColumnKeepsItsSpacing",
       page(u"<Grid ColumnSpacing='8'",
            u"<Grid.ColumnDefinitions><ColumnDefinition Width='0*'/><ColumnDefinition Width='*'/></Grid.ColumnDefinitions>"
            u"<Border x:Name='A'/><Border x:Name='B' Grid.Column='1'/>", u"</Grid>"),
       {208, 30},
       {{u"A", {0, 0, 0, 30}}, {u"B", {8, 0, 200, 30}}}},
      {"StarColumnLimitedByMaxAndMin",
       page(u"<Grid",
            u"<Grid.ColumnDefinitions><ColumnDefinition MaxWidth='50'/><ColumnDefinition/><ColumnDefinition MinWidth='120'/></Grid.ColumnDefinitions>"
            u"<Border x:Name='A'/><Border x:Name='B' Grid.Column='1'/><Border x:Name='C' Grid.Column='2'/>", u"</Grid>"),
       {300, 10},
       {{u"A", {0, 0, 50, 10}}, {u"B", {50, 0, 130, 10}}, {u"C", {180, 0, 120, 10}}}},
      {"WideChildGrowsTheOnlyAutoColumnItSpans",
       page(u"<Grid",
            u"<Grid.ColumnDefinitions><ColumnDefinition Width='50'/><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>"
            u"<Border Width='120' Height='10' Grid.ColumnSpan='2' HorizontalAlignment='Left' VerticalAlignment='Top'/>"
            u"<Border x:Name='A' Grid.Column='1'/><Border x:Name='B' Grid.Column='2'/>", u"</Grid>"),
       {300, 20},
       {{u"A", {50, 0, 70, 20}}, {u"B", {120, 0, 180, 20}}}},
      {"MarginsPositiveAndNegative",
       page(u"<Grid", u"<Border x:Name='A' Margin='10,20,30,40'/><Border x:Name='B' Margin='-10,0,-10,0'/>", u"</Grid>"),
       {200, 100},
       {{u"A", {10, 20, 160, 40}}, {u"B", {-10, 0, 220, 100}}}},
      {"AlignmentsOfFixedSizeChildren",
       page(u"<Grid",
            u"<Border x:Name='L' Width='100' Height='20' HorizontalAlignment='Left' VerticalAlignment='Top'/>"
            u"<Border x:Name='C' Width='100' Height='20' HorizontalAlignment='Center' VerticalAlignment='Center'/>"
            u"<Border x:Name='R' Width='100' Height='20' HorizontalAlignment='Right' VerticalAlignment='Bottom'/>"
            u"<Border x:Name='S' Width='100' Height='20'/>",
            u"</Grid>"),
       {300, 100},
       {{u"L", {0, 0, 100, 20}}, {u"C", {100, 40, 100, 20}}, {u"R", {200, 80, 100, 20}}, {u"S", {100, 40, 100, 20}}}},
      {"MinAndMaxSizesOfElements",
       page(u"<Grid",
            u"<Border x:Name='Min' MinWidth='150' MinHeight='30' HorizontalAlignment='Left' VerticalAlignment='Top'/>"
            u"<Border x:Name='Max' MaxWidth='80' MaxHeight='40'/>"
            u"<Border x:Name='Both' Width='500' MaxWidth='250' Height='10' HorizontalAlignment='Right' VerticalAlignment='Bottom'/>",
            u"</Grid>"),
       {300, 100},
       {{u"Min", {0, 0, 150, 30}}, {u"Max", {110, 30, 80, 40}}, {u"Both", {50, 90, 250, 10}}}},
      {"VerticalStackSkipsCollapsedChildren",
       page(u"<StackPanel Spacing='10' VerticalAlignment='Top'",
            u"<Border x:Name='A' Height='20'/><Border x:Name='B' Height='50' Visibility='Collapsed'/><Border x:Name='C' Height='30'/>",
            u"</StackPanel>"),
       {100, 200},
       {{u"A", {0, 0, 100, 20}}, {u"B", {0, 0, 0, 0}}, {u"C", {0, 30, 100, 30}}}},
      {"HorizontalStackWithSpacing",
       page(u"<StackPanel Orientation='Horizontal' Spacing='4' Padding='3'",
            u"<Border x:Name='A' Width='10'/><Border x:Name='B' Width='20' Margin='2'/>", u"</StackPanel>"),
       {100, 40},
       {{u"A", {3, 3, 10, 34}}, {u"B", {19, 5, 20, 30}}}},
      {"BorderThicknessAndPaddingInsetTheChild",
       page(u"<Border Width='100' Height='60' BorderThickness='2' Padding='5,6,7,8' HorizontalAlignment='Left' VerticalAlignment='Top'",
            u"<Border x:Name='Inner'/>", u"</Border>"),
       {300, 300},
       {{u"Inner", {7, 8, 84, 42}}}},
      {"StarColumnsSizeToContentWithUnlimitedWidth",
       page(u"<StackPanel Orientation='Horizontal'",
            u"<Grid><Grid.ColumnDefinitions><ColumnDefinition/><ColumnDefinition/></Grid.ColumnDefinitions>"
            u"<Border x:Name='A' Width='40'/><Border x:Name='B' Width='60' Grid.Column='1'/></Grid>",
            u"</StackPanel>"),
       {400, 50},
       {{u"A", {0, 0, 40, 50}}, {u"B", {40, 0, 60, 50}}}},
      {"CellIndexesBeyondTheGridAreClamped",
       page(u"<Grid",
            u"<Grid.ColumnDefinitions><ColumnDefinition/><ColumnDefinition/></Grid.ColumnDefinitions>"
            u"<Border x:Name='A' Grid.Column='5' Grid.ColumnSpan='3' Grid.Row='2'/>", u"</Grid>"),
       {200, 10},
       {{u"A", {100, 0, 100, 10}}}},
  };
}

// gtest finds this overload by argument-dependent lookup and uses it when it prints a parameter.
// Only the case name appears, not the markup.
void PrintTo(LayoutCase const& c, std::ostream* os) { *os << c.name; }

// Holds no state; each instantiated case gets a fresh fixture and reads its row through GetParam.
class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, BoundsMatchHandComputedValues) {
  LayoutCase const& c = GetParam();
  // The root is loaded as a FrameworkElement so that Measure, Arrange and FindName are available
  // whatever the root element is.
  auto root = XamlReader::Load(c.xaml).as<FrameworkElement>();
  // Measure runs before Arrange. The arrange rectangle at the origin has the same size as the
  // measure, so the root's own offset is zero.
  root.Measure(c.size);
  root.Arrange({0, 0, c.size.Width, c.size.Height});
  for (auto const& e : c.expected) {
    auto element = root.FindName(e.name).as<FrameworkElement>();
    // Mapping the element's origin into the root's space adds the offsets of every ancestor in
    // between, such as the outer Border's thickness and padding.
    Point p = element.TransformToVisual(root).TransformPoint({0, 0});
    // The rectangle is compared exactly, so the hand-computed values must come out as exact
    // doubles.
    Rect got{p.X, p.Y, element.ActualWidth(), element.ActualHeight()};
    // The message repeats what was found, so a failing case shows both rectangles.
    EXPECT_EQ(got, e.bounds) << c.name << " " << narrow(e.name) << ": got " << got.X << "," << got.Y << " "
                             << got.Width << "x" << got.Height;
  }
}

// The lambda turns each case name into the test name. Those names contain only letters, which
// gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutTable, ::testing::ValuesIn(cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// The Borders have no width or content, so the desired width is 0. With B collapsed, the height is
// 20+30 plus one spacing of 10 = 60. With B visible, it is 20+50+30 + 2·10 = 120.
TEST(Layout, StackPanelDesiredSizeCountsOnlyVisibleChildrenAndSpacing) {
  StackPanel s;
  s.Spacing(10);
  for (double h : {20.0, 50.0, 30.0}) {
    Border b;
    b.Height(h);
    s.Children().Append(b);
  }
  s.Children().GetAt(1).Visibility(Visibility::Collapsed);
  // The height is unbounded so that the sum of children and spacing is reported without clamping.
  s.Measure({100, kInfinity});
  EXPECT_EQ(s.DesiredSize(), (Size{0, 60}));
  s.Children().GetAt(1).Visibility(Visibility::Visible);
  s.Measure({100, kInfinity});
  EXPECT_EQ(s.DesiredSize(), (Size{0, 120}));
}

// Changes to column widths, row definitions, spacing and attached cell properties made after a
// first layout must appear in the next Measure/Arrange pass.
TEST(Layout, GridDefinitionsChangedAtRunTimeTakeEffect) {
  auto root = XamlReader::Load(page(u"<Grid",
                                    u"<Grid.ColumnDefinitions><ColumnDefinition/><ColumnDefinition/></Grid.ColumnDefinitions>"
                                    u"<Border x:Name='A'/><Border x:Name='B' Grid.Column='1'/>",
                                    u"</Grid>"))
                  .as<Grid>();
  auto a = root.FindName(u"A").as<Border>();
  auto b = root.FindName(u"B").as<Border>();
  // The same 400×100 pass is repeated after each change, so the results differ only because of the
  // definitions.
  auto layout = [&] {
    root.Measure({400, 100});
    root.Arrange({0, 0, 400, 100});
  };
  layout();
  // Two default columns are star columns of equal weight and share 400 as 200 each.
  EXPECT_EQ(a.ActualWidth(), 200);
  EXPECT_EQ(root.ColumnDefinitions().GetAt(1).ActualWidth(), 200);
  // The narrow form of a two-card row: the second column goes, the second
  // card moves under the first.
  root.ColumnDefinitions().GetAt(1).Width({0, GridUnitType::Star});
  // After the change, column 1 is 0* and there is no ColumnSpacing, so A gets all 400. Two star
  // rows in 100 with 20 of spacing get (100−20)/2 = 40 each, which puts B at y 40+20 = 60 with
  // height 40.
  root.RowSpacing(20);
  root.RowDefinitions().Append(RowDefinition());
  root.RowDefinitions().Append(RowDefinition());
  // B moves into column 0, row 1, under A.
  Grid::SetColumn(b, 0);
  Grid::SetRow(b, 1);
  layout();
  EXPECT_EQ(a.ActualWidth(), 400);
  EXPECT_EQ(b.TransformToVisual(root).TransformPoint({0, 0}), (Point{0, 60}));
  EXPECT_EQ(b.ActualHeight(), 40);
  // A fixed pixel width replaces the star width. A stretches, so its width follows the column to
  // 120.
  root.ColumnDefinitions().GetAt(0).Width(GridLengthHelper::FromPixels(120));
  layout();
  EXPECT_EQ(a.ActualWidth(), 120);
}

// While collapsed, the element reports a desired size of 0×0 and gets no width, margin included.
// Once visible again it fills 50 − 5 − 5 = 40.
TEST(Layout, CollapsedElementHasNoSizeAndReturnsWhenVisible) {
  auto root = XamlReader::Load(page(u"<Grid", u"<Border x:Name='A' Margin='5'/>", u"</Grid>")).as<Grid>();
  auto a = root.FindName(u"A").as<Border>();
  a.Visibility(Visibility::Collapsed);
  root.Measure({50, 50});
  root.Arrange({0, 0, 50, 50});
  EXPECT_EQ(a.ActualWidth(), 0);
  EXPECT_EQ(a.DesiredSize(), (Size{0, 0}));
  a.Visibility(Visibility::Visible);
  root.Measure({50, 50});
  root.Arrange({0, 0, 50, 50});
  EXPECT_EQ(a.ActualWidth(), 40);
}

// A ScrollViewer of fixed 200×100 over a stack of 120 and 180 tall Borders. Extent, viewport and
// offsets are checked, first without padding and then with it.
TEST(Layout, ScrollViewerReportsExtentScrollsWithinRangeAndPadsItsContent) {
  auto root = XamlReader::Load(page(u"<ScrollViewer x:Name='S' Width='200' Height='100'",
                                    u"<StackPanel x:Name='P'><Border Height='120'/><Border Height='180'/></StackPanel>",
                                    u"</ScrollViewer>"))
                  .as<ScrollViewer>();
  // The available 500×500 is larger than the viewer, but its own Width and Height fix it at
  // 200×100.
  root.Measure({500, 500});
  root.Arrange({0, 0, 200, 100});
  auto panel = root.FindName(u"P").as<StackPanel>();
  // Extent is 120+180 = 300, the viewport is 100, and the scrollable range is 300−100 = 200.
  EXPECT_EQ(root.ExtentHeight(), 300);
  EXPECT_EQ(root.ViewportHeight(), 100);
  EXPECT_EQ(root.ScrollableHeight(), 200);
  EXPECT_EQ(panel.ActualWidth(), 200);
  // An offset of 500 is beyond the range and lands on 200, which moves the panel up by 200. The
  // later −5 lands on 0.
  root.ChangeView(std::nullopt, 500.0, std::nullopt);
  EXPECT_EQ(root.VerticalOffset(), 200);
  EXPECT_EQ(panel.TransformToVisual(root).TransformPoint({0, 0}), (Point{0, -200}));
  root.ChangeView(std::nullopt, -5.0, std::nullopt);
  EXPECT_EQ(root.VerticalOffset(), 0);
  // Padded, the content starts inside the padding and still moves as it
  // scrolls: what it reports of its place (pointer positions, captures, a
  // flyout at it) is where it shows.
  root.Padding({18, 12, 18, 12});
  // Padding 18,12,18,12 leaves a viewport 200−18−18 = 164 wide. The panel starts at (18,12). After
  // scrolling by 50 it starts at (18, 12−50).
  root.Measure({500, 500});
  root.Arrange({0, 0, 200, 100});
  EXPECT_EQ(root.ViewportWidth(), 164);
  EXPECT_EQ(panel.ActualWidth(), 164);
  EXPECT_EQ(panel.TransformToVisual(root).TransformPoint({0, 0}), (Point{18, 12}));
  root.ChangeView(std::nullopt, 50.0, std::nullopt);
  EXPECT_EQ(panel.TransformToVisual(root).TransformPoint({0, 0}), (Point{18, 12 - 50}));
}

// A 300 wide child in a 100 wide grid keeps its width. It sits at x 0 rather than centred, which
// would give a negative x of −100.
TEST(Layout, ChildWiderThanItsSlotKeepsItsSizeAndIsPlacedAtTheStart) {
  auto root = XamlReader::Load(page(u"<Grid", u"<Border x:Name='A' Width='300' Height='10'/>", u"</Grid>")).as<Grid>();
  root.Measure({100, 10});
  root.Arrange({0, 0, 100, 10});
  auto a = root.FindName(u"A").as<Border>();
  EXPECT_EQ(a.ActualWidth(), 300);
  EXPECT_EQ(a.TransformToVisual(root).TransformPoint({0, 0}).X, 0);
}

}  // namespace
