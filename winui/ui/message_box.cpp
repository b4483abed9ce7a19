#include "ui/message_box.h"

#include <signal.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <utility>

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

bool AskYesNoMessageBox(hstring_view caption, hstring_view text, std::function<void(bool yes)> answered) {
  if (!QCoreApplication::instance() || QGuiApplication::platformName() != QStringLiteral("xcb")) return false;
  auto* box = new QMessageBox(QMessageBox::Information, toQString(caption), toQString(text), QMessageBox::NoButton);
  QPushButton* yes = box->addButton(QStringLiteral("Evet"), QMessageBox::YesRole);
  QPushButton* no = box->addButton(QStringLiteral("Hayır"), QMessageBox::NoRole);
  box->setDefaultButton(no);
  box->setEscapeButton(no);
  // The box goes once it has answered; whatever ends it later answers nothing.
  auto pending = std::make_shared<std::function<void(bool)>>(std::move(answered));
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, pending](int) {
    box->deleteLater();
    if (auto answer = std::exchange(*pending, nullptr)) answer(box->clickedButton() == yes);
  });
  // The box keeps no program alive whose windows have closed; a program that
  // quits first answers No, so nobody waits for the box.
  box->setAttribute(Qt::WA_QuitOnClose, false);
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, box, [box] { box->reject(); });
  box->open();
  return true;
}

}  // namespace ui
