#include "ui/display_watch.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdio>
#include <utility>

#include "ui/detail/window_impl.h"

namespace ui {

namespace {

std::function<void()> g_handler;
QtMessageHandler g_previous = nullptr;
bool g_ran = false;

bool onUiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool displayBroken() {
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  return connection && xcb_connection_has_error(connection) != 0;
}

void passOn(QtMsgType type, QMessageLogContext const& context, QString const& text) {
  if (g_previous) {
    g_previous(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}

// Qt's X11 platform says this once, on the UI thread at the top of its event
// processing (nothing of the program's is running), and calls exit(1) right
// after; the text alone is not trusted, the connection must be broken too.
bool isTheLastWord(QtMsgType type, QString const& text) {
  return type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")) && onUiThread() &&
         displayBroken();
}

void closeEveryWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<detail::WindowWidget*>(widget);
    if (window && window->owner && !window->owner->closed) window->close();
  }
}

void watch(QtMsgType type, QMessageLogContext const& context, QString const& text) {
  passOn(type, context, text);
  if (g_ran || !g_handler || !isTheLastWord(type, text)) return;
  g_ran = true;
  try {
    closeEveryWindow();
    g_handler();
  } catch (...) {
    // Qt ends the process next in any case; what was done is done.
  }
}

}  // namespace

DisplayWatch::DisplayWatch(std::function<void()> handler) {
  g_handler = std::move(handler);
  g_ran = false;
  g_previous = qInstallMessageHandler(watch);
}

DisplayWatch::~DisplayWatch() {
  qInstallMessageHandler(g_previous);
  g_previous = nullptr;
  g_handler = nullptr;
}

}  // namespace ui
