/*
 * Builds the demo's markup as UTF-16 strings: one shell with a sidebar and an empty page host, and
 * one string for each page. Each builder opens its root tag, appends the shared namespace
 * declarations and closes the tag itself, so each string parses on its own. main loads the shell
 * and the pages separately and then finds elements by x:Name. The names used here (the nav
 * buttons, DemoText, DemoCount, DemoProgress, OpenDialog, DialogResult and those listed for the
 * bounds output) must stay in step with main. All attribute values are quoted with single quotes,
 * so inserted text must not contain an apostrophe.
 */
#include "pages.h"

#include <QString>

#include "ui/detail/fonts.h"

namespace demo {

namespace {

// This text begins with a space and is appended straight after a root element's name, before the
// root's own attributes.
constexpr char16_t const* kOpen =
    u" xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation'"
    u" xmlns:x='http://schemas.microsoft.com/winfx/2006/xaml'";

// The x:Name is the page key that showPage and wireNavigation search for. The negative horizontal
// margin cancels the sidebar's 24-pixel padding so the highlight reaches both edges, and the
// 24-pixel padding puts the content back in line. The glyph must already be a character reference.
std::u16string navButton(char16_t const* name, char16_t const* glyph, char16_t const* label, bool active) {
  std::u16string b = u"<Button x:Name='";
  b += name;
  b += u"' HorizontalAlignment='Stretch' HorizontalContentAlignment='Left' Padding='24,14,24,14' Margin='-24,0,-24,0'"
       u" CornerRadius='0' BorderBrush='#A18BFF'";
  // This active or inactive styling is only the first state; showPage sets the same background and
  // left border afterwards.
  b += active ? u" Background='#2B254E' BorderThickness='4,0,0,0'>" : u" Background='#0F1521' BorderThickness='0'>";
  b += u"<StackPanel Orientation='Horizontal' Spacing='14'><FontIcon Glyph='";
  b += glyph;
  b += u"' FontSize='20' Foreground='#EEF2FC'/><TextBlock Text='";
  b += label;
  b += u"' FontSize='15' Foreground='#EEF2FC' VerticalAlignment='Center'/></StackPanel></Button>";
  return b;
}

}  // namespace

// The shell is a 284-pixel sidebar beside a star column holding the empty Pages grid. The
// sidebar's rows are Auto, star and Auto, so the brand sits at the top, the account footer at the
// bottom, and the navigation takes the space between them.
std::u16string shellXaml() {
  std::u16string x = u"<Grid x:Name='Root'";
  x += kOpen;
  x += u" Background='#0B101A'>"
       u"<Grid.ColumnDefinitions><ColumnDefinition Width='284'/><ColumnDefinition Width='*'/></Grid.ColumnDefinitions>"
       u"<Grid x:Name='Sidebar' Background='#0F1521' Padding='24,24,24,18'>"
       u"<Grid.RowDefinitions><RowDefinition Height='Auto'/><RowDefinition Height='*'/><RowDefinition Height='Auto'/></Grid.RowDefinitions>"
       u"<StackPanel Orientation='Horizontal' Spacing='12'>"
       u"<Border Width='40' Height='40' CornerRadius='12' Background='#7652FF'>"
       u"<FontIcon Glyph='&#xE7F4;' FontSize='22' Foreground='White'/></Border>"
       u"<TextBlock x:Name='BrandName' Text='Halvio' FontSize='24' FontWeight='SemiBold' Foreground='#EEF2FC' VerticalAlignment='Center'/>"
       u"</StackPanel>"
       u"<StackPanel x:Name='Nav' Grid.Row='1' Margin='0,32,0,0' Spacing='4'>";
  // Each button's name matches a key in main's page list and a value accepted by --page. Home is
  // built active to match the default page.
  x += navButton(u"Home", u"&#xE80F;", u"Bağlantı merkezi", true);
  x += navButton(u"Layout", u"&#xE8A5;", u"Düzen", false);
  x += navButton(u"Text", u"&#xE8BD;", u"Metin", false);
  x += navButton(u"Inputs", u"&#xE713;", u"Denetimler", false);
  x += navButton(u"Dialogs", u"&#xE8F2;", u"İletişim kutuları", false);
  x += navButton(u"Glyphs", u"&#xE716;", u"Simgeler", false);
  // The footer's middle column has no width, so it is a star column and takes what remains after
  // the 56- and 40-pixel columns and the spacing.
  x += u"</StackPanel>"
       u"<Grid x:Name='AccountFooterGrid' Grid.Row='2' ColumnSpacing='12'>"
       u"<Grid.ColumnDefinitions><ColumnDefinition Width='56'/><ColumnDefinition/><ColumnDefinition Width='40'/></Grid.ColumnDefinitions>"
       u"<PersonPicture x:Name='SignedInAvatar' Width='48' Height='48' DisplayName='ayşe yılmaz'/>"
       u"<StackPanel x:Name='AccountIdentity' Grid.Column='1' VerticalAlignment='Center' Spacing='2'>"
       u"<TextBlock Text='Ayşe Yılmaz' FontSize='14' FontWeight='SemiBold' Foreground='#EEF2FC' TextTrimming='CharacterEllipsis'/>"
       u"<TextBlock Text='Çevrimiçi' FontSize='12' Foreground='#42D092'/></StackPanel>"
       u"<Button x:Name='AccountGear' Grid.Column='2' Width='40' Height='40' Padding='0' Background='#1B2433' CornerRadius='8'>"
       u"<FontIcon Glyph='&#xE713;' FontSize='16' Foreground='#EEF2FC'/></Button>"
       u"</Grid></Grid>"
       u"<Grid x:Name='Pages' Grid.Column='1'/>"
       u"</Grid>";
  return x;
}

// The page is rooted in a scroll viewer so the cards can grow taller than the window. Heading,
// TurkishText, Cards, LocalCard, RemoteCard, Code, Share, Connect, Connecting, Icons, Emoji and
// the four swatches are names main writes to the bounds output.
std::u16string overviewXaml() {
  std::u16string x = u"<ScrollViewer x:Name='ConnectionContent'";
  x += kOpen;
  x += u"><StackPanel x:Name='ConnectionBody' Margin='32,24,32,16' Spacing='20'>"
       u"<TextBlock x:Name='Heading' Text='Bağlantı merkezi' FontSize='44' FontWeight='SemiBold' Foreground='#EEF2FC'/>"
       u"<TextBlock x:Name='TurkishText' Text='ğüşıöç İı ĞÜŞIÖÇ · Türkçe karakterler doğru görünür' FontSize='22' Foreground='#A6B2CA'/>"
       u"<Grid x:Name='Cards' ColumnSpacing='20'>"
       u"<Grid.ColumnDefinitions><ColumnDefinition/><ColumnDefinition/></Grid.ColumnDefinitions>"
       u"<Border x:Name='LocalCard' Background='#111A28' BorderBrush='#29364B' BorderThickness='1' CornerRadius='12' Padding='24'>"
       u"<StackPanel Spacing='14'>"
       u"<TextBlock Text='Bu bilgisayar' FontSize='20' FontWeight='SemiBold' Foreground='#EEF2FC'/>"
       u"<TextBlock Text='Cihaz kimliği' FontSize='12' Foreground='#A6B2CA'/>"
       u"<TextBox x:Name='Code' Text='482913775' FontSize='36' IsReadOnly='True'/>"
       u"<Grid x:Name='ShareActions' ColumnSpacing='10'>"
       u"<Grid.ColumnDefinitions><ColumnDefinition/><ColumnDefinition/><ColumnDefinition/></Grid.ColumnDefinitions>"
       u"<Button x:Name='Share' Content='Paylaşımı başlat' HorizontalAlignment='Stretch' MinHeight='44' CornerRadius='8'"
       u" Background='#7652FF' Foreground='White' BorderBrush='#A6B2CA'/>"
       u"<Button x:Name='Copy' Grid.Column='1' HorizontalAlignment='Stretch' MinHeight='44' CornerRadius='8'"
       u" Background='#1B2433' Foreground='#EEF2FC' BorderBrush='#A6B2CA'>"
       u"<StackPanel Orientation='Horizontal' Spacing='8'><FontIcon Glyph='&#xE8C8;' FontSize='16'/><TextBlock Text='Kopyala'/></StackPanel></Button>"
       u"<Button x:Name='Renew' Grid.Column='2' Content='Yenile' HorizontalAlignment='Stretch' MinHeight='44' CornerRadius='8'"
       u" Background='#1B2433' Foreground='#EEF2FC' BorderBrush='#A6B2CA'/>"
       u"</Grid>"
       u"<ProgressBar x:Name='Connecting' Value='62'/>"
       u"</StackPanel></Border>"
       u"<Border x:Name='RemoteCard' Grid.Column='1' Background='#111A28' BorderBrush='#29364B' BorderThickness='1' CornerRadius='12' Padding='24'>"
       u"<StackPanel Spacing='14'>"
       u"<TextBlock Text='Uzak bilgisayar' FontSize='20' FontWeight='SemiBold' Foreground='#EEF2FC'/>"
       u"<TextBox x:Name='Target' PlaceholderText='Cihaz kimliği veya bağlantı kodu' FontSize='20'/>"
       u"<Button x:Name='Connect' Content='Bağlan' MinHeight='44' CornerRadius='8' Padding='18,11,18,11'"
       u" Background='#7652FF' Foreground='White'/>"
       u"<CheckBox x:Name='Remember' Content='Bu bilgisayarı hatırla' IsChecked='True' Foreground='#EEF2FC'/>"
       u"<ToggleSwitch x:Name='Sound' Header='Uzak bilgisayarın sesi' IsOn='True' Foreground='#EEF2FC'/>"
       u"</StackPanel></Border>"
       u"</Grid>"
       u"<Border x:Name='IconsCard' Background='#111A28' BorderBrush='#29364B' BorderThickness='1' CornerRadius='12' Padding='24'>"
       u"<StackPanel Spacing='14'>"
       u"<TextBlock Text='Simgeler ve emoji' FontSize='20' FontWeight='SemiBold' Foreground='#EEF2FC'/>"
       u"<StackPanel x:Name='Icons' Orientation='Horizontal' Spacing='18'>";
  // Each glyph is written as a character reference and produces one 28-pixel font icon in the
  // horizontal row.
  for (char16_t const* g : {u"&#xE80F;", u"&#xE714;", u"&#xE716;", u"&#xE8F2;", u"&#xE897;", u"&#xE7F4;", u"&#xE713;",
                            u"&#xE720;", u"&#xE721;", u"&#xE72C;", u"&#xE73E;", u"&#xE74D;", u"&#xE8C8;", u"&#xE8B7;",
                            u"&#xEA8F;", u"&#xE77B;"}) {
    x += u"<FontIcon Glyph='";
    x += g;
    x += u"' FontSize='28' Foreground='#EEF2FC'/>";
  }
  // The translucent swatch uses the eight-digit ARGB form, whose first byte 0x80 is the alpha.
  x += u"</StackPanel>"
       u"<TextBlock x:Name='Emoji' Text='👋 Merhaba  😊 Gülümse  🎉 Kutlama  💜 Kalp  👍 Harika' FontSize='20' Foreground='#EEF2FC'/>"
       u"</StackPanel></Border>"
       u"<StackPanel x:Name='Swatches' Orientation='Horizontal' Spacing='16'>"
       u"<Border x:Name='SwatchPurple' Width='120' Height='48' CornerRadius='8' Background='#7652FF'/>"
       u"<Border x:Name='SwatchGreen' Width='120' Height='48' CornerRadius='8' Background='#42D092'/>"
       u"<Border x:Name='SwatchRed' Width='120' Height='48' CornerRadius='8' Background='#8D3045'/>"
       u"<Border x:Name='SwatchTranslucent' Width='120' Height='48' CornerRadius='8' Background='#80EEF2FC'/>"
       u"</StackPanel>"
       u"</StackPanel></ScrollViewer>";
  return x;
}

// The rows are Auto, 80 pixels, 1* and 2*, and the columns are 200 pixels, Auto and 1*. What is
// left after the fixed rows, the Auto rows and the 12-pixel spacings is split 1:2 between the two
// star rows; with 300 pixels left they get 100 and 200. The last panel also shows a collapsed
// border taking no space, a right-aligned fixed width, a negative margin and opacity.
std::u16string layoutXaml() {
  std::u16string x = u"<Grid";
  x += kOpen;
  x += u" Margin='32' RowSpacing='12' ColumnSpacing='12'>"
       u"<Grid.RowDefinitions><RowDefinition Height='Auto'/><RowDefinition Height='80'/><RowDefinition/><RowDefinition Height='2*'/></Grid.RowDefinitions>"
       u"<Grid.ColumnDefinitions><ColumnDefinition Width='200'/><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>"
       u"<TextBlock Grid.ColumnSpan='3' Text='Izgara: piksel, Auto ve yıldız satır ve sütunları, aralık ve yayılma' FontSize='20' Foreground='#EEF2FC'/>"
       u"<Border Grid.Row='1' Background='#7652FF' CornerRadius='8'><TextBlock Text='200 piksel' Margin='12' Foreground='White'/></Border>"
       u"<Border Grid.Row='1' Grid.Column='1' Background='#29364B' CornerRadius='8' Padding='12'><TextBlock Text='Auto sütun' Foreground='#EEF2FC'/></Border>"
       u"<Border Grid.Row='1' Grid.Column='2' Background='#1B2433' CornerRadius='8,0,8,0'><TextBlock Text='1* sütun' Margin='12' Foreground='#EEF2FC'/></Border>"
       u"<Border Grid.Row='2' Grid.ColumnSpan='2' Background='#2B254E' BorderBrush='#A18BFF' BorderThickness='2' CornerRadius='12'>"
       u"<TextBlock Text='İki sütuna yayılan hücre (1* satır)' Margin='12' Foreground='#EEF2FC'/></Border>"
       u"<Border Grid.Row='2' Grid.Column='2' Grid.RowSpan='2' Background='#8042D092' CornerRadius='24'>"
       u"<TextBlock Text='Yarı saydam arka plan, iki satır' Margin='12' Foreground='#0B101A'/></Border>"
       u"<StackPanel Grid.Row='3' Grid.ColumnSpan='2' Spacing='8'>"
       u"<Border Height='24' Background='#29364B' Margin='0,0,40,0'/>"
       u"<Border Height='24' Background='#29364B' Visibility='Collapsed'/>"
       u"<Border Height='24' Width='120' Background='#A18BFF' HorizontalAlignment='Right'/>"
       u"<Border Height='24' Background='#8D3045' Margin='-12,0,-12,0' Opacity='0.6'/>"
       u"</StackPanel></Grid>";
  return x;
}

// The panel is capped at 700 pixels and aligned left, so the wrapping line breaks at that width
// rather than at the window's width.
std::u16string textXaml() {
  std::u16string x = u"<StackPanel";
  x += kOpen;
  x += u" Margin='32' Spacing='16' MaxWidth='700' HorizontalAlignment='Left'>"
       u"<TextBlock Text='Başlık 44' FontSize='44' FontWeight='SemiBold' Foreground='#EEF2FC'/>"
       u"<TextBlock Text='Alt başlık 22 · ğüşıöç İı' FontSize='22' Foreground='#A6B2CA'/>"
       u"<TextBlock TextWrapping='Wrap' FontSize='14' Foreground='#EEF2FC' Text='Sarılan metin: Erişim yalnızca paylaşım açıkken ve onayınızla sağlanır. Bağlantı kodu tek bir deneme için geçerlidir; her onay sorusundan sonra yenilenir.'/>"
       u"<TextBlock Width='300' HorizontalAlignment='Left' TextTrimming='CharacterEllipsis' FontSize='14' Foreground='#EEF2FC'"
       u" Text='Üç nokta ile kısaltılan çok uzun bir satır, sığmayan kısmı gösterilmez'/>"
       u"<TextBlock Width='300' HorizontalAlignment='Left' TextWrapping='Wrap' MaxLines='2' TextTrimming='CharacterEllipsis' FontSize='14'"
       u" Foreground='#A6B2CA' Text='En çok iki satır: bu metin iki satırdan uzun olduğu için ikinci satırın sonunda üç nokta görünür ve geri kalanı gizlenir.'/>"
       u"<TextBlock FontSize='14' Foreground='#EEF2FC'>Kalın olmayan <Run Text='ve bitişik'/> metin<LineBreak/>ikinci satır</TextBlock>"
       u"</StackPanel>";
  return x;
}

// DemoText, DemoEcho, DemoCount and DemoProgress are found by wireInputs. The progress bar's
// starting value of 30 is the base its click handler adds to.
std::u16string inputsXaml() {
  std::u16string x = u"<StackPanel";
  x += kOpen;
  x += u" Margin='32' Spacing='16' Width='480' HorizontalAlignment='Left'>"
       u"<TextBox x:Name='DemoText' PlaceholderText='Yazın (en çok 20 karakter)' MaxLength='20'/>"
       u"<TextBlock x:Name='DemoEcho' Text='Yazdığınız metin burada görünür.' Foreground='#A6B2CA'/>"
       u"<TextBox Text='Salt okunur kutu' IsReadOnly='True'/>"
       u"<StackPanel Orientation='Horizontal' Spacing='10'>"
       u"<Button x:Name='DemoCount' Content='Tıkla: 0'/>"
       u"<Button Content='Devre dışı' IsEnabled='False'/>"
       u"<Button Background='#7652FF' Foreground='White' CornerRadius='8' Padding='18,11,18,11' Content='Birincil'/>"
       u"</StackPanel>"
       u"<CheckBox x:Name='DemoCheck' Content='Onay kutusu' Foreground='#EEF2FC'/>"
       u"<ToggleSwitch x:Name='DemoSwitch' Header='Açma kapama düğmesi' Foreground='#EEF2FC'/>"
       u"<ProgressBar x:Name='DemoProgress' Value='30'/>"
       u"<ProgressBar IsIndeterminate='True'/>"
       u"<PersonPicture DisplayName='Şule Çelik' Width='64' Height='64' HorizontalAlignment='Left'/>"
       u"</StackPanel>";
  return x;
}

// OpenDialog and DialogResult are wired up by main. The flyout is declared entirely in markup and
// needs no code.
std::u16string dialogsXaml() {
  std::u16string x = u"<StackPanel";
  x += kOpen;
  x += u" Margin='32' Spacing='16' HorizontalAlignment='Left'>"
       u"<Button x:Name='OpenDialog' Content='İletişim kutusunu aç' Background='#7652FF' Foreground='White'/>"
       u"<TextBlock x:Name='DialogResult' Text='Sonuç: —' Foreground='#A6B2CA'/>"
       u"<Button x:Name='OpenFlyout' Content='Açılır panel'>"
       u"<Button.Flyout><Flyout Placement='Bottom'><StackPanel Spacing='8' Width='240'>"
       u"<TextBlock Text='Ses aygıtları' FontWeight='SemiBold' Foreground='#EEF2FC'/>"
       u"<CheckBox Content='Mikrofon' Foreground='#EEF2FC'/><CheckBox Content='Masaüstü sesi' Foreground='#EEF2FC'/>"
       u"</StackPanel></Flyout></Button.Flyout></Button>"
       u"</StackPanel>";
  return x;
}

// Adds one row for each icon table entry, using only the entry's first value. That value is
// written as at least four uppercase hex digits, padded with zeros, so 0x41 gives "0041".
std::u16string glyphsXaml() {
  std::u16string x = u"<ScrollViewer";
  x += kOpen;
  x += u"><StackPanel Margin='32' Spacing='6'>"
       u"<TextBlock Text='Windows simge kod noktaları ve yerlerine çizilen simgeler' FontSize='20' Foreground='#EEF2FC'/>";
  for (auto const& [windows, material] : ui::detail::iconTable()) {
    QString code = QStringLiteral("%1").arg(static_cast<uint32_t>(windows), 4, 16, QLatin1Char('0')).toUpper();
    // The same code appears twice: as a character reference for the icon and as a "U+" label
    // beside it.
    x += u"<StackPanel Orientation='Horizontal' Spacing='16'><FontIcon Glyph='&#x";
    x += code.toStdU16String();
    x += u";' FontSize='24' Foreground='#EEF2FC'/><TextBlock VerticalAlignment='Center' Foreground='#A6B2CA' Text='U+";
    x += code.toStdU16String();
    x += u"'/></StackPanel>";
  }
  x += u"</StackPanel></ScrollViewer>";
  return x;
}

}  // namespace demo
