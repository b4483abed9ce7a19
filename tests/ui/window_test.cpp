// Windows, events after layout, dialogs and flyouts, on the offscreen platform.
#include <gtest/gtest.h>

#include <QScreen>

#include <functional>
#include <optional>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include "ui/detail/element.h"
#include "ui_test_support.h"

using namespace ui;
using uitest::kNs;

namespace {

Grid twoColumnPage() {
  return XamlReader::Load(std::u16string(u"<Grid x:Name='Root'") + kNs +
                          u" Background='#0B101A'>"
                          u"<Grid.ColumnDefinitions><ColumnDefinition Width='284'/><ColumnDefinition/></Grid.ColumnDefinitions>"
                          u"<Border x:Name='Sidebar' Background='#0F1521'/>"
                          u"<Border x:Name='Page' Grid.Column='1' Margin='32'/>"
                          u"</Grid>")
      .as<Grid>();
}

TEST(Window, LoadedAndSizeChangedFollowTheFirstLayoutFromTheEventLoop) {
  auto root = twoColumnPage();
  auto page = root.FindName(u"Page").as<Border>();
  std::vector<std::string> events;
  double widthAtLoaded = -1;
  root.Loaded([&](auto&&, auto&&) {
    events.push_back("root loaded");
    widthAtLoaded = root.ActualWidth();
  });
  page.Loaded([&](auto&&, auto&&) { events.push_back("page loaded"); });
  Size pageSize{};
  page.SizeChanged([&](auto&&, SizeChangedEventArgs const& e) {
    events.push_back("page size");
    pageSize = e.NewSize();
    EXPECT_EQ(e.PreviousSize(), (Size{0, 0}));
  });
  Window w;
  w.Content(root);
  w.AppWindow().Resize({1000, 700});
  w.Activate();
  EXPECT_TRUE(events.empty());  // nothing is raised from inside Activate
  EXPECT_FALSE(w.Visible());
  ASSERT_TRUE(uitest::pumpUntil([&] { return events.size() == 3; }));
  // Size changes first; Loaded goes from the innermost element outwards.
  EXPECT_EQ(events, (std::vector<std::string>{"page size", "page loaded", "root loaded"}));
  EXPECT_EQ(widthAtLoaded, 1000);
  EXPECT_EQ(pageSize, (Size{1000 - 284 - 64, 700 - 64}));
  EXPECT_TRUE(w.Visible());
  EXPECT_EQ(uitest::boundsInWindow(page), (Rect{284 + 32, 32, 652, 636}));
  // The widget of a bordered element sits where layout put it.
  QWidget* sidebar = uitest::widgetOf(root.FindName(u"Sidebar").as<Border>());
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(sidebar->geometry(), QRect(0, 0, 284, 700));
  w.Close();
}

// Counts the paint events a widget gets and remembers what `look` saw at each.
struct PaintWatch : QObject {
  std::function<void()> look;
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      if (look) look();
    }
    return false;
  }
};

// A banner over a card, whose size handler makes room for it above the card.
struct BannerOverCard {
  Grid root = XamlReader::Load(std::u16string(u"<Grid") + kNs +
                               u" Background='#0B101A'>"
                               u"<Border x:Name='Card' Background='#111A28'/>"
                               u"<Border x:Name='Banner' Height='40' VerticalAlignment='Top' Background='#F5111A28'/>"
                               u"</Grid>")
                  .as<Grid>();
  Border card = root.FindName(u"Card").as<Border>();
  Border banner = root.FindName(u"Banner").as<Border>();

  BannerOverCard() {
    banner.SizeChanged([this](auto&&, auto&&) { card.Margin(Thickness{0, banner.ActualHeight(), 0, 0}); });
  }
  BannerOverCard(BannerOverCard const&) = delete;
  BannerOverCard& operator=(BannerOverCard const&) = delete;
};

