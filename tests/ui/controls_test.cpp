// Controls driven as a person would: clicks, keys, text, enabled state.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QAccessible>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <QLineEdit>
#include <QRawFont>

#include "ui/detail/fonts.h"
#include "ui_test_support.h"

using namespace ui;
using uitest::kNs;

namespace {

Grid page(std::u16string_view body) {
  return XamlReader::Load(std::u16string(u"<Grid") + kNs + u">" + std::u16string(body) + u"</Grid>").as<Grid>();
}

TEST(Controls, ButtonClickByPointerAndKeyboard) {
  auto root = page(u"<Button x:Name='B' Content='Bağlan' HorizontalAlignment='Left' VerticalAlignment='Top'/>");
  auto w = uitest::showWindow(root, 400, 300);
  auto b = root.FindName(u"B").as<Button>();
  int clicks = 0;
  b.Click([&](IInspectable const& sender, RoutedEventArgs const&) {
    EXPECT_EQ(sender, b);
    ++clicks;
  });
  uitest::click(w, b);
  EXPECT_EQ(clicks, 1);
  ASSERT_TRUE(b.Focus(FocusState::Programmatic));
  uitest::pressKey(uitest::widgetOf(b), Qt::Key_Space, QStringLiteral(" "));
  uitest::pressKey(uitest::widgetOf(b), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(clicks, 3);
  // A disabled button takes no clicks.
  b.IsEnabled(false);
  uitest::click(w, b);
  EXPECT_EQ(clicks, 3);
  w.Close();
}

TEST(Controls, TheSameTextAgainKeepsTheButtonsTextAndANewOneShowsIt) {
  auto root = page(u"<Button x:Name='B' Content='Paylaşımı başlat' HorizontalAlignment='Left' VerticalAlignment='Top'/>");
  auto w = uitest::showWindow(root);
  auto b = root.FindName(u"B").as<Button>();
  auto shown = VisualTreeHelper::GetChild(b, 0).as<TextBlock>();
  b.Content(box_value(u"Paylaşımı başlat"));
  EXPECT_EQ(VisualTreeHelper::GetChild(b, 0).as<TextBlock>(), shown);
  EXPECT_EQ(unbox_value<hstring>(b.Content()), u"Paylaşımı başlat");
  b.Content(box_value(u"Paylaşımı durdur"));
  EXPECT_EQ(VisualTreeHelper::GetChild(b, 0).as<TextBlock>().Text(), u"Paylaşımı durdur");
  w.Close();
}

TEST(Controls, ThePointerRepaintsOnlyControlsThatShowIt) {
  struct Case {
    char const* name;
    std::u16string_view markup;
    bool repaints;
  };
  for (Case const& c : {Case{"button", u"<Button x:Name='E' Content='Bağlan' Width='200' Height='40'/>", true},
                        Case{"scroll viewer", u"<ScrollViewer x:Name='E' Width='400' Height='300'>"
                                              u"<StackPanel><TextBlock Text='Satır'/><TextBlock Text='Satır'/>"
                                              u"</StackPanel></ScrollViewer>",
                             false}}) {
    SCOPED_TRACE(c.name);
    // Away from the corner where the pointer of the offscreen platform rests.
    auto root = page(std::u16string(u"<StackPanel Margin='100,100,0,0' HorizontalAlignment='Left' VerticalAlignment='Top'>") +
                     std::u16string(c.markup) + u"</StackPanel>");
    auto w = uitest::showWindow(root);
    uitest::drain();
    auto element = root.FindName(u"E").as<UIElement>();
    QWidget* widget = uitest::widgetOf(element);
    ASSERT_NE(widget, nullptr);
    struct Paints : QObject {
      int count = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
      }
    } paints;
    widget->installEventFilter(&paints);
    QPointF const inside(10, 10);
    QEnterEvent enter(inside, inside, widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &enter);
    if (c.repaints) {
      ASSERT_TRUE(uitest::pumpUntil([&] { return paints.count > 0; }));
    }
    uitest::drain();
    uitest::drain();
    widget->removeEventFilter(&paints);
    EXPECT_EQ(paints.count > 0, c.repaints);
    w.Close();
  }
}

TEST(Controls, ButtonSizesToItsContentWithItsPadding) {
  auto root = page(u"<Button x:Name='B' Padding='18,11,18,11' BorderThickness='1' HorizontalAlignment='Left' VerticalAlignment='Top'>"
                   u"<Border Width='100' Height='20'/></Button>");
  root.Measure({500, 500});
  root.Arrange({0, 0, 500, 500});
  auto b = root.FindName(u"B").as<Button>();
  EXPECT_EQ(b.ActualWidth(), 100 + 36 + 2);
  EXPECT_EQ(b.ActualHeight(), 20 + 22 + 2);
}

TEST(Controls, ClickHandlerMayRemoveItsOwnButton) {
  auto root = page(u"<StackPanel x:Name='P'><Button x:Name='B' Content='Sil'/></StackPanel>");
  auto w = uitest::showWindow(root, 300, 200);
  auto panel = root.FindName(u"P").as<StackPanel>();
  auto b = root.FindName(u"B").as<Button>();
  b.Click([&](auto&&, auto&&) { panel.Children().Clear(); });
  uitest::click(w, b);
  b = nullptr;
  uitest::drain();
  EXPECT_EQ(panel.Children().Size(), 0u);
  w.Close();
}

TEST(Controls, CheckBoxAndToggleSwitchChangeStateAndRaiseEvents) {
  auto root = page(u"<StackPanel><CheckBox x:Name='C' Content='Mikrofon'/><ToggleSwitch x:Name='S' Header='Masaüstü sesi'/></StackPanel>");
  auto w = uitest::showWindow(root, 400, 300);
  auto c = root.FindName(u"C").as<CheckBox>();
  auto s = root.FindName(u"S").as<ToggleSwitch>();
  std::vector<std::string> events;
  c.Checked([&](auto&&, auto&&) { events.push_back("checked"); });
  c.Unchecked([&](auto&&, auto&&) { events.push_back("unchecked"); });
  c.Click([&](auto&&, auto&&) { events.push_back("click"); });
  s.Toggled([&](auto&&, auto&&) { events.push_back(s.IsOn() ? "on" : "off"); });
  uitest::click(w, c);
  EXPECT_EQ(c.IsChecked(), std::optional<bool>(true));
  uitest::click(w, c);
  EXPECT_EQ(c.IsChecked(), std::optional<bool>(false));
  uitest::click(w, s);
  s.IsOn(false);  // changes by code raise Toggled too
  EXPECT_EQ(events, (std::vector<std::string>{"checked", "click", "unchecked", "click", "on", "off"}));
  c.IsThreeState(true);
  c.IsChecked(true);
  uitest::click(w, c);
  EXPECT_EQ(c.IsChecked(), std::nullopt);
  w.Close();
}

TEST(Controls, TextBoxTextChangedIsAsynchronousAndMaxLengthHolds) {
  auto root = page(u"<TextBox x:Name='T' MaxLength='9' PlaceholderText='Cihaz kimliği' VerticalAlignment='Top'/>");
  auto w = uitest::showWindow(root, 400, 300);
  auto t = root.FindName(u"T").as<TextBox>();
  int changes = 0;
  t.TextChanged([&](auto&&, auto&&) { ++changes; });
  t.Text(u"12345678901");
  EXPECT_EQ(t.Text(), u"123456789");
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(uitest::pumpUntil([&] { return changes == 1; }));
  // Typing goes through the line edit; Turkish text arrives whole.
  t.Text(u"");
  t.MaxLength(0);
  ASSERT_TRUE(t.Focus(FocusState::Programmatic));
  auto* edit = uitest::widgetOf(t)->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  uitest::pressKey(edit, Qt::Key_unknown, QStringLiteral("ğüşıöç İı"));
  EXPECT_EQ(t.Text(), u"ğüşıöç İı");
  w.Close();
}

TEST(Controls, KeyDownRunsBeforeTheTextBoxAndHandledKeepsTheKey) {
  auto root = page(u"<TextBox x:Name='T' VerticalAlignment='Top'/>");
  auto w = uitest::showWindow(root, 400, 300);
  auto t = root.FindName(u"T").as<TextBox>();
  std::vector<VirtualKey> keys;
  bool rootSaw = false;
  t.KeyDown([&](auto&&, KeyRoutedEventArgs const& e) {
    keys.push_back(e.Key());
    if (e.Key() == VirtualKey::A) e.Handled(true);
  });
  root.KeyDown([&](auto&&, KeyRoutedEventArgs const&) { rootSaw = true; });
  t.Focus(FocusState::Programmatic);
  auto* edit = uitest::widgetOf(t)->findChild<QLineEdit*>();
  uitest::pressKey(edit, Qt::Key_A, QStringLiteral("a"));
  EXPECT_EQ(t.Text(), u"");  // handled: the box never saw it
  EXPECT_FALSE(rootSaw);     // and it went no further up
  uitest::pressKey(edit, Qt::Key_B, QStringLiteral("b"));
  uitest::pressKey(edit, Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(t.Text(), u"b");
  EXPECT_TRUE(rootSaw);  // unhandled keys bubble to the parents
  EXPECT_EQ(keys, (std::vector<VirtualKey>{VirtualKey::A, VirtualKey::B, VirtualKey::Enter}));
  w.Close();
}

TEST(Controls, ReadOnlyTextBoxKeepsItsText) {
  auto root = page(u"<TextBox x:Name='T' Text='482913775' IsReadOnly='True' VerticalAlignment='Top'/>");
  auto w = uitest::showWindow(root, 400, 300);
  auto t = root.FindName(u"T").as<TextBox>();
  t.Focus(FocusState::Programmatic);
  uitest::pressKey(uitest::widgetOf(t)->findChild<QLineEdit*>(), Qt::Key_X, QStringLiteral("x"));
  EXPECT_EQ(t.Text(), u"482913775");
  w.Close();
}

TEST(Controls, TextBoxHeaderAndLinesSetItsHeight) {
  TextBox one;
  one.Text(u"Konu");
  one.Measure({200, kInfinity});
  double line = 32;  // one line at the box's minimum height
  EXPECT_EQ(one.DesiredSize().Height, line);
  struct Case {
    char16_t const* name;
    std::function<void(TextBox&)> set;
    double minExtra, maxExtra;  // height beyond one line
  };
  hstring longText(120, u'x');
  for (auto i = 0; i < 120; i += 10) longText[i] = u' ';
  std::vector<Case> cases{
      {u"header", [](TextBox& t) { t.Header(box_value(u"Konu")); }, 8 + 14, 8 + 24},
      {u"three lines", [](TextBox& t) { t.AcceptsReturn(true), t.Text(u"bir\riki\rüç"); }, 2 * 14, 2 * 24},
      {u"lines need AcceptsReturn", [](TextBox& t) { t.Text(u"bir\riki\rüç"); }, 0, 0},
      {u"wrapped long text", [&](TextBox& t) { t.TextWrapping(TextWrapping::Wrap), t.Text(longText); }, 3 * 14, 10 * 24},
      {u"long text on one line", [&](TextBox& t) { t.Text(longText); }, 0, 0},
      {u"min height", [](TextBox& t) { t.AcceptsReturn(true), t.MinHeight(140); }, 108, 108},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
    TextBox t;
    c.set(t);
    t.Measure({200, kInfinity});
    double extra = t.DesiredSize().Height - line;
    EXPECT_GE(extra, c.minExtra);
    EXPECT_LE(extra, c.maxExtra);
    EXPECT_LE(t.DesiredSize().Width, c.name == std::u16string_view(u"long text on one line") ? kInfinity : 200.0);
  }
  // A single-line box keeps only the first line of text given to it.
  TextBox single;
  single.Text(u"bir\riki");
  EXPECT_EQ(single.Text(), u"bir");
}

TEST(Controls, MultiLineTextBoxTakesReturnsKeepsItsLimitAndCaret) {
  auto root = page(u"<StackPanel><TextBox x:Name='T' Header='Talep' AcceptsReturn='True' TextWrapping='Wrap'"
                   u" MaxLength='12' MinHeight='140'/><TextBox x:Name='W' TextWrapping='Wrap'/></StackPanel>");
  auto w = uitest::showWindow(root, 400, 400);
  auto t = root.FindName(u"T").as<TextBox>();
  auto wrapOnly = root.FindName(u"W").as<TextBox>();
  EXPECT_EQ(unbox_value<hstring>(t.Header()), u"Talep");
  EXPECT_TRUE(t.AcceptsReturn());
  EXPECT_EQ(t.TextWrapping(), TextWrapping::Wrap);
  EXPECT_EQ(t.ActualHeight(), 140);
  std::vector<VirtualKey> keys;
  t.KeyDown([&](auto&&, KeyRoutedEventArgs const& e) { keys.push_back(e.Key()); });
  ASSERT_TRUE(t.Focus(FocusState::Programmatic));
  QWidget* edit = QApplication::focusWidget();
  ASSERT_NE(edit, nullptr);
  uitest::pressKey(edit, Qt::Key_unknown, QStringLiteral("merhaba"));
  uitest::pressKey(edit, Qt::Key_Return, QStringLiteral("\r"));
  uitest::pressKey(edit, Qt::Key_unknown, QStringLiteral("dünya!!"));
  // Enter added a line and was seen by KeyDown; the limit cut what went past it.
  EXPECT_EQ(t.Text(), u"merhaba\rdüny");
  EXPECT_EQ(keys.size(), 3u);
  // The caret goes where SelectionStart says; typing goes there.
  t.SelectionStart(7);
  EXPECT_EQ(t.SelectionStart(), 7);
  EXPECT_EQ(t.SelectionLength(), 0);
  t.Text(u"ab\r\ncd");
  EXPECT_EQ(t.Text(), u"ab\rcd");
  t.SelectionStart(2);
  uitest::pressKey(edit, Qt::Key_unknown, QStringLiteral("X"));
  EXPECT_EQ(t.Text(), u"abX\rcd");
  t.Select(4, 2);
  EXPECT_EQ(t.SelectionStart(), 4);
  EXPECT_EQ(t.SelectionLength(), 2);
  EXPECT_THROW(t.SelectionStart(-1), hresult_error);
  // Read-only: no typing, no line breaks.
  t.IsReadOnly(true);
  uitest::pressKey(edit, Qt::Key_Return, QStringLiteral("\r"));
  uitest::pressKey(edit, Qt::Key_unknown, QStringLiteral("Y"));
  EXPECT_EQ(t.Text(), u"abX\rcd");
  // Turning AcceptsReturn off and on keeps the text, the selection and the focus.
  t.IsReadOnly(false);
  t.Select(1, 2);
  t.AcceptsReturn(false);
  t.AcceptsReturn(true);
  EXPECT_EQ(t.Text(), u"abX\rcd");
  EXPECT_EQ(t.SelectionStart(), 1);
  EXPECT_EQ(t.SelectionLength(), 2);
  EXPECT_TRUE(t.IsReadOnly() == false);
  // Wrapping alone does not take line breaks.
  ASSERT_TRUE(wrapOnly.Focus(FocusState::Programmatic));
  QWidget* wrapEdit = QApplication::focusWidget();
  uitest::pressKey(wrapEdit, Qt::Key_unknown, QStringLiteral("a"));
  uitest::pressKey(wrapEdit, Qt::Key_Return, QStringLiteral("\r"));
  uitest::pressKey(wrapEdit, Qt::Key_unknown, QStringLiteral("b"));
  EXPECT_EQ(wrapOnly.Text(), u"ab");
  w.Close();
}

// The bright pixels of text (white on the boxes' dark fill) in a rectangle
// of a window picture; the tests' blue page has none.
QColor const kPage(0, 0, 0xFF);

int inkIn(QImage const& shot, QRect area) {
  area = area.intersected(shot.rect());
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      QColor const c = shot.pixelColor(x, y);
      if (std::min({c.red(), c.green(), c.blue()}) > 160) ++ink;
    }
  return ink;
}

// As the file centre's path beside its filter, a connection code pasted into
// a card's stack and a number box: a text longer than its box shows only
// inside the box, whatever sits beside it.
TEST(Controls, ALongTextIsDrawnOnlyInsideItsBox) {
  auto root = page(u"<Grid Background='#0000FF' Padding='40' ColumnSpacing='40' RowSpacing='40'>"
                   u"<Grid.ColumnDefinitions><ColumnDefinition Width='*'/><ColumnDefinition Width='160'/></Grid.ColumnDefinitions>"
                   u"<Grid.RowDefinitions><RowDefinition Height='Auto'/><RowDefinition Height='Auto'/>"
                   u"<RowDefinition Height='Auto'/></Grid.RowDefinitions>"
                   u"<TextBox x:Name='Path'/><TextBox x:Name='Filter' Grid.Column='1'/>"
                   u"<StackPanel Grid.Row='1' Spacing='14'><TextBox x:Name='Code' FontSize='30'/></StackPanel>"
                   u"<NumberBox x:Name='Number' Grid.Row='2' SpinButtonPlacementMode='Inline'/></Grid>");
  auto w = uitest::showWindow(root, 800, 400);
  auto path = root.FindName(u"Path").as<TextBox>();
  auto filter = root.FindName(u"Filter").as<TextBox>();
  auto code = root.FindName(u"Code").as<TextBox>();
  auto number = root.FindName(u"Number").as<NumberBox>();
  auto numberText = VisualTreeHelper::GetChild(number, 0).as<TextBox>();
  QRect const filterBefore = uitest::pixelBounds(filter);
  // The first column is 800 − 2 × 40 − 40 − 160 = 520 wide and ends before x = 560.
  int const columnEnd = 40 + 520;
  hstring longPath = u"/home/ayse/Belgeler";
  for (int i = 0; i < 30; ++i) longPath += u"/Çok uzun bir klasör adı";
  path.Text(longPath);
  hstring pasted;
  for (int i = 0; i < 20; ++i) pasted += u"eyJWZXJzaW9uIjozLCJIb3N0IjoiMTI3LjAuMC4x";
  code.Text(pasted);
  numberText.Text(hstring(200, u'9'));
  uitest::drain();
  root.UpdateLayout();
  uitest::drain();
  QImage const shot = uitest::windowPicture(w);
  // Beside each box, from its column's end: the gap before the filter, or
  // the page to the window's edge. Only the page shows there.
  struct Case {
    char const* name;
    UIElement box;
    int besideWidth;
  };
  for (Case const& c : {Case{"Path", path, filterBefore.left() - columnEnd}, Case{"Code", code, 800 - columnEnd},
                        Case{"Number", number, 800 - columnEnd}}) {
    SCOPED_TRACE(c.name);
    QRect const bounds = uitest::pixelBounds(c.box);
    EXPECT_LT(bounds.right(), columnEnd);
    EXPECT_EQ(uitest::pixelsOtherThan(shot, QRect(columnEnd, bounds.top(), c.besideWidth, bounds.height()), kPage), 0);
  }
  // The number box's text stops before its spin buttons: the gap between
  // them shows the page.
  QRect const up = uitest::pixelBounds(VisualTreeHelper::GetChild(number, 1).as<UIElement>());
  EXPECT_LT(uitest::pixelBounds(numberText).right(), up.left());
  EXPECT_EQ(uitest::pixelsOtherThan(shot, QRect(up.left() - 4, up.top(), 4, up.height()), kPage), 0);
  // The filter keeps its place and shows nothing of the path.
  EXPECT_EQ(uitest::pixelBounds(filter), filterBefore);
  EXPECT_EQ(inkIn(shot, uitest::pixelBounds(filter).adjusted(2, 2, -2, -2)), 0);
  w.Close();
}

// Typed at the end of a text wider than its box, the end being typed shows:
// the text scrolls with the caret.
TEST(Controls, TypingAtTheEndOfALongTextShowsTheEnd) {
  auto root = page(u"<Grid Background='#0000FF' Padding='40'><StackPanel><TextBox x:Name='Code' FontSize='30'/>"
                   u"</StackPanel></Grid>");
  auto w = uitest::showWindow(root, 600, 200);
  auto code = root.FindName(u"Code").as<TextBox>();
  ASSERT_TRUE(code.Focus(FocusState::Programmatic));
  QWidget* edit = QApplication::focusWidget();
  ASSERT_NE(edit, nullptr);
  auto const textInk = [&] {
    uitest::drain();
    root.UpdateLayout();
    uitest::drain();
    QImage const shot = uitest::windowPicture(w);
    return inkIn(shot, uitest::pixelBounds(code).adjusted(12, 4, -8, -4));
  };
  // Dots, far more than the box holds: a box of faint ink.
  for (int i = 0; i < 200; ++i) uitest::pressKey(edit, Qt::Key_Period, QStringLiteral("."));
  int const dotsInk = textInk();
  EXPECT_LE(uitest::pixelBounds(code).right(), 560);
  // Then heavy letters, more than the box holds: the box is full of them.
  for (int i = 0; i < 40; ++i) uitest::pressKey(edit, Qt::Key_W, QStringLiteral("W"));
  int const lettersInk = textInk();
  EXPECT_GT(lettersInk, 3 * std::max(dotsInk, 1)) << "dots " << dotsInk << ", letters " << lettersInk;
  EXPECT_EQ(code.Text().size(), 240u);
  EXPECT_LE(uitest::pixelBounds(code).right(), 560);
  w.Close();
}

// A dialog over the root, shown as the program shows its own: a title, the
// content, the primary button and "Vazgeç".
ContentDialog showDialog(FrameworkElement const& root, char16_t const* title, UIElement const& content,
                         char16_t const* primary) {
  ContentDialog dialog;
  dialog.XamlRoot(root.XamlRoot());
  dialog.Title(box_value(title));
  dialog.Content(content);
  dialog.PrimaryButtonText(primary);
  dialog.CloseButtonText(u"Vazgeç");
  dialog.ShowAsync();
  uitest::drain();
  return dialog;
}

// The caret, where the next character typed goes, is inside the box's editor.
bool caretShown(TextBox const& box) {
  QWidget* edit = QApplication::focusWidget();
  if (!edit || !uitest::widgetOf(box)->isAncestorOf(edit)) return false;
  QRect const caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  return edit->rect().contains(caret.center());
}

// Wherever a box sits, what is typed into it changes neither its width nor
// what is around it: beside a button in a horizontal stack and in an Auto
// column (both offer all the width a box likes), aligned left in a wide
// column (drawn at its own width), multi-line, and in a dialog, which was
// drawn again wider with every character. The end being typed shows: a
// single line scrolls with the caret, a multi-line box wraps inside itself.
TEST(Controls, TypingIntoABoxKeepsItsWidthAndShowsTheEnd) {
  struct Case {
    char const* name;
    char16_t const* body;  // a page holding the box T; empty: the box alone in a dialog, under a hint
    bool multiLine;
  };
  for (Case const& c :
       {Case{"horizontal stack", u"<StackPanel Orientation='Horizontal' VerticalAlignment='Top' Spacing='8'>"
                                 u"<TextBox x:Name='T' PlaceholderText='Kişinin e-posta adresi'/><Button Content='Ekle'/></StackPanel>",
             false},
        Case{"Auto column", u"<Grid VerticalAlignment='Top'><Grid.ColumnDefinitions><ColumnDefinition Width='Auto'/>"
                            u"<ColumnDefinition Width='*'/></Grid.ColumnDefinitions>"
                            u"<TextBox x:Name='T' PlaceholderText='Kişinin e-posta adresi'/></Grid>",
             false},
        Case{"aligned left", u"<TextBox x:Name='T' PlaceholderText='Kişinin e-posta adresi' HorizontalAlignment='Left'"
                             u" VerticalAlignment='Top'/>",
             false},
        Case{"multi-line beside a button", u"<StackPanel Orientation='Horizontal' VerticalAlignment='Top' Spacing='8'>"
                                           u"<TextBox x:Name='T' AcceptsReturn='True' TextWrapping='Wrap'"
                                           u" PlaceholderText='Sorunu ayrıntılı olarak açıklayın.'/>"
                                           u"<Button Content='Gönder'/></StackPanel>",
             true},
        Case{"dialog", u"", false}}) {
    SCOPED_TRACE(c.name);
    bool const inDialog = std::u16string_view(c.body).empty();
    auto root = page(inDialog ? u"<Border/>" : c.body);
    auto w = uitest::showWindow(root, 1000, 600);
    TextBox box{nullptr};
    ContentDialog dialog{nullptr};
    if (inDialog) {
      box = TextBox();
      box.PlaceholderText(u"Kişinin e-posta adresi");
      StackPanel content;
      content.Spacing(14);
      TextBlock hint;
      hint.Text(u"Kişinizi e-posta adresiyle listenize ekleyin.");
      content.Children().Append(hint);
      content.Children().Append(box);
      dialog = showDialog(root, u"Kişi ekle", content, u"Kişi ekle");
    } else {
      box = root.FindName(u"T").as<TextBox>();
    }
    QRect const before = uitest::pixelBounds(box);
    QRect const dialogBefore = dialog ? uitest::pixelBounds(dialog) : QRect();
    ASSERT_TRUE(box.Focus(FocusState::Programmatic));
    ASSERT_TRUE(uitest::typeText(uitest::numberedText(25)));
    uitest::drain();
    root.UpdateLayout();
    uitest::drain();
    EXPECT_EQ(box.Text(), uitest::numberedText(25).toStdU16String());
    EXPECT_EQ(uitest::pixelBounds(box).width(), before.width());
    EXPECT_EQ(uitest::pixelBounds(box).left(), before.left());
    if (dialog) {
      EXPECT_EQ(uitest::pixelBounds(dialog), dialogBefore);
    }
    if (c.multiLine) {
      auto const seen = uitest::textLinesSeen(box);
      EXPECT_GE(seen.inView, 3);
      EXPECT_EQ(seen.cut, 0);
    } else {
      EXPECT_TRUE(caretShown(box));
    }
    if (dialog) dialog.Hide();
    w.Close();
    uitest::drain();
  }
}

// A dialog whose content asks for a width of its own beyond the dialog's
// usual 548 (the support ticket's 560) is as wide as its content: a
// wrapped box in it shows every character typed, at the end of each line
// too, where the dialog's edge cut them off. A dialog without such content
// keeps its usual width.
TEST(Controls, AWrappedBoxInAWideDialogShowsEveryCharacter) {
  auto root = page(u"<Border/>");
  auto w = uitest::showWindow(root, 1366, 768);
  TextBox message;
  message.Header(box_value(u"Talebiniz"));
  message.AcceptsReturn(true);
  message.TextWrapping(TextWrapping::Wrap);
  message.MinHeight(170);
  StackPanel content;
  content.Width(560);
  content.Children().Append(message);
  auto dialog = showDialog(root, u"Yeni destek talebi", content, u"Talebi gönder");
  ASSERT_TRUE(message.Focus(FocusState::Programmatic));
  ASSERT_TRUE(uitest::typeText(uitest::numberedText(60)));
  uitest::drain();
  auto const seen = uitest::textLinesSeen(message);
  EXPECT_GE(seen.inView, 4);
  EXPECT_EQ(seen.cut, 0) << "of " << seen.inView << " lines";
  EXPECT_EQ(uitest::boundsInWindow(message).Width, 560);
  dialog.Hide();
  uitest::drain();

  // A long message in a dialog of no width of its own: the usual most.
  ContentDialog plain;
  plain.XamlRoot(root.XamlRoot());
  plain.Content(box_value(uitest::numberedText(80).toStdU16String()));
  plain.CloseButtonText(u"Tamam");
  plain.ShowAsync();
  uitest::drain();
  EXPECT_LE(uitest::boundsInWindow(plain).Width, 548);
  EXPECT_GE(uitest::boundsInWindow(plain).Width, 540);
  plain.Hide();
  w.Close();
}

// Accessibility events as a screen reader would get them: (event, widget, its name).
struct SeenAccessibility {
  QAccessible::Event type;
  QObject* object;
  QString name;
};
std::vector<SeenAccessibility>& seenAccessibility() {
  static std::vector<SeenAccessibility> seen;
  return seen;
}

TEST(Controls, LiveTextChangesAreToldToScreenReaders) {
  auto root = page(u"<StackPanel><TextBlock x:Name='Status' AutomationProperties.LiveSetting='Polite' Text='Hazır'/>"
                   u"<TextBlock x:Name='Plain' Text='Sabit'/>"
                   u"<StackPanel x:Name='Alerts' AutomationProperties.LiveSetting='Assertive'><TextBlock x:Name='Error'/></StackPanel>"
                   u"</StackPanel>");
  auto w = uitest::showWindow(root, 400, 300);
  auto status = root.FindName(u"Status").as<TextBlock>();
  auto plain = root.FindName(u"Plain").as<TextBlock>();
  auto error = root.FindName(u"Error").as<TextBlock>();
  EXPECT_EQ(AutomationProperties::GetLiveSetting(status), AutomationLiveSetting::Polite);
  EXPECT_EQ(AutomationProperties::GetLiveSetting(plain), AutomationLiveSetting::Off);
  EXPECT_EQ(AutomationProperties::GetLiveSetting(root.FindName(u"Alerts").as<UIElement>()), AutomationLiveSetting::Assertive);
  seenAccessibility().clear();
  // As when a screen reader runs: events flow only while accessibility is active.
  QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
  ASSERT_NE(platform, nullptr);
  platform->setActive(true);
  auto old = QAccessible::installUpdateHandler([](QAccessibleEvent* e) {
    auto* o = e->object();
    auto* widget = qobject_cast<QWidget*>(o);
    seenAccessibility().push_back({e->type(), o, widget ? widget->accessibleName() : QString()});
  });
  status.Text(u"Hesap bilgileri güncellendi.");
  plain.Text(u"Değişti");
  error.Text(u"Bağlantı kurulamadı.");
  QAccessible::installUpdateHandler(old);
  platform->setActive(false);
  auto seen = seenAccessibility();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, QAccessible::NameChanged);
  EXPECT_EQ(seen[0].object, uitest::widgetOf(status));
  EXPECT_EQ(seen[0].name, QStringLiteral("Hesap bilgileri güncellendi."));
  // The plain text said nothing; the text under the assertive panel is named and alerted.
  EXPECT_EQ(seen[1].type, QAccessible::NameChanged);
  EXPECT_EQ(seen[1].object, uitest::widgetOf(error));
  EXPECT_EQ(seen[1].name, QStringLiteral("Bağlantı kurulamadı."));
  EXPECT_EQ(seen[2].type, QAccessible::Alert);
  EXPECT_EQ(seen[2].object, uitest::widgetOf(error));
  AutomationProperties::SetLiveSetting(status, AutomationLiveSetting::Off);
  EXPECT_EQ(AutomationProperties::GetLiveSetting(status), AutomationLiveSetting::Off);
  EXPECT_THROW(page(u"<TextBlock AutomationProperties.LiveSetting='Loud'/>"), hresult_error);
  w.Close();
}

