#pragma once
// What the first window needs of the desktop and takes long to read (the font
// configuration, the high-contrast settings), read on a thread of its own
// while the program starts, so that the window finds it ready.
namespace ui {

// Starts the reading; once, on the main thread, before ui::Application.
void startDesktopReading();
// Waits until the reading has ended; nothing when it was not started.
// ui::Application calls it before Qt starts.
void awaitDesktopReading();

}  // namespace ui
