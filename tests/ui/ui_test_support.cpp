/*
 * Creates the application once for the whole test run through a global gtest environment. That
 * environment chooses an offscreen Qt platform unless one is already set, uses a throwaway runtime
 * directory and turns high contrast off. The helpers drive the Qt event loop with pumpUntil and
 * drain, and showWindow builds on them to wait until content is loaded. The rest map elements to
 * widgets and window pixels, measure grabbed pictures, and send synthetic clicks and keys. The
 * input helpers end with drain, so a test sees each click or key already handled. ScopedEnv sets
 * or unsets an environment variable for one scope.
 */
#include "ui_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest/QTest>
#include <cmath>
#include <filesystem>

#include "ui/detail/element.h"
#include "ui/detail/window_impl.h"

namespace uitest {

namespace {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before the application is constructed, since Qt picks its platform at startup.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char dir[] = "/tmp/halvio-ui-test-XXXXXX";
    // mkdtemp fills in the XXXXXX of dir in place. If it fails, XDG_RUNTIME_DIR is left alone and
    // runtimeDir_ stays empty, so TearDown removes nothing.
    if (mkdtemp(dir)) {
      runtimeDir_ = dir;
      setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    setenv("HALVIO_HIGH_CONTRAST", "0", 1);
    // These are static so they outlive the application object they are handed to.
    static int argc = 1;
    static char name[] = "halvio-ui-test";
    static char* argv[] = {name, nullptr};
    app_ = new ui::Application(argc, argv);
  }
  void TearDown() override {
    // Pending events and deferred deletes run while the application still exists.
    drain();
    delete app_;
    app_ = nullptr;
    std::error_code ec;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ec);
  }

 private:
  ui::Application* app_ = nullptr;
  std::string runtimeDir_;
};

// Registered during static initialisation so gtest runs SetUp before the first test. gtest then
// owns the environment object.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace

