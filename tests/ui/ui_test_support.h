#pragma once
// Shared by the UI layer's tests: one application per test process on Qt's
// offscreen platform (a private XDG_RUNTIME_DIR, high contrast off unless a
// test turns it on), waiting on the event loop, and finding the widgets
// behind elements to click them.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "ui/ui.h"

#include <ostream>

// Rectangles in failure messages as their numbers.
inline void PrintTo(QRect const& r, std::ostream* out) {
  *out << "(" << r.x() << ", " << r.y() << ") " << r.width() << " × " << r.height();
}

namespace uitest {

// Runs the event loop until `done` holds or the time is up; returns `done()`.
// The limit only ends a wait for something that will never come: a loaded
// machine may take many seconds for what takes milliseconds when idle.
bool pumpUntil(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Runs what is queued now (posted jobs, deferred window operations, layout).
void drain();

// A window of the given client size showing `content`, activated and laid out.
ui::Window showWindow(ui::UIElement const& content, int width = 800, int height = 600);
QWidget* topWidget(ui::Window const& window);
QWidget* widgetOf(ui::UIElement const& element);
// The element's bounds in window coordinates.
ui::Rect boundsInWindow(ui::UIElement const& element);
// The element's bounds in whole window pixels.
QRect pixelBounds(ui::UIElement const& element);
// The window's picture as it is painted now.
QImage windowPicture(ui::Window const& window);
// How many pixels of the picture's area (clipped to the picture) are not the colour.
int pixelsOtherThan(QImage const& picture, QRect area, QColor colour);
// How many lines of text the picture shows in the area: of the area cut
// into lines of lineHeight from its top, those holding a pixel unlike the
// area's top-left one (its background).
int linesInked(QImage const& picture, QRect area, double lineHeight);
// The lines of a multi-line box's text that the window shows (those in its
// scrolled view, not cut off at the top or bottom by what is around it), and
// how many of them are cut at the side: their text runs past what the window
// shows of the box, by the box's own edge or by anything around it.
struct TextLinesSeen {
  int inView = 0;
  int cut = 0;
};
TextLinesSeen textLinesSeen(ui::TextBox const& box);
// A left click at the centre of the element, delivered like a real one.
void click(ui::Window const& window, ui::UIElement const& element, Qt::KeyboardModifiers mods = Qt::NoModifier);
void clickAt(ui::Window const& window, QPoint windowPoint, Qt::KeyboardModifiers mods = Qt::NoModifier);
void pressKey(QWidget* target, int qtKey, QString const& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier);
// Types the text a key at a time into whatever holds the keyboard focus, as
// a person's keys go; false (and nothing typed) when nothing holds it.
bool typeText(QString const& text);
// Numbered marks, as a person checking a box types them: "Ü001Ş002Ü003…".
QString numberedText(int marks);

// Sets or clears an environment variable for the rest of the test.
class ScopedEnv {
 public:
  ScopedEnv(char const* name, char const* value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

inline constexpr char16_t const* kNs =
    u" xmlns='http://schemas.microsoft.com/winfx/2006/xaml/presentation'"
    u" xmlns:x='http://schemas.microsoft.com/winfx/2006/xaml'";

}  // namespace uitest
