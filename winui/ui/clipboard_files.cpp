#include "ui/clipboard_files.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace ui {

bool SetClipboardFiles(std::vector<hstring> const& paths) {
  auto* c = QGuiApplication::clipboard();
  if (!c) return false;
  QList<QUrl> urls;
  QByteArray gnome("copy");
  for (auto const& p : paths) {
    QUrl const url = QUrl::fromLocalFile(QString::fromUtf16(p.data(), static_cast<qsizetype>(p.size())));
    urls.push_back(url);
    gnome += '\n';
    gnome += url.toEncoded();
  }
  auto* data = new QMimeData;
  data->setUrls(urls);
  data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
  c->setMimeData(data, QClipboard::Clipboard);
  if (c->ownsClipboard()) return true;
  // Platforms without selection owners (offscreen) keep the data in the
  // process: it is ours when it reads back as what was set.
  QMimeData const* now = c->mimeData(QClipboard::Clipboard);
  return now && now->data(QStringLiteral("x-special/gnome-copied-files")) == gnome;
}

}  // namespace ui