// What the size handlers of the first layout change is in the window's first
// picture already.
TEST(Window, TheFirstPaintShowsWhatTheFirstSizeHandlersChanged) {
  BannerOverCard scene;
  Window w;
  w.Content(scene.root);
  w.AppWindow().Resize({600, 400});
  PaintWatch watch;
  std::optional<Rect> cardAtFirstPaint;
  watch.look = [&] {
    if (!cardAtFirstPaint) cardAtFirstPaint = uitest::boundsInWindow(scene.card);
  };
  uitest::topWidget(w)->installEventFilter(&watch);
  w.Activate();
  ASSERT_TRUE(uitest::pumpUntil([&] { return cardAtFirstPaint.has_value(); }));
  uitest::topWidget(w)->removeEventFilter(&watch);
  EXPECT_EQ(*cardAtFirstPaint, (Rect{0, 40, 600, 360}));
  w.Close();
}

TEST(Window, ShowingAWindowPaintsItOnce) {
  // Every widget shown with the window asks for a repaint of its own; those
  // must be part of the first picture, not a second one after it.
  std::u16string body;
  for (int i = 0; i < 12; ++i)
    body += u"<TextBlock Text='Satır " + std::u16string(1, char16_t(u'a' + i)) + u"' Margin='0,0,0,4'/>";
  auto root = XamlReader::Load(std::u16string(u"<Grid") + kNs + u" Background='#0B101A'><StackPanel>" + body +
                               u"<Button Content='Bağlan'/></StackPanel></Grid>")
                  .as<Grid>();
  Window w;
  w.Content(root);
  w.AppWindow().Resize({600, 400});
  PaintWatch watch;
  uitest::topWidget(w)->installEventFilter(&watch);
  w.Activate();
  ASSERT_TRUE(uitest::pumpUntil([&] { return watch.paints > 0; }));
  // What the show queued has run by the time two rounds of the queue have.
  uitest::drain();
  uitest::drain();
  uitest::topWidget(w)->removeEventFilter(&watch);
  EXPECT_EQ(watch.paints, 1);
  w.Close();
}

TEST(Window, ALaterChangeIsPaintedWithWhatItsSizeHandlersChanged) {
  BannerOverCard scene;
  auto w = uitest::showWindow(scene.root, 600, 400);
  uitest::drain();
  ASSERT_EQ(uitest::boundsInWindow(scene.card), (Rect{0, 40, 600, 360}));
  PaintWatch watch;
  std::vector<Rect> cardAtPaints;
  watch.look = [&] { cardAtPaints.push_back(uitest::boundsInWindow(scene.card)); };
  uitest::topWidget(w)->installEventFilter(&watch);
  scene.banner.Height(80);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !cardAtPaints.empty(); }));
  uitest::drain();
  uitest::topWidget(w)->removeEventFilter(&watch);
  // One picture, with the card already moved below the taller banner.
  ASSERT_EQ(cardAtPaints.size(), 1u);
  EXPECT_EQ(cardAtPaints.front(), (Rect{0, 80, 600, 320}));
  w.Close();
}

TEST(Window, ResizingRaisesSizeChangedAgain) {
  auto root = twoColumnPage();
  auto w = uitest::showWindow(root, 1200, 800);
  std::vector<Size> sizes;
  root.SizeChanged([&](auto&&, SizeChangedEventArgs const& e) { sizes.push_back(e.NewSize()); });
  w.AppWindow().Resize({1099, 700});
  ASSERT_TRUE(uitest::pumpUntil([&] { return !sizes.empty(); }));
  EXPECT_EQ(sizes.back(), (Size{1099, 700}));
  EXPECT_EQ(root.ActualWidth(), 1099);
  w.Close();
}

TEST(Window, CloseFromALayoutHandlerClosesAndRaisesClosedOnce) {
  auto root = twoColumnPage();
  Window w;
  w.Content(root);
  int closed = 0;
  w.Closed([&](auto&&, auto&&) { ++closed; });
  root.SizeChanged([&](auto&&, auto&&) { w.Close(); });
  w.Activate();
  ASSERT_TRUE(uitest::pumpUntil([&] { return closed == 1; }));
  uitest::drain();
  EXPECT_FALSE(w.Visible());
  EXPECT_EQ(closed, 1);
}