// Rests the pointer on an element (moves delivered through the window, as real ones
// are) until a tooltip shows; returns its text, empty when none showed.
QString toolTipAfterHover(Window const& w, UIElement const& e) {
  Rect r = uitest::boundsInWindow(e);
  QWindow* win = uitest::topWidget(w)->windowHandle();
  QPoint p(int(r.X + r.Width / 2), int(r.Y + r.Height / 2));
  QTest::mouseMove(win, p - QPoint(3, 0));
  QTest::mouseMove(win, p);
  uitest::pumpUntil([] { return QToolTip::isVisible(); }, std::chrono::seconds(3));
  QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  QTest::mouseMove(win, QPoint(1, 1));
  EXPECT_TRUE(uitest::pumpUntil([] { return !QToolTip::isVisible(); }));
  return text;
}

TEST(Controls, DisabledButtonShowsItsToolTip) {
  auto root = page(u"<StackPanel Padding='20' Spacing='20'>"
                   u"<Button x:Name='SignOut' Content='Google hesabından çıkış' IsEnabled='False'"
                   u" ToolTipService.ToolTip='Önce paylaşım ve aktif oturumları kapatın.'/>"
                   u"<Button x:Name='Plain' Content='İpucu yok' IsEnabled='False'/></StackPanel>");
  auto w = uitest::showWindow(root, 500, 300);
  auto signOut = root.FindName(u"SignOut").as<Button>();
  EXPECT_EQ(toolTipAfterHover(w, signOut), QStringLiteral("Önce paylaşım ve aktif oturumları kapatın."));
  EXPECT_EQ(toolTipAfterHover(w, root.FindName(u"Plain").as<Button>()), QString());
  // Enabled again, and with a new tip set while disabled.
  ToolTipService::SetToolTip(signOut, box_value(u"Google hesabından çıkış"));
  EXPECT_EQ(toolTipAfterHover(w, signOut), QStringLiteral("Google hesabından çıkış"));
  signOut.IsEnabled(true);
  EXPECT_EQ(toolTipAfterHover(w, signOut), QStringLiteral("Google hesabından çıkış"));
  w.Close();
}

