#pragma once
// What the first window needs of the desktop and takes long to read (the font
// configuration, the high-contrast settings), read on a thread of its own
// while the program starts, so that the window finds it ready.
namespace ui {

// Starts the reading; once, on the main thread, before ui::Application.
void startDesktopReading();
// Waits until the font configuration is read (the settings may still be
// read meanwhile); nothing when the reading was not started.
// ui::Application calls it before Qt starts.
void awaitDesktopReading();

}  // namespace ui