TEST(Window, ClosedHandlerCanKeepTheWindowOpen) {
  auto w = uitest::showWindow(twoColumnPage(), 400, 300);
  int attempts = 0;
  w.Closed([&](auto&&, WindowEventArgs const& e) {
    ++attempts;
    e.Handled(attempts == 1);
  });
  w.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return attempts == 1; }));
  EXPECT_TRUE(w.Visible());
  w.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !w.Visible(); }));
}

// A program that ends with its main window: the loop ends though another
// window is open, and that window leaves the screen with it, without a
// Closed of its own (the program tears it down itself).
TEST(Window, ExitFromTheMainWindowsClosedEndsTheLoopAndHidesTheOthers) {
  auto main = uitest::showWindow(twoColumnPage(), 400, 300);
  auto other = uitest::showWindow(twoColumnPage(), 300, 200);
  int otherClosed = 0;
  other.Closed([&](auto&&, auto&&) { ++otherClosed; });
  main.Closed([](auto&&, WindowEventArgs const&) { Application::Exit(0); });
  main.Close();
  // Only a loop that never ends meets this.
  QTimer hung;
  hung.setSingleShot(true);
  QObject::connect(&hung, &QTimer::timeout, [] { Application::Exit(1); });
  hung.start(60000);
  EXPECT_EQ(Application::Current()->Run(), 0);
  EXPECT_FALSE(main.Visible());
  EXPECT_FALSE(other.Visible());
  EXPECT_EQ(otherClosed, 0);
  other.Close();
  uitest::drain();
}

TEST(Window, ElementsAddedLaterAreLoadedAndLaidOut) {
  auto root = twoColumnPage();
  auto w = uitest::showWindow(root, 800, 600);
  Border added;
  added.Width(40);
  added.Height(30);
  added.HorizontalAlignment(HorizontalAlignment::Left);
  added.VerticalAlignment(VerticalAlignment::Top);
  added.Background(SolidColorBrush(Colors::White()));
  Grid::SetColumn(added, 1);
  bool loaded = false;
  added.Loaded([&](auto&&, auto&&) { loaded = true; });
  root.Children().Append(added);
  EXPECT_FALSE(loaded);
  ASSERT_TRUE(uitest::pumpUntil([&] { return loaded; }));
  EXPECT_EQ(uitest::boundsInWindow(added), (Rect{284, 0, 40, 30}));
  bool unloaded = false;
  added.Unloaded([&](auto&&, auto&&) { unloaded = true; });
  root.Children().RemoveAtEnd();
  ASSERT_TRUE(uitest::pumpUntil([&] { return unloaded; }));
  w.Close();
}

TEST(Window, VisibilityOpacityAndZIndexReachTheWidgets) {
  auto root = XamlReader::Load(std::u16string(u"<Grid") + kNs +
                               u"><Border x:Name='Low' Background='Red' Canvas.ZIndex='2'/>"
                               u"<Border x:Name='High' Background='Blue' Canvas.ZIndex='1' Margin='10'/></Grid>")
                  .as<Grid>();
  auto w = uitest::showWindow(root, 200, 200);
  QWidget* top = uitest::topWidget(w);
  // ZIndex 2 paints above ZIndex 1 although it comes first.
  EXPECT_EQ(top->childAt(100, 100), uitest::widgetOf(root.FindName(u"Low").as<Border>()));
  auto low = root.FindName(u"Low").as<Border>();
  low.Visibility(Visibility::Collapsed);
  uitest::drain();
  EXPECT_TRUE(uitest::widgetOf(low)->isHidden());
  EXPECT_EQ(top->childAt(100, 100), uitest::widgetOf(root.FindName(u"High").as<Border>()));
  EXPECT_EQ(top->grab().toImage().pixelColor(100, 100), QColor(0, 0, 255));
  root.Opacity(0.5);
  uitest::drain();
  // The blue border is drawn half transparent over the window.
  QColor c = top->grab().toImage().pixelColor(100, 100);
  EXPECT_LT(c.blue(), 250);
  EXPECT_GT(c.blue(), c.red());
  w.Close();
}