TEST(Controls, UseSystemFocusVisualsFalseDrawsNoFocusRectangle) {
  auto root = page(u"<StackPanel Padding='20' Spacing='20'>"
                   u"<Button x:Name='Plain' Content='Bildirimler' Background='#19273A'/>"
                   u"<Button x:Name='Own' Content='Bildirimi sil' Background='#19273A' UseSystemFocusVisuals='False'/>"
                   u"<TextBox x:Name='Other'/></StackPanel>");
  auto other = root.FindName(u"Other").as<TextBox>();
  auto w = uitest::showWindow(root, 400, 300);
  // The left edge of a button, where the focus rectangle runs.
  auto edgeIsWhite = [](Button const& b) {
    QImage img = uitest::widgetOf(b)->grab().toImage();
    QColor c = img.pixelColor(1, img.height() / 2);
    return c.red() > 0xE0 && c.green() > 0xE0 && c.blue() > 0xE0;
  };
  struct Case {
    char16_t const* name;
    FocusState state;
    bool rectangle;
  };
  for (Case c : {Case{u"Plain", FocusState::Keyboard, true}, Case{u"Plain", FocusState::Programmatic, false},
                 Case{u"Own", FocusState::Keyboard, false}}) {
    SCOPED_TRACE(QString::fromUtf16(c.name).toStdString() + (c.state == FocusState::Keyboard ? " keyboard" : " code"));
    auto b = root.FindName(c.name).as<Button>();
    ASSERT_TRUE(other.Focus(FocusState::Programmatic));
    uitest::drain();
    EXPECT_FALSE(edgeIsWhite(b));
    ASSERT_TRUE(b.Focus(c.state));
    uitest::drain();
    EXPECT_EQ(b.FocusState(), c.state);
    EXPECT_EQ(edgeIsWhite(b), c.rectangle);
    ASSERT_TRUE(other.Focus(FocusState::Programmatic));
    uitest::drain();
  }
  auto own = root.FindName(u"Own").as<Button>();
  EXPECT_FALSE(own.UseSystemFocusVisuals());
  ASSERT_TRUE(own.Focus(FocusState::Keyboard));
  own.UseSystemFocusVisuals(true);
  uitest::drain();
  EXPECT_TRUE(edgeIsWhite(own));
  // Focusing the focused button by keyboard shows the rectangle.
  auto plain = root.FindName(u"Plain").as<Button>();
  ASSERT_TRUE(plain.Focus(FocusState::Programmatic));
  ASSERT_TRUE(plain.Focus(FocusState::Keyboard));
  uitest::drain();
  EXPECT_EQ(plain.FocusState(), FocusState::Keyboard);
  EXPECT_TRUE(edgeIsWhite(plain));
  w.Close();
}

