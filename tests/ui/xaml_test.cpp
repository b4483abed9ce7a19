// The XAML loader: namespaces, names, attribute and property-element syntax,
// attached properties, colours and theme resources, and its errors.
#include <gtest/gtest.h>

#include "ui_test_support.h"

using namespace ui;
using uitest::kNs;

namespace {

// Puts kNs right after the opening tag name, so doc(u"<Grid", u">...") yields "<Grid" + kNs +
// ">..."; open must stop at the element name. The NoPresentationNamespace case loads without it
// and the loader then finds no types.
std::u16string doc(std::u16string_view open, std::u16string_view rest) {
  return std::u16string(open) + kNs + std::u16string(rest);
}

// The error a load fails with; fails the test when it loads.
hresult_error loadError(std::u16string const& xaml) {
  // Only hresult_error is caught; any other exception leaves the test.
  try {
    XamlReader::Load(xaml);
  } catch (hresult_error const& e) {
    return e;
  }
  // The failure is recorded but the test goes on, so it is given a code-0 error and the caller's
  // code check fails as well.
  ADD_FAILURE() << "loaded without an error: " << narrow(xaml);
  return hresult_error(0, u"");
}

// The Turkish texts make sure non-ASCII attribute values come back unchanged.
TEST(Xaml, NamedElementsAreFoundWithTheirTypes) {
  auto root = XamlReader::Load(doc(u"<Grid", u">"
                                             u"<StackPanel x:Name='Panel'><Button x:Name='Share' Content='Paylaş'/>"
                                             u"<TextBlock Name='State' Text='Hazır'/></StackPanel></Grid>"))
                  .as<Grid>();
  // Content() already hands back an IInspectable; converting it to that interface again must give
  // an equal reference.
  EXPECT_EQ(root.FindName(u"Share").as<Button>().Content().as<IInspectable>(), root.FindName(u"Share").as<Button>().Content());
  EXPECT_EQ(unbox_value<hstring>(root.FindName(u"Share").as<Button>().Content()), u"Paylaş");
  EXPECT_EQ(root.FindName(u"State").as<TextBlock>().Text(), u"Hazır");
  EXPECT_EQ(root.FindName(u"Panel").as<StackPanel>().Children().Size(), 2u);
  // "share" differs from "Share" only in case and must not be found.
  EXPECT_FALSE(root.FindName(u"share"));  // names are case-sensitive
  // An element finds the names of the page it belongs to.
  auto state = root.FindName(u"State").as<TextBlock>();
  // A descendant resolves names in its page's namescope, not just under itself.
  EXPECT_TRUE(state.FindName(u"Share"));
}

TEST(Xaml, AttachedPropertiesAndGridDefinitions) {
  auto root = XamlReader::Load(doc(u"<Grid", u" RowSpacing='4' ColumnSpacing='6' Padding='1,2,3,4'>"
                                             u"<Grid.RowDefinitions><RowDefinition Height='Auto'/><RowDefinition Height='2*' MinHeight='10'/></Grid.RowDefinitions>"
                                             u"<Grid.ColumnDefinitions><ColumnDefinition Width='120'/><ColumnDefinition Width='0*'/></Grid.ColumnDefinitions>"
                                             u"<Border x:Name='B' Grid.Row='1' Grid.Column='1' Grid.RowSpan='1' Grid.ColumnSpan='1' Canvas.ZIndex='3'/>"
                                             u"</Grid>"))
                  .as<Grid>();
  // 'Auto' gives the Auto length, '2*' two stars, '120' plain pixels, and '0*' keeps zero stars
  // rather than falling back to another value.
  EXPECT_EQ(root.RowDefinitions().GetAt(0).Height(), GridLengthHelper::Auto());
  EXPECT_EQ(root.RowDefinitions().GetAt(1).Height(), (GridLength{2, GridUnitType::Star}));
  EXPECT_EQ(root.RowDefinitions().GetAt(1).MinHeight(), 10);
  EXPECT_EQ(root.ColumnDefinitions().GetAt(0).Width(), GridLengthHelper::FromPixels(120));
  EXPECT_EQ(root.ColumnDefinitions().GetAt(1).Width(), (GridLength{0, GridUnitType::Star}));
  // The four comma-separated values of '1,2,3,4' map to the Thickness in the order written.
  EXPECT_EQ(root.Padding(), (Thickness{1, 2, 3, 4}));
  auto b = root.FindName(u"B").as<Border>();
  EXPECT_EQ(Grid::GetRow(b), 1);
  EXPECT_EQ(Grid::GetColumn(b), 1);
  // Canvas.ZIndex is kept on a child of a Grid, so an attached property is stored whatever the
  // parent is.
  EXPECT_EQ(Canvas::GetZIndex(b), 3);
}

TEST(Xaml, ColourLiteralsAndNamedColours) {
  auto root = XamlReader::Load(doc(u"<StackPanel", u">"
                                                   u"<Border x:Name='A' Background='#111A28' BorderBrush='#8033AAFF' CornerRadius='1,2,3,4'/>"
                                                   u"<Border x:Name='B' Background='White'/>"
                                                   u"<Border x:Name='C' Background='#F0A'/>"
                                                   u"<Border x:Name='D'><Border.Background><SolidColorBrush Color='#0E131E' Opacity='0.5'/></Border.Background></Border>"
                                                   u"<Border x:Name='E' Background='{x:Null}'/>"
                                                   u"</StackPanel>"))
                  .as<StackPanel>();
  // The as<> conversion throws when a background is not a SolidColorBrush, which fails the test on
  // that border.
  auto color = [&](char16_t const* n) { return root.FindName(n).as<Border>().Background().as<SolidColorBrush>().Color(); };
  // Six hex digits give an opaque colour, so '#111A28' becomes alpha 0xFF, then 0x11, 0x1A, 0x28;
  // with eight digits alpha comes first, so '#8033AAFF' becomes 0x80, 0x33, 0xAA, 0xFF.
  EXPECT_EQ(color(u"A"), (Color{0xFF, 0x11, 0x1A, 0x28}));
  EXPECT_EQ(root.FindName(u"A").as<Border>().BorderBrush().as<SolidColorBrush>().Color(), (Color{0x80, 0x33, 0xAA, 0xFF}));
  EXPECT_EQ(root.FindName(u"A").as<Border>().CornerRadius(), (CornerRadius{1, 2, 3, 4}));
  EXPECT_EQ(color(u"B"), Colors::White());
  // Three digits double each digit: '#F0A' gives F to FF, 0 to 00 and A to AA, behind an opaque
  // alpha.
  EXPECT_EQ(color(u"C"), (Color{0xFF, 0xFF, 0x00, 0xAA}));
  EXPECT_EQ(color(u"D"), (Color{0xFF, 0x0E, 0x13, 0x1E}));
  // The brush's Opacity is its own property: the colour stays opaque while Opacity is 0.5.
  EXPECT_EQ(root.FindName(u"D").as<Border>().Background().Opacity(), 0.5);
  // {x:Null} sets the brush to null, so Background() tests false.
  EXPECT_FALSE(root.FindName(u"E").as<Border>().Background());
}

TEST(Xaml, ThemeResourceNamesTheSystemColour) {
  auto root = XamlReader::Load(doc(u"<Border", u" Background='{ThemeResource SystemColorWindowColor}'>"
                                               u"<TextBlock x:Name='T' Foreground='{ThemeResource SystemColorHighlightTextColor}'/></Border>"))
                  .as<Border>();
  // A ThemeResource key names a system colour and gives a SolidColorBrush of that colour.
  EXPECT_EQ(root.Background().as<SolidColorBrush>().Color(), SystemColors::Get(SystemColorKind::Window));
  EXPECT_EQ(root.FindName(u"T").as<TextBlock>().Foreground().as<SolidColorBrush>().Color(),
            SystemColors::Get(SystemColorKind::HighlightText));
}

TEST(Xaml, ContentTextRunsAndEnums) {
  auto root = XamlReader::Load(doc(u"<StackPanel", u" Orientation='Horizontal' Spacing='5'>"
                                                   u"<TextBlock x:Name='T' TextWrapping='Wrap' TextTrimming='CharacterEllipsis' FontWeight='SemiBold' FontSize='13'>"
                                                   u"Merhaba <Run Text='dünya'/><LineBreak/>ğüşıöç İı</TextBlock>"
                                                   u"<Button x:Name='B'>Bağlan</Button>"
                                                   u"<Button x:Name='C'><FontIcon x:Name='I' Glyph='&#xE713;' FontSize='16'/></Button>"
                                                   u"<TextBox x:Name='X' PlaceholderText='Kod' MaxLength='9' IsReadOnly='True'/>"
                                                   u"<ToggleSwitch x:Name='S' IsOn='True' Header='Ses'/>"
                                                   u"<CheckBox x:Name='K' IsChecked='True' Content='Hatırla'/>"
                                                   u"<ProgressBar x:Name='P' Value='40' IsIndeterminate='False'/>"
                                                   u"<PersonPicture x:Name='Q' DisplayName='Ada Lovelace'/>"
                                                   u"<ScrollViewer x:Name='V' VerticalScrollBarVisibility='Auto'><Border/></ScrollViewer>"
                                                   u"</StackPanel>"))
                  .as<StackPanel>();
  EXPECT_EQ(root.Orientation(), Orientation::Horizontal);
  auto t = root.FindName(u"T").as<TextBlock>();
  // Inline text, Run text and LineBreak join into one Text: "Merhaba " + "dünya" + "\n" + "ğüşıöç
  // İı"; the space before the Run is kept.
  EXPECT_EQ(t.Text(), u"Merhaba dünya\nğüşıöç İı");
  EXPECT_EQ(t.TextWrapping(), TextWrapping::Wrap);
  EXPECT_EQ(t.TextTrimming(), TextTrimming::CharacterEllipsis);
  // Enum and font-weight attributes are parsed from their member names.
  EXPECT_EQ(t.FontWeight(), FontWeights::SemiBold());
  EXPECT_EQ(t.FontSize(), 13);
  // Plain text inside a Button becomes its Content as a boxed string.
  EXPECT_EQ(unbox_value<hstring>(root.FindName(u"B").as<Button>().Content()), u"Bağlan");
  auto icon = root.FindName(u"C").as<Button>().Content().as<FontIcon>();
  // The character reference &#xE713; becomes a single UTF-16 unit.
  EXPECT_EQ(icon.Glyph(), hstring(1, char16_t(0xE713)));
  // An element given as content is the same object that is registered under its x:Name.
  EXPECT_EQ(icon, root.FindName(u"I").as<FontIcon>());
  auto x = root.FindName(u"X").as<TextBox>();
  EXPECT_EQ(x.PlaceholderText(), u"Kod");
  EXPECT_EQ(x.MaxLength(), 9);
  EXPECT_TRUE(x.IsReadOnly());
  EXPECT_TRUE(root.FindName(u"S").as<ToggleSwitch>().IsOn());
  // IsChecked is optional, and 'True' gives an engaged true.
  EXPECT_EQ(root.FindName(u"K").as<CheckBox>().IsChecked(), std::optional<bool>(true));
  EXPECT_EQ(root.FindName(u"P").as<ProgressBar>().Value(), 40);
  EXPECT_EQ(root.FindName(u"Q").as<PersonPicture>().DisplayName(), u"Ada Lovelace");
  EXPECT_EQ(root.FindName(u"V").as<ScrollViewer>().VerticalScrollBarVisibility(), ScrollBarVisibility::Auto);
}

// mc:Ignorable='d' lets the d: attribute be skipped, and x:Uid is accepted on both elements
// without changing name lookup.
TEST(Xaml, IgnorablePrefixesAndXamlDirectivesAreAccepted) {
  auto root = XamlReader::Load(u"<Grid xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation'"
                               u" xmlns:x='http://schemas.microsoft.com/winfx/2006/xaml'"
                               u" xmlns:d='http://schemas.microsoft.com/expression/blend/2008'"
                               u" xmlns:mc='http://schemas.openxmlformats.org/markup-compatibility/2006'"
                               u" mc:Ignorable='d' d:DesignWidth='800' x:Uid='root'><Border x:Name='B' x:Uid='b'/></Grid>");
  EXPECT_TRUE(root.as<Grid>().FindName(u"B"));
}

// name names the test and is printed; message must equal what() exactly, including the trailing
// line and position.
struct ErrorCase {
  char const* name;
  std::u16string xaml;
  std::string message;
};

// Without this, gtest would print the case as the raw bytes of the struct.
void PrintTo(ErrorCase const& c, std::ostream* os) { *os << c.name; }

class XamlErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every kind of failure must come as E_XAMLPARSEFAILED_; only the message tells them apart.
TEST_P(XamlErrors, FailWithAClearMessageAndPosition) {
  hresult_error e = loadError(GetParam().xaml);
  EXPECT_EQ(e.code(), hresults::E_XAMLPARSEFAILED_);
  EXPECT_EQ(std::string(e.what()), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XamlErrors,
    ::testing::Values(
        ErrorCase{"UnknownElement", doc(u"<Grid", u">\n  <Buton/></Grid>"),
                  "The type 'Buton' was not found. [Line: 2 Position: 3]"},
        ErrorCase{"UnknownAttribute", doc(u"<Grid", u"><Button Colour='Red'/></Grid>"),
                  "The property 'Colour' was not found in type 'Button'. [Line: 1 Position: 128]"},
        ErrorCase{"UnknownAttachedProperty", doc(u"<Grid", u"><Border Grid.Rows='1'/></Grid>"),
                  "The attachable property 'Rows' was not found in type 'Grid'. [Line: 1 Position: 128]"},
        ErrorCase{"BadValue", doc(u"<Grid", u"><Border Width='wide'/></Grid>"),
                  "Failed to assign to property 'Border.Width': not a number. [Line: 1 Position: 128]"},
        ErrorCase{"BadColour", doc(u"<Grid", u" Background='#12345'/>"),
                  "Failed to assign to property 'Grid.Background': not a colour. [Line: 1 Position: 1]"},
        ErrorCase{"UnknownResource", doc(u"<Grid", u" Background='{ThemeResource NoSuchColor}'/>"),
                  "Cannot find a Resource with the Name/Key NoSuchColor. [Line: 1 Position: 1]"},
        ErrorCase{"NoPresentationNamespace", u"<Grid/>", "The type 'Grid' was not found. [Line: 1 Position: 1]"},
        ErrorCase{"DuplicateName", doc(u"<Grid", u"><Border x:Name='A'/><Border x:Name='A'/></Grid>"),
                  "The name already exists in the tree: A. [Line: 1 Position: 148]"},
        ErrorCase{"TwoChildrenForOneChild", doc(u"<Border", u"><Border/><Border/></Border>"),
                  "The property 'Child' is set more than once. [Line: 1 Position: 139]"},
        ErrorCase{"TextInAPanel", doc(u"<Grid", u">hello</Grid>"),
                  "The type 'Grid' does not support text content. [Line: 1 Position: 1]"},
        ErrorCase{"NotWellFormed", doc(u"<Grid", u"><Border></Grid>"),
                  "The XAML is not well formed: Start-end tags mismatch. [Line: 1 Position: 138]"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Xaml, ARootThatIsNotAnElementIsNoFrameworkElement) {
  // Load returns whatever the root element is, and here that is a brush, not a UI element.
  auto o = XamlReader::Load(doc(u"<SolidColorBrush", u" Color='Red'/>"));
  EXPECT_TRUE(o.try_as<SolidColorBrush>());
  // Asking a non-element root for FrameworkElement throws hresult_no_interface.
  EXPECT_THROW(o.as<FrameworkElement>(), hresult_no_interface);
}

}  // namespace

namespace {

TEST(Xaml, DataTemplateMakesANewTreeEachTimeAndReplacesTheContent) {
  auto root = XamlReader::Load(doc(u"<Grid", u"><Button x:Name='Account' Content='Google hesabı'>"
                                             u"<Button.ContentTemplate><DataTemplate><FontIcon Glyph='&#xE77B;' FontSize='22'/></DataTemplate>"
                                             u"</Button.ContentTemplate></Button></Grid>"))
                  .as<Grid>();
  auto account = root.FindName(u"Account").as<Button>();
  // The button's first visual child is the template's FontIcon, not its text content.
  auto shown = VisualTreeHelper::GetChild(account, 0).as<FontIcon>();
  EXPECT_EQ(shown.FontSize(), 22);
  EXPECT_EQ(shown.Glyph(), hstring(1, char16_t(0xE77B)));
  DataTemplate t = account.ContentTemplate();
  // Each LoadContent call builds a new tree, so two calls give different objects.
  EXPECT_NE(t.LoadContent(), t.LoadContent());
  // Without the template the text content is shown again.
  account.ContentTemplate(nullptr);
  EXPECT_EQ(VisualTreeHelper::GetChild(account, 0).as<TextBlock>().Text(), u"Google hesabı");
  account.ContentTemplate(t);
  // Setting the same template again rebuilds the icon in the text's place.
  EXPECT_TRUE(VisualTreeHelper::GetChild(account, 0).try_as<FontIcon>());
}

}  // namespace