TEST(Window, FadedElementsReachTheWindowsPixels) {
  // What the window shows (its backing store), not a fresh rendering: each
  // change of opacity must repaint its element there, square or rounded,
  // next to another one (A and C) or apart (B).
  auto root = XamlReader::Load(std::u16string(u"<Grid") + kNs +
                               u" Background='Black'><Border x:Name='A' Background='White' Width='40' Height='40'"
                               u" HorizontalAlignment='Left' VerticalAlignment='Top' Margin='10'/>"
                               u"<Border x:Name='B' Background='White' Width='40' Height='40' CornerRadius='4'"
                               u" HorizontalAlignment='Left' VerticalAlignment='Top' Margin='120,90,0,0'/>"
                               u"<Border x:Name='C' Background='White' Width='40' Height='40'"
                               u" HorizontalAlignment='Left' VerticalAlignment='Top' Margin='55,10,0,0'/></Grid>")
                  .as<Grid>();
  auto w = uitest::showWindow(root, 200, 200);
  QWidget* top = uitest::topWidget(w);
  auto shown = [&](int x, int y) { return top->screen()->grabWindow(top->winId()).toImage().pixelColor(x, y).red(); };
  ASSERT_TRUE(uitest::pumpUntil([&] { return shown(30, 30) > 250 && shown(140, 110) > 250; }));
  for (double o : {0.5, 0.2, 1.0}) {
    root.FindName(u"A").as<Border>().Opacity(o);
    root.FindName(u"B").as<Border>().Opacity(o);
    root.FindName(u"C").as<Border>().Opacity(o);
    int expected = static_cast<int>(std::lround(255 * o));
    EXPECT_TRUE(uitest::pumpUntil([&] {
      return std::abs(shown(30, 30) - expected) <= 3 && std::abs(shown(140, 110) - expected) <= 3 &&
             std::abs(shown(75, 30) - expected) <= 3;
    })) << o << ": " << shown(30, 30) << " " << shown(140, 110) << " " << shown(75, 30);
    EXPECT_LE(shown(5, 5), 3);  // the background around them stays
  }
  // Driven by a storyboard: the frame's pass runs at the end of the clock's tick.
  DoubleAnimation fade;
  fade.From(1.0);
  fade.To(0.2);
  fade.Duration(DurationHelper::FromTimeSpan(std::chrono::milliseconds(150)));
  Storyboard::SetTarget(fade, root.FindName(u"A").as<Border>());
  Storyboard::SetTargetProperty(fade, u"Opacity");
  Storyboard sb;
  sb.Children().Append(fade);
  bool completed = false;
  sb.Completed([&](auto&&, auto&&) { completed = true; });
  sb.Begin();
  EXPECT_TRUE(uitest::pumpUntil([&] { return completed && std::abs(shown(30, 30) - 51) <= 3; })) << shown(30, 30);
  w.Close();
}

TEST(Window, OneContentDialogAtATime) {
  auto root = twoColumnPage();
  auto w = uitest::showWindow(root, 800, 600);
  ContentDialog first;
  first.XamlRoot(root.XamlRoot());
  first.Title(box_value(u"Birinci"));
  first.Content(box_value(u"İçerik"));
  first.PrimaryButtonText(u"Evet");
  first.CloseButtonText(u"Vazgeç");
  auto op = first.ShowAsync();
  EXPECT_EQ(op.Status(), AsyncStatus::Started);
  ContentDialog second;
  second.XamlRoot(root.XamlRoot());
  second.CloseButtonText(u"Tamam");
  try {
    second.ShowAsync();
    ADD_FAILURE() << "a second dialog opened";
  } catch (hresult_error const& e) {
    EXPECT_EQ(e.code(), static_cast<int32_t>(0x80000019));
    EXPECT_EQ(e.message(), u"Only a single ContentDialog can be open at any time.");
  }
  first.Hide();
  EXPECT_EQ(op.Status(), AsyncStatus::Started);  // completes from the event loop
  ASSERT_TRUE(uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; }));
  EXPECT_EQ(op.GetResults(), ContentDialogResult::None);
  // Once closed, another dialog may open.
  auto again = second.ShowAsync();
  second.Hide();
  ASSERT_TRUE(uitest::pumpUntil([&] { return again.Status() == AsyncStatus::Completed; }));
  w.Close();
}

