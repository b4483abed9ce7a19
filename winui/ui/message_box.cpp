#include "ui/message_box.h"

#include <signal.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "ui/display.h"
#include "ui/signal_watcher.h"

namespace ui {

namespace {

QString toQString(hstring_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool ShowErrorMessageBox(hstring_view caption, hstring_view text) {
  if (!hasX11Display()) return false;
  // The box may come before the program's application object exists or
  // after it has gone; it then brings a Qt application of its own.
  static int argc = 1;
  static char name[] = "Halvio";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> ownApplication;
  if (!QCoreApplication::instance()) ownApplication = std::make_unique<QApplication>(argc, argv);
  releaseDisplayProbe();

  QMessageBox box(QMessageBox::Critical, toQString(caption), toQString(text), QMessageBox::NoButton);
  QPushButton* ok = box.addButton(QStringLiteral("Tamam"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  QEventLoop loop;
  QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
  SignalWatcher signalWatch({SIGINT, SIGTERM}, [&box](int) { box.done(0); });
  box.open();
  loop.exec();
  return true;
}

}  // namespace ui
