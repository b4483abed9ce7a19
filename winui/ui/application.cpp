#include "ui/application.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <mutex>

#include "ui/async.h"
#include "ui/detail/dispatch.h"
#include "ui/detail/dispatcher_impl.h"
#include "ui/detail/fonts.h"
#include "ui/desktop_reading.h"
#include "ui/display.h"

namespace ui {

namespace {

Application* g_current = nullptr;

std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::exception_ptr)>& unhandledHandler() {
  static std::function<void(std::exception_ptr)> h;
  return h;
}

}  // namespace

struct Application::State {
  std::unique_ptr<QApplication> app;
  // Qt's own texts (file dialogs, text-field menus) in the program's language.
  std::unique_ptr<QTranslator> qtTexts;
  DispatcherQueueController controller{nullptr};
};

Application::Application(int& argc, char** argv) : state_(new State) {
  // Qt aborts the process when its display cannot be opened; report instead.
  try {
    requireDisplay();
  } catch (...) {
    delete state_;
    throw;
  }
  awaitDesktopReading();
  // Fractional display scales (1.25, 1.5) stay fractional.
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  if (!QCoreApplication::instance()) state_->app = std::make_unique<QApplication>(argc, argv);
  releaseDisplayProbe();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(detail::uiFont(14, FontWeights::Normal()));
  // The program speaks Turkish whatever the desktop's language; a missing
  // translation leaves Qt's English.
  auto translator = std::make_unique<QTranslator>();
  if (translator->load(QLocale(QLocale::Turkish, QLocale::Turkey), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator.get()))
    state_->qtTexts = std::move(translator);
  state_->controller = DispatcherQueueController::CreateOnCurrentThread();
  g_current = this;
}

Application::~Application() {
  ShutdownDispatcher();
  if (g_current == this) g_current = nullptr;
  delete state_;
}

int Application::Run() {
  int const code = QApplication::exec();
  // The loop may end while windows are still open (the program ends with its
  // main window): they leave the screen now, not when their owners let go of
  // them after the shutdown's waits.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->hide();
  return code;
}

void Application::Exit(int code) { QCoreApplication::exit(code); }

Application* Application::Current() noexcept { return g_current; }

DispatcherQueue Application::DispatcherQueue() const { return state_->controller.DispatcherQueue(); }

void Application::ShutdownDispatcher() {
  if (state_->controller) state_->controller.ShutdownQueue();
}

void Application::UnhandledException(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lock(handlerMutex());
  unhandledHandler() = std::move(handler);
}

namespace detail {

void reportUnhandled(std::exception_ptr e) noexcept {
  std::function<void(std::exception_ptr)> h;
  {
    std::lock_guard lock(handlerMutex());
    h = unhandledHandler();
  }
  try {
    if (h) {
      h(e);
      return;
    }
    std::rethrow_exception(e);
  } catch (std::exception const& ex) {
    std::fprintf(stderr, "Unhandled exception in a UI handler: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception in a UI handler\n");
  }
}

}  // namespace detail

void fire_and_forget::promise_type::unhandled_exception() noexcept { detail::reportUnhandled(std::current_exception()); }

}  // namespace ui