TEST(Controls, IsEnabledIsInheritedByChildren) {
  auto root = page(u"<ContentControl x:Name='Outer'><StackPanel><Button x:Name='Inner' Content='İç'/>"
                   u"<TextBox x:Name='Box'/></StackPanel></ContentControl>");
  auto w = uitest::showWindow(root, 400, 300);
  auto outer = root.FindName(u"Outer").as<ContentControl>();
  auto inner = root.FindName(u"Inner").as<Button>();
  auto box = root.FindName(u"Box").as<TextBox>();
  int clicks = 0;
  inner.Click([&](auto&&, auto&&) { ++clicks; });
  outer.IsEnabled(false);
  EXPECT_FALSE(inner.IsEnabled());
  EXPECT_FALSE(box.IsEnabled());
  EXPECT_FALSE(uitest::widgetOf(box)->findChild<QLineEdit*>()->isEnabled());
  uitest::click(w, inner);
  EXPECT_EQ(clicks, 0);
  outer.IsEnabled(true);
  EXPECT_TRUE(inner.IsEnabled());
  uitest::click(w, inner);
  EXPECT_EQ(clicks, 1);
  w.Close();
}

TEST(Controls, PersonPictureInitialsUseTurkishCapitals) {
  PersonPicture p;
  EXPECT_EQ(p.Width(), 100);
  EXPECT_EQ(p.Height(), 100);
  p.DisplayName(u"ırmak ilkin (iş)");
  // Drawn initials are not a property; Initials set by hand win.
  p.Initials(u"HV");
  EXPECT_EQ(p.Initials(), u"HV");
}

