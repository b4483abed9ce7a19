#include "ui/text_search.h"

#include <QString>

namespace ui {

bool ContainsIgnoringCase(hstring_view text, hstring_view part) {
  if (part.empty()) return true;
  // Views over the caller's text: no copy per row of a filtered list.
  QStringView const haystack(text.data(), static_cast<qsizetype>(text.size()));
  QStringView const needle(part.data(), static_cast<qsizetype>(part.size()));
  return haystack.contains(needle, Qt::CaseInsensitive);
}

}  // namespace ui