IAsyncAction askAndRecord(ContentDialog dialog, std::vector<ContentDialogResult>& out) {
  out.push_back(co_await dialog.ShowAsync());
}

TEST(Window, DialogButtonsCompleteTheAwaitedResult) {
  auto root = twoColumnPage();
  auto w = uitest::showWindow(root, 800, 600);
  ContentDialog dialog;
  dialog.XamlRoot(root.XamlRoot());
  dialog.Title(box_value(u"Bağlantı isteği"));
  dialog.PrimaryButtonText(u"İzin ver");
  dialog.SecondaryButtonText(u"Yalnızca izle");
  dialog.CloseButtonText(u"Reddet");
  dialog.DefaultButton(ContentDialogButton::Primary);
  int primaryClicks = 0;
  bool cancelOnce = true;
  dialog.PrimaryButtonClick([&](auto&&, ContentDialogButtonClickEventArgs const& e) {
    ++primaryClicks;
    e.Cancel(cancelOnce);
    cancelOnce = false;
  });
  std::vector<ContentDialogResult> results;
  auto action = askAndRecord(dialog, results);
  uitest::drain();
  // Find the primary button through the layer: it is the dialog's first button.
  Button primaryButton{nullptr};
  std::function<void(DependencyObject const&)> walk = [&](DependencyObject const& d) {
    if (auto b = d.try_as<Button>(); b && !primaryButton && unbox_value_or<hstring>(b.Content(), u"") == u"İzin ver")
      primaryButton = b;
    for (int i = 0; i < VisualTreeHelper::GetChildrenCount(d); ++i) walk(VisualTreeHelper::GetChild(d, i));
  };
  walk(dialog);
  ASSERT_TRUE(primaryButton);
  uitest::click(w, primaryButton);  // cancelled by the handler: stays open
  EXPECT_EQ(primaryClicks, 1);
  EXPECT_TRUE(results.empty());
  uitest::click(w, primaryButton);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, (std::vector<ContentDialogResult>{ContentDialogResult::Primary}));
  EXPECT_EQ(action.Status(), AsyncStatus::Completed);
  w.Close();
}

// A dialog whose content starts with a text box takes what is typed at
// once into that box, after a hint above it too; a box that cannot take text
// (read-only) or comes after another control leaves the keyboard on the
// default button, where Enter answers the dialog, as a dialog without any box.
TEST(Window, ADialogStartingWithATextBoxTakesTheKeysTypedAtOnce) {
  struct Case {
    char const* name;
    std::function<UIElement(TextBox const&)> content;  // built around the box
    bool readOnly;
    bool boxGetsKeys;
  };
  auto stackOf = [](UIElement const& first, UIElement const& second) {
    StackPanel s;
    s.Children().Append(first);
    s.Children().Append(second);
    return s;
  };
  auto hint = [] {
    TextBlock t;
    t.Text(u"Kişinizi e-posta adresiyle listenize ekleyin.");
    return t;
  };
  std::vector<Case> const cases{
      {"the box alone", [](TextBox const& box) -> UIElement { return box; }, false, true},
      {"a hint, then the box", [&](TextBox const& box) -> UIElement { return stackOf(hint(), box); }, false, true},
      {"the box, then a hint", [&](TextBox const& box) -> UIElement { return stackOf(box, hint()); }, false, true},
      {"a check box, then the box",
       [&](TextBox const& box) -> UIElement {
         CheckBox check;
         check.Content(box_value(u"Fare ve klavye kontrolü"));
         return stackOf(check, box);
       },
       false, false},
      {"a read-only box", [](TextBox const& box) -> UIElement { return box; }, true, false},
  };
  auto root = twoColumnPage();
  auto w = uitest::showWindow(root, 800, 600);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    TextBox box;
    box.Text(u"Ev ");
    box.IsReadOnly(c.readOnly);
    ContentDialog dialog;
    dialog.XamlRoot(root.XamlRoot());
    dialog.Content(c.content(box));
    dialog.PrimaryButtonText(u"Kaydet");
    dialog.CloseButtonText(u"Vazgeç");
    dialog.DefaultButton(ContentDialogButton::Primary);
    auto op = dialog.ShowAsync();
    ASSERT_TRUE(uitest::typeText(QStringLiteral("Bilgisayarı")));
    EXPECT_EQ(box.Text(), c.boxGetsKeys ? u"Ev Bilgisayarı" : u"Ev ");
    if (!c.boxGetsKeys) {
      // The keyboard is on the default button: Enter answers with it.
      uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
      ASSERT_TRUE(uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; }));
      EXPECT_EQ(op.GetResults(), ContentDialogResult::Primary);
      continue;
    }
    dialog.Hide();
    ASSERT_TRUE(uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; }));
  }
  w.Close();
}