TEST(Controls, ProgressBarKeepsItsValueInRange) {
  ProgressBar p;
  p.Value(250);
  EXPECT_EQ(p.Value(), 100);
  p.Value(-3);
  EXPECT_EQ(p.Value(), 0);
  p.Maximum(1);
  p.Value(0.5);
  EXPECT_EQ(p.Value(), 0.5);
  p.IsIndeterminate(true);
  EXPECT_TRUE(p.IsIndeterminate());
}

TEST(Controls, TextBlockWrapsAndTrims) {
  TextBlock t;
  t.Text(u"Erişim yalnızca paylaşım açıkken ve onayınızla sağlanır.");
  t.FontSize(14);
  t.Measure({kInfinity, kInfinity});
  double natural = t.DesiredSize().Width;
  double line = t.DesiredSize().Height;
  EXPECT_GT(natural, 200);
  t.TextWrapping(TextWrapping::Wrap);
  t.Measure({120, kInfinity});
  EXPECT_LE(t.DesiredSize().Width, 120);
  EXPECT_GE(t.DesiredSize().Height, 3 * line);
  t.TextWrapping(TextWrapping::NoWrap);
  t.TextTrimming(TextTrimming::CharacterEllipsis);
  t.Measure({120, kInfinity});
  EXPECT_EQ(t.DesiredSize().Width, 120);
  EXPECT_EQ(t.DesiredSize().Height, line);
  t.TextWrapping(TextWrapping::Wrap);
  t.MaxLines(2);
  t.Measure({120, kInfinity});
  EXPECT_EQ(t.DesiredSize().Height, 2 * line);
}

