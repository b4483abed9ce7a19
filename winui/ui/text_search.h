#pragma once
// Finding text in text the way the platform's locale-independent search
// does it: Unicode case folding, no locale rules (a dotless ı is no I).
#include "ui/foundation.h"

namespace ui {

// True when `part` occurs in `text` without regard to case; an empty part
// occurs everywhere.
bool ContainsIgnoringCase(hstring_view text, hstring_view part);

}  // namespace ui