// The keyboard starts on the dialog's default button, or on its first one
// where it has none, so Enter and Space answer it as that button; Escape
// closes it whatever holds the keyboard. A message with "Tamam" alone heard
// Escape only.
TEST(Window, EnterAndSpaceAnswerADialogOnItsDefaultOrFirstButton) {
  struct Case {
    char const* name;
    char16_t const* primary;
    char16_t const* secondary;
    ContentDialogButton byDefault;
    ContentDialogResult answer;  // what Enter and Space give
  };
  std::vector<Case> const cases{
      {"Tamam alone", u"", u"", ContentDialogButton::None, ContentDialogResult::None},
      {"Tamam alone, its default", u"", u"", ContentDialogButton::Close, ContentDialogResult::None},
      {"default primary", u"Kaydet", u"", ContentDialogButton::Primary, ContentDialogResult::Primary},
      {"no default: the first button", u"Kaydet", u"", ContentDialogButton::None, ContentDialogResult::Primary},
      {"default secondary of three", u"İzin ver", u"Yalnızca izle", ContentDialogButton::Secondary,
       ContentDialogResult::Secondary},
      {"default close of three", u"İzin ver", u"Yalnızca izle", ContentDialogButton::Close, ContentDialogResult::None},
  };
  auto root = twoColumnPage();
  auto w = uitest::showWindow(root, 800, 600);
  struct Key {
    char const* name;
    int key;
    char const* text;
  };
  for (Case const& c : cases) {
    for (Key const& k : {Key{"Enter", Qt::Key_Return, "\r"}, Key{"Space", Qt::Key_Space, " "}, Key{"Escape", Qt::Key_Escape, "\x1b"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + k.name);
      ContentDialog dialog;
      dialog.XamlRoot(root.XamlRoot());
      dialog.Title(box_value(u"Uzak masaüstü"));
      dialog.Content(box_value(u"Önce bağlantı merkezinden bir bilgisayara bağlanın."));
      dialog.PrimaryButtonText(c.primary);
      dialog.SecondaryButtonText(c.secondary);
      dialog.CloseButtonText(u"Tamam");
      dialog.DefaultButton(c.byDefault);
      auto op = dialog.ShowAsync();
      uitest::drain();
      QWidget* keyboard = QApplication::focusWidget();
      ASSERT_NE(keyboard, nullptr);
      uitest::pressKey(keyboard, k.key, QString::fromLatin1(k.text));
      bool const answered = uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; });
      EXPECT_TRUE(answered);
      if (!answered) {
        dialog.Hide();
        uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; });
        continue;
      }
      EXPECT_EQ(op.GetResults(), k.key == Qt::Key_Escape ? ContentDialogResult::None : c.answer);
    }
  }
  w.Close();
}

TEST(Window, ClosingTheWindowEndsAnOpenDialogWithNone) {
  auto root = twoColumnPage();
  auto w = uitest::showWindow(root, 800, 600);
  ContentDialog dialog;
  dialog.XamlRoot(root.XamlRoot());
  dialog.CloseButtonText(u"Tamam");
  auto op = dialog.ShowAsync();
  w.Close();
  ASSERT_TRUE(uitest::pumpUntil([&] { return op.Status() == AsyncStatus::Completed; }));
  EXPECT_EQ(op.GetResults(), ContentDialogResult::None);
}