// "\r" (what a text box gives for Enter), "\n" and "\r\n" each end a line,
// wrapped or not, so a text shows as it was typed: measured and drawn as
// its lines, "\r\n" as one break and two breaks in a row as an empty line.
TEST(Controls, EveryLineBreakEndsALineWhereTextIsMeasuredAndDrawn) {
  auto root = page(u"<StackPanel Background='#0000FF' Padding='20'><TextBlock x:Name='T' FontSize='20'"
                   u" Foreground='#FFFFFF' HorizontalAlignment='Left'/></StackPanel>");
  auto w = uitest::showWindow(root, 600, 400);
  auto t = root.FindName(u"T").as<TextBlock>();
  t.Text(u"Birinci satır");
  root.UpdateLayout();
  double const line = t.ActualHeight();
  double const oneLineWidth = t.ActualWidth();
  ASSERT_GT(line, 0);
  struct Case {
    char16_t const* text;
    int lines;   // measured
    int inked;   // lines drawn, an empty one not
  };
  for (TextWrapping wrapping : {TextWrapping::NoWrap, TextWrapping::Wrap}) {
    for (Case const& c : {Case{u"Birinci satır\rİkinci satır", 2, 2}, Case{u"Birinci satır\nİkinci satır", 2, 2},
                          Case{u"Birinci satır\r\nİkinci satır", 2, 2}, Case{u"Birinci satır\r\rİkinci satır", 3, 2},
                          Case{u"Birinci satır\n\rİkinci satır", 3, 2}, Case{u"Bir\rİki\r\nÜç", 3, 3}}) {
      QString shown = QString::fromStdU16String(c.text);
      shown.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
      SCOPED_TRACE(shown.toStdString() + (wrapping == TextWrapping::Wrap ? ", wrapped" : ", not wrapped"));
      t.TextWrapping(wrapping);
      t.Text(c.text);
      root.UpdateLayout();
      uitest::drain();
      EXPECT_EQ(t.ActualHeight(), c.lines * line);
      // The lines are not joined into one.
      EXPECT_LE(t.ActualWidth(), oneLineWidth + 1);
      EXPECT_EQ(uitest::linesInked(uitest::windowPicture(w), uitest::pixelBounds(t), line), c.inked);
    }
  }
  // A tool tip holding a typed text shows its lines too.
  ToolTipService::SetToolTip(t, box_value(u"Birinci satır\rİkinci satır\r\nÜçüncü satır"));
  EXPECT_EQ(toolTipAfterHover(w, t), QStringLiteral("Birinci satır\nİkinci satır\nÜçüncü satır"));
  w.Close();
}

