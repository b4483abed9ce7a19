#pragma once
// What the first window needs of the desktop and takes long to read (the font
// configuration, the high-contrast settings, the window's icon file), read on
// a thread of its own while the program starts, so that the window finds it
// ready.
#include <string>

class QImage;
class QString;

namespace ui {

// Starts the reading; once, on the main thread, before ui::Application.
// `iconFile`, when given, is the picture the first window will take as its
// icon (AppWindow::SetIcon).
void startDesktopReading(std::u16string iconFile = {});
// Waits until the font configuration is read (the settings may still be
// read meanwhile); nothing when the reading was not started.
// ui::Application calls it before Qt starts.
void awaitDesktopReading();
// The icon picture read for `file`, once; false (and `image` untouched) when
// none was read for that file, and the caller reads it itself.
bool takeIconRead(QString const& file, QImage& image);

}  // namespace ui