TEST(Window, DialogWithoutXamlRootFails) {
  ContentDialog dialog;
  EXPECT_THROW(dialog.ShowAsync(), hresult_error);
}

TEST(Window, FlyoutOpensAtItsTargetAndClosesOnAClickOutside) {
  auto root = XamlReader::Load(std::u16string(u"<Grid") + kNs +
                               u"><Button x:Name='Audio' Content='Ses' HorizontalAlignment='Center' VerticalAlignment='Bottom' Margin='0,0,0,20'/></Grid>")
                  .as<Grid>();
  auto w = uitest::showWindow(root, 800, 600);
  auto target = root.FindName(u"Audio").as<Button>();
  Flyout flyout;
  Border body;
  body.Width(200);
  body.Height(100);
  flyout.Content(body);
  target.Flyout(flyout);
  int closed = 0;
  flyout.Closed([&](auto&&, auto&&) { ++closed; });
  uitest::click(w, target);
  ASSERT_TRUE(flyout.IsOpen());
  uitest::drain();
  Rect t = uitest::boundsInWindow(target);
  Rect b = uitest::boundsInWindow(body);
  // Above the button (the default placement), centred on it.
  EXPECT_LT(b.Y + b.Height, t.Y);
  EXPECT_NEAR(b.X + b.Width / 2, t.X + t.Width / 2, 1);
  uitest::clickAt(w, QPoint(b.X + 10, b.Y + 10));  // inside: stays
  EXPECT_TRUE(flyout.IsOpen());
  uitest::clickAt(w, QPoint(5, 5));  // outside: light dismiss
  EXPECT_FALSE(flyout.IsOpen());
  ASSERT_TRUE(uitest::pumpUntil([&] { return closed == 1; }));
  w.Close();
}

TEST(Window, WheelScrollsTheScrollViewerUnderThePointer) {
  auto root = XamlReader::Load(std::u16string(u"<ScrollViewer x:Name='S'") + kNs +
                               u"><StackPanel><Border x:Name='First' Height='400' Background='Red'/>"
                               u"<Border Height='400' Background='Blue'/></StackPanel></ScrollViewer>")
                  .as<ScrollViewer>();
  auto w = uitest::showWindow(root, 300, 500);
  auto first = root.FindName(u"First").as<Border>();
  QWidget* target = uitest::widgetOf(first);
  // Qt passes only real (spontaneous) wheel events up to parent widgets, so
  // this one goes straight to the scroll viewer.
  QWidget* viewer = uitest::widgetOf(root);
  QPoint local(50, 50);
  QWheelEvent wheel(local, viewer->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewer, &wheel);
  uitest::drain();
  EXPECT_EQ(root.VerticalOffset(), 48);
  EXPECT_EQ(uitest::boundsInWindow(first).Y, -48);
  // The widget moved with the content, so the picture matches the layout.
  EXPECT_EQ(target->mapTo(uitest::topWidget(w), QPoint(0, 0)).y(), -48);
  root.ChangeView(std::nullopt, 10000.0, std::nullopt);
  EXPECT_EQ(root.VerticalOffset(), 300);
  w.Close();
}