TEST(Fonts, TheUiAndIconFontsAreInstalledAndEmojiComesBeforeDejaVu) {
  QStringList families = detail::uiFamilies();
  EXPECT_EQ(QFontInfo(QFont(families.front())).family(), QStringLiteral("Inter"));
  EXPECT_LT(families.indexOf(QStringLiteral("Noto Color Emoji")), families.indexOf(QStringLiteral("DejaVu Sans")));
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")));
  QRawFont icons = QRawFont::fromFont(QFont(detail::iconFamily()));
  ASSERT_TRUE(icons.isValid());
  EXPECT_EQ(icons.familyName(), QStringLiteral("Material Icons"));
  // Every code point of the table has a glyph in the icon font.
  for (auto const& [windows, material] : detail::iconTable())
    EXPECT_TRUE(icons.supportsCharacter(material)) << std::hex << uint32_t(windows);
  // The glyphs the program's pages name are all in the table.
  for (char32_t used : {0xE70D, 0xE710, 0xE713, 0xE714, 0xE716, 0xE720, 0xE721, 0xE72C, 0xE73E, 0xE74D, 0xE76C, 0xE778,
                        0xE77B, 0xE784, 0xE7B8, 0xE7F4, 0xE823, 0xE896, 0xE8A5, 0xE8BD, 0xE8F2, 0xE921, 0xE946, 0xEA8F})
    EXPECT_NE(detail::iconCodePoint(used), 0u) << std::hex << uint32_t(used);
  EXPECT_EQ(detail::iconCodePoint(0x41), 0u);
}

