/*
 * Reads and writes the desktop clipboard through Qt's application clipboard, converting between
 * UTF-16 hstrings and QString. When no clipboard exists, each call does nothing or returns an
 * empty result.
 */
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace ui {

void Clipboard::SetText(hstring_view text) {
  if (auto* c = QGuiApplication::clipboard()) c->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

hstring Clipboard::GetText() {
  auto* c = QGuiApplication::clipboard();
  return c ? c->text().toStdU16String() : hstring();
}

std::vector<hstring> Clipboard::GetFiles(size_t limit) {
  std::vector<hstring> out;
  auto* c = QGuiApplication::clipboard();
  QMimeData const* data = c ? c->mimeData() : nullptr;
  if (!data || !data->hasUrls()) return out;
  for (QUrl const& url : data->urls()) {
    if (out.size() >= limit) break;
    // Skipped entries do not count toward limit, so limit caps the paths returned, not the entries
    // scanned.
    if (!url.isLocalFile()) continue;
    QString path = url.toLocalFile();
    if (!path.isEmpty()) out.push_back(path.toStdU16String());
  }
  return out;
}

}  // namespace ui
