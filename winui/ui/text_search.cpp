/*
 * Case-insensitive substring search: one Qt QStringMatcher is built per searched part and reused
 * by FoundIn for every text. An empty part builds no matcher, so FoundIn is true for any text.
 */
#include "ui/text_search.h"

#include <QString>
#include <QStringMatcher>

namespace ui {

// The matcher's skip table is built once, not for every text searched.
struct TextSearch::Matcher {
  // Members initialize in declaration order, so pattern must stay above matcher, which is built
  // from it.
  explicit Matcher(hstring_view part)
      : pattern(QString::fromUtf16(part.data(), static_cast<qsizetype>(part.size()))),
        matcher(pattern, Qt::CaseInsensitive) {}
  QString pattern;
  QStringMatcher matcher;
};

TextSearch::TextSearch(hstring_view part) {
  if (!part.empty()) matcher_ = std::make_unique<Matcher>(part);
}
TextSearch::~TextSearch() = default;
TextSearch::TextSearch(TextSearch&&) noexcept = default;
TextSearch& TextSearch::operator=(TextSearch&&) noexcept = default;

bool TextSearch::FoundIn(hstring_view text) const {
  if (!matcher_) return true;
  // indexIn gives -1 when absent, so a match at position 0 still counts.
  return matcher_->matcher.indexIn(QStringView(text.data(), static_cast<qsizetype>(text.size()))) >= 0;
}

bool ContainsIgnoringCase(hstring_view text, hstring_view part) { return TextSearch(part).FoundIn(text); }

}  // namespace ui