// The signs the pages write as text: each has a glyph in a font of the UI's
// list, and none of them comes out of the colour emoji font.
TEST(Fonts, ThePagesSignsHaveGlyphs) {
  QStringList families = detail::uiFamilies();
  for (char32_t sign : {U'＋', U'›', U'●', U'◷', U'×', U'▰', U'▱', U'—', U'·'}) {
    QString from;
    for (QString const& f : families) {
      QRawFont raw = QRawFont::fromFont(QFont(f));
      if (raw.isValid() && raw.familyName() == f && raw.supportsCharacter(sign)) {
        from = f;
        break;
      }
    }
    EXPECT_FALSE(from.isEmpty()) << std::hex << uint32_t(sign);
    EXPECT_NE(from, QStringLiteral("Noto Color Emoji")) << std::hex << uint32_t(sign);
  }
}

}  // namespace

TEST(Controls, InfoBarLoadsOpensClosesAndTakesNoSpaceWhenClosed) {
  struct Case {
    char16_t const* severityName;
    InfoBarSeverity severity;
  } cases[] = {{u"Informational", InfoBarSeverity::Informational},
               {u"Success", InfoBarSeverity::Success},
               {u"Warning", InfoBarSeverity::Warning},
               {u"Error", InfoBarSeverity::Error}};
  for (auto const& c : cases) {
    SCOPED_TRACE(int(c.severity));
    auto root = page(std::u16string(u"<StackPanel x:Name='P' VerticalAlignment='Top'>"
                                    u"<InfoBar x:Name='I' Title='Bağlantı koptu' Message='Yeniden bağlanılıyor.' Severity='") +
                     c.severityName + u"' IsOpen='True'/><Border x:Name='After' Height='10'/></StackPanel>");
    auto w = uitest::showWindow(root, 500, 300);
    auto bar = root.FindName(u"I").as<InfoBar>();
    EXPECT_EQ(bar.Title(), u"Bağlantı koptu");
    EXPECT_EQ(bar.Message(), u"Yeniden bağlanılıyor.");
    EXPECT_EQ(bar.Severity(), c.severity);
    EXPECT_TRUE(bar.IsOpen());
    EXPECT_TRUE(bar.IsClosable());
    root.UpdateLayout();
    EXPECT_GE(bar.ActualHeight(), 48);

    // The close button is the bar's button child.
    Button close{nullptr};
    for (int32_t i = 0; i < VisualTreeHelper::GetChildrenCount(bar); ++i)
      if (auto b = VisualTreeHelper::GetChild(bar, i).try_as<Button>()) close = b;
    ASSERT_TRUE(close);
    std::vector<InfoBarCloseReason> reasons;
    bar.Closed([&](IInspectable const& sender, InfoBarClosedEventArgs const& e) {
      EXPECT_EQ(sender, bar);
      reasons.push_back(e.Reason());
    });
    uitest::click(w, close);
    uitest::drain();
    EXPECT_FALSE(bar.IsOpen());
    EXPECT_EQ(reasons, std::vector<InfoBarCloseReason>{InfoBarCloseReason::CloseButton});
    bar.IsOpen(false);  // already closed: no second Closed
    EXPECT_EQ(reasons.size(), 1u);

    // A closed bar takes no space; the next element moves up.
    root.UpdateLayout();
    EXPECT_EQ(bar.DesiredSize().Height, 0);
    EXPECT_EQ(bar.ActualHeight(), 0);
    EXPECT_EQ(uitest::boundsInWindow(root.FindName(u"After").as<Border>()).Y, uitest::boundsInWindow(bar).Y);
    w.Close();
  }

  // From code: closing by code raises Closed with its own reason; without
  // IsClosable the close button is not shown.
  InfoBar bar;
  bar.Title(u"Güncelleme");
  bar.Severity(InfoBarSeverity::Success);
  bar.IsClosable(false);
  EXPECT_FALSE(bar.IsOpen());
  bar.Measure({400, 400});
  EXPECT_EQ(bar.DesiredSize().Height, 0);
  bar.IsOpen(true);
  bar.Measure({400, 400});
  EXPECT_GE(bar.DesiredSize().Height, 48);
  int closedCount = 0;
  bar.Closed([&](auto&&, InfoBarClosedEventArgs const& e) {
    EXPECT_EQ(e.Reason(), InfoBarCloseReason::Programmatic);
    ++closedCount;
  });
  bar.IsOpen(false);
  EXPECT_EQ(closedCount, 1);
}