bool pumpUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout) {
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(static_cast<int>(timeout.count()));
  // Conditions that other threads change are looked at again now and then.
  QTimer recheck;
  // This timer has no slot. Its timeouts only wake WaitForMoreEvents, so done() is evaluated at
  // least every 10 ms.
  recheck.start(10);
  while (!done()) {
    // Once the single-shot deadline has fired, one last check of done() decides the result.
    if (!deadline.isActive()) return done();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void drain() {
  // Several passes, because handling one event can post more. Deferred deletes are then sent
  // explicitly so objects scheduled with deleteLater are gone before the caller continues.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QWidget* topWidget(ui::Window const& window) { return ui::detail::impl_of<ui::detail::WindowImpl>(window)->top; }

QWidget* widgetOf(ui::UIElement const& element) {
  return ui::detail::impl_of<ui::detail::UIElementImpl>(element)->widget();
}

// Waits for both Loaded and visibility when the content is a FrameworkElement, otherwise only for
// visibility. The window is returned whether or not the wait timed out.
ui::Window showWindow(ui::UIElement const& content, int width, int height) {
  ui::Window w;
  w.Content(content);
  w.AppWindow().Resize({width, height});
  w.Activate();
  bool loaded = false;
  if (auto fe = content.try_as<ui::FrameworkElement>()) {
    fe.Loaded([&loaded](auto&&, auto&&) { loaded = true; });
    pumpUntil([&] { return loaded && w.Visible(); });
  } else {
    pumpUntil([&] { return w.Visible(); });
  }
  return w;
}

ui::Rect boundsInWindow(ui::UIElement const& element) {
  // TransformToVisual(nullptr) maps the element's top-left into window coordinates, and RenderSize
  // gives the extent.
  ui::Point p = element.TransformToVisual(nullptr).TransformPoint({0, 0});
  ui::Size s = element.RenderSize();
  return {p.X, p.Y, s.Width, s.Height};
}

QRect pixelBounds(ui::UIElement const& element) {
  ui::Rect const r = boundsInWindow(element);
  // Each field is rounded on its own, so X 10.5 and Width 20.4 give 11 and 20.
  return QRect(static_cast<int>(std::lround(r.X)), static_cast<int>(std::lround(r.Y)),
               static_cast<int>(std::lround(r.Width)), static_cast<int>(std::lround(r.Height)));
}

QImage windowPicture(ui::Window const& window) { return topWidget(window)->grab().toImage(); }

int pixelsOtherThan(QImage const& picture, QRect area, QColor colour) {
  area = area.intersected(picture.rect());
  int other = 0;
  // QRect bottom() and right() are inclusive, hence <=.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (picture.pixelColor(x, y).rgb() != colour.rgb()) ++other;
  return other;
}

// Cuts the area into bands of lineHeight and counts the bands holding any pixel unlike the area's
// top-left pixel.
int linesInked(QImage const& picture, QRect area, double lineHeight) {
  area = area.intersected(picture.rect());
  // A lineHeight under 1 would make the band loop step too little to end in reasonable time, so it
  // returns 0 instead.
  if (area.isEmpty() || lineHeight < 1) return 0;
  QRgb const background = picture.pixel(area.topLeft());
  int inked = 0;
  // Band edges are rounded. With height 50 and lineHeight 16, bands start at 0, 16, 32 and 48, and
  // the last covers rows 48..49. A trailing sliver under half a pixel gets no band.
  for (double top = 0; top + 0.5 < area.height(); top += lineHeight) {
    bool ink = false;
    int const end = std::min(area.height(), static_cast<int>(std::lround(top + lineHeight)));
    for (int y = area.top() + static_cast<int>(std::lround(top)); y < area.top() + end && !ink; ++y)
      for (int x = area.left(); x <= area.right() && !ink; ++x) ink = picture.pixel(x, y) != background;
    inked += ink;
  }
  return inked;
}

TextLinesSeen textLinesSeen(ui::TextBox const& box) {
  TextLinesSeen seen;
  QWidget* w = widgetOf(box);
  auto* edit = w ? w->findChild<QPlainTextEdit*>() : nullptr;
  // With no editor, or a hidden one, both counts stay zero.
  if (!edit || !edit->isVisible()) return seen;
  // What the window shows of the editor's page, in the page's coordinates.
  QRect const shown = edit->viewport()->visibleRegion().boundingRect();
  for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
    QTextLayout const* layout = block.layout();
    if (!layout) continue;
    for (int i = 0; i < layout->lineCount(); ++i) {
      QTextLine const line = layout->lineAt(i);
      QTextCursor at(edit->document());
      at.setPosition(block.position() + line.textStart());
      // Where the line starts on the page: the caret before its first character.
      QRect const start = edit->cursorRect(at);
      // Lines reaching past the top or bottom of the shown area are neither counted as in view nor
      // as cut.
      if (start.top() < shown.top() || start.bottom() > shown.bottom()) continue;
      ++seen.inView;
      double const right = start.left() + line.naturalTextWidth();
      // A line is cut if it starts left of the view or its natural width runs past the right edge.
      // The +1 allows for QRect's inclusive right().
      if (start.left() < shown.left() || right > shown.right() + 1) ++seen.cut;
    }
  }
  return seen;
}

void clickAt(ui::Window const& window, QPoint p, Qt::KeyboardModifiers mods) {
  QWidget* top = topWidget(window);
  // childAt returns the deepest widget under p. The window itself takes the click when nothing is
  // there, and the point is mapped into the target's own coordinates.
  QWidget* target = top->childAt(p);
  if (!target) target = top;
  QTest::mouseClick(target, Qt::LeftButton, mods, target->mapFrom(top, p));
  drain();
}

void click(ui::Window const& window, ui::UIElement const& element, Qt::KeyboardModifiers mods) {
  ui::Rect r = boundsInWindow(element);
  // Clicks the truncated centre of the element's window bounds.
  clickAt(window, QPoint(static_cast<int>(r.X + r.Width / 2), static_cast<int>(r.Y + r.Height / 2)), mods);
}

void pressKey(QWidget* target, int qtKey, QString const& text, Qt::KeyboardModifiers mods) {
  QKeyEvent press(QEvent::KeyPress, qtKey, mods, text);
  QKeyEvent release(QEvent::KeyRelease, qtKey, mods, text);
  // sendEvent delivers both events synchronously, before drain runs what they posted.
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
  drain();
}

bool typeText(QString const& text) {
  if (!QApplication::focusWidget()) return false;
  for (QChar const c : text) {
    // Focus is read again for each character because typing can move it. Losing it midway returns
    // false with part of the text already typed.
    QWidget* target = QApplication::focusWidget();
    if (!target) return false;
    // Key_unknown carries the character only as text, which is what text widgets insert.
    pressKey(target, Qt::Key_unknown, QString(c));
  }
  return true;
}

QString numberedText(int marks) {
  QString out;
  for (int i = 1; i <= marks; ++i)
    out += (i % 2 ? QStringLiteral("Ü") : QStringLiteral("Ş")) + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
  return out;
}

ScopedEnv::ScopedEnv(char const* name, char const* value) : name_(name) {
  char const* old = std::getenv(name);
  // The old value is copied into old_ because the pointer from getenv can change with later setenv
  // calls.
  had_ = old != nullptr;
  if (had_) old_ = old;
  // A null value unsets the variable for the scope instead of setting it.
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // Puts back the saved value, or unsets the variable if it had none before.
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

}  // namespace uitest
