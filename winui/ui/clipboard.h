#pragma once
// The desktop clipboard: text, and the list of files another program copied
// (text/uri-list).
#include <cstddef>
#include <vector>

#include "ui/foundation.h"

namespace ui {

struct Clipboard {
  static void SetText(hstring_view text);
  static hstring GetText();
  // Local files on the clipboard in its order, at most `limit` of them;
  // entries that are not local files are skipped.
  static std::vector<hstring> GetFiles(size_t limit);
};

}  // namespace ui