// A long page in a scroll viewer: widgets exist for the rows near the
// viewport only, follow the scrolling, and the rows out of view are still
// laid out, sized and focusable.
TEST(Window, ScrollViewerMakesWidgetsOnlyNearItsViewport) {
  constexpr int kRows = 3000;
  ScrollViewer viewer;
  StackPanel panel;
  std::vector<TextBlock> texts;
  std::vector<Button> buttons;
  for (int i = 0; i < kRows; ++i) {
    Grid row;
    row.Height(30);
    ColumnDefinition a, b;
    b.Width(GridLengthHelper::Auto());
    row.ColumnDefinitions().Append(a);
    row.ColumnDefinitions().Append(b);
    TextBlock text;
    text.Text(u"Satır " + widen(std::to_string(i)));
    Button button;
    button.Content(box_value(u"Aç"));
    Grid::SetColumn(button, 1);
    row.Children().Append(text);
    row.Children().Append(button);
    panel.Children().Append(row);
    texts.push_back(text);
    buttons.push_back(button);
  }
  viewer.Content(panel);
  int lastSized = 0;
  texts.back().SizeChanged([&](auto&&, auto&&) { ++lastSized; });
  auto w = uitest::showWindow(viewer, 400, 300);
  ASSERT_TRUE(uitest::pumpUntil([&] { return lastSized > 0; }));
  EXPECT_EQ(viewer.ExtentHeight(), kRows * 30);
  EXPECT_GT(texts.back().ActualWidth(), 0);
  auto shownRows = [&] {
    std::vector<int> shown;
    for (int i = 0; i < kRows; ++i)
      if (QWidget* widget = uitest::widgetOf(texts[i])) {
        EXPECT_TRUE(widget->isVisible()) << i;
        shown.push_back(i);
      }
    return shown;
  };
  auto shown = shownRows();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 0);
  // The viewport's 10 rows and half a viewport below it.
  EXPECT_GE(shown.back(), 14);
  EXPECT_LT(shown.size(), 40u);
  EXPECT_EQ(uitest::widgetOf(buttons[kRows / 2]), nullptr);
  EXPECT_LT(uitest::topWidget(w)->findChildren<detail::ElementWidget*>().size(), 200u);

  viewer.ChangeView(std::nullopt, kRows * 30.0, std::nullopt);
  uitest::drain();
  shown = shownRows();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), kRows - 1);
  EXPECT_GT(shown.front(), kRows - 40);
  EXPECT_EQ(uitest::widgetOf(texts[0]), nullptr);
  EXPECT_EQ(uitest::boundsInWindow(texts.back()).Y, 270);

  // Focus reaches a row far out of view, which keeps its widget while it has it.
  ASSERT_TRUE(buttons[0].Focus(FocusState::Programmatic));
  uitest::drain();
  QWidget* focused = uitest::widgetOf(buttons[0]);
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(focused->hasFocus());
  viewer.ChangeView(std::nullopt, kRows * 15.0, std::nullopt);
  uitest::drain();
  EXPECT_EQ(uitest::widgetOf(buttons[0]), focused);
  EXPECT_TRUE(focused->hasFocus());
  EXPECT_EQ(uitest::widgetOf(texts[0]), nullptr);
  EXPECT_NE(uitest::widgetOf(texts[kRows / 2]), nullptr);

  // Thousands of rows leave at once and raise Unloaded.
  int unloaded = 0;
  for (int i = 0; i < kRows; i += 500) texts[i].Unloaded([&](auto&&, auto&&) { ++unloaded; });
  panel.Children().Clear();
  EXPECT_TRUE(uitest::pumpUntil([&] { return unloaded == kRows / 500; }));
  w.Close();
}

}  // namespace

namespace {

TEST(Window, AnyOpenChangedTellsWhenADialogOpensAndCloses) {
  auto root = XamlReader::Load(std::u16string(u"<Grid") + kNs + u"/>").as<Grid>();
  auto w = uitest::showWindow(root, 600, 400);
  std::vector<bool> seen;
  auto token = ContentDialog::AnyOpenChanged([&](bool open) { seen.push_back(open); });
  ContentDialog d;
  d.XamlRoot(root.XamlRoot());
  d.CloseButtonText(u"Kapat");
  EXPECT_FALSE(ContentDialog::IsAnyOpen());
  auto op = d.ShowAsync();
  EXPECT_TRUE(ContentDialog::IsAnyOpen());
  ASSERT_TRUE(uitest::pumpUntil([&] { return seen.size() == 1; }));
  d.Hide();
  ASSERT_TRUE(uitest::pumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_FALSE(ContentDialog::IsAnyOpen());
  ContentDialog::AnyOpenChanged(token);
  w.Close();
}

}  // namespace
