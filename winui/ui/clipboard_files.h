#pragma once
// Copying files to the desktop clipboard as file managers do: text/uri-list
// with x-special/gnome-copied-files beside it.
#include <vector>

#include "ui/foundation.h"

namespace ui {

// Puts these local files on the clipboard as copied files. UI thread.
// False when this program does not hold the clipboard afterwards (another
// program took it, or the display refused), as OpenClipboard failing.
bool SetClipboardFiles(std::vector<hstring> const& paths);

}  // namespace ui
