#pragma once
// Finding text in text the way the platform's locale-independent search
// does it: Unicode case folding, no locale rules (a dotless ı is no I).
#include <memory>

#include "ui/foundation.h"

namespace ui {

// One text looked for in many (a filter over a list): prepared once.
class TextSearch {
 public:
  // Looks for `part` without regard to case; an empty part occurs everywhere.
  explicit TextSearch(hstring_view part);
  ~TextSearch();
  TextSearch(TextSearch&&) noexcept;
  TextSearch& operator=(TextSearch&&) noexcept;
  bool FoundIn(hstring_view text) const;

 private:
  struct Matcher;
  std::unique_ptr<Matcher> matcher_;
};

// True when `part` occurs in `text` without regard to case; an empty part
// occurs everywhere.
bool ContainsIgnoringCase(hstring_view text, hstring_view part);

}  // namespace ui
