// What the program needs of the UI layer at its edges: a report instead of an
// abort without a display, signals delivered on the UI thread, and the box
// for fatal errors.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/application.h"
#include "ui/display.h"
#include "ui/message_box.h"
#include "ui/signal_watcher.h"

namespace {

// The static keeps a single temporary folder for the whole process, so every test that calls this
// points XDG_RUNTIME_DIR at the same folder and not at whatever the environment held.
void privateRuntimeFolder() {
  static auto const folder = hv::test::makeTempFolder("halvio-layer-run");
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

// With no platform chosen and DISPLAY naming a display the test expects to be absent, construction
// must throw display_unavailable carrying that name and leave xcb chosen.
TEST(DisplayTest, ApplicationWithoutDisplayReportsInsteadOfAborting) {
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("DISPLAY", ":65001", 1);
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  try {
    // Reaching the next line means the construction succeeded, which fails the test.
    ui::Application application(argc, argv);
    FAIL() << "an application without a display";
  } catch (ui::display_unavailable const& error) {
    EXPECT_EQ(error.DisplayName(), ":65001");
  }
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
  EXPECT_FALSE(ui::hasX11Display());
}

// A platform set beforehand is kept even with DISPLAY unset, so requireDisplay does not throw, yet
// no X11 display counts as present.
TEST(DisplayTest, ChosenPlatformIsLeftAlone) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("DISPLAY");
  EXPECT_NO_THROW(ui::requireDisplay());
  EXPECT_FALSE(ui::hasX11Display());
  // Offscreen, a fatal error is reported on stderr and in the file only.
  EXPECT_FALSE(ui::ShowErrorMessageBox(u"Halvio", u"Main.xaml pakette bulunamadı."));
}

// On the offscreen platform the question is never put: the call returns false, makes no top-level
// widget and never calls back.
TEST(DisplayTest, OffscreenNobodyIsAsked) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  privateRuntimeFolder();
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  bool called = false;
  EXPECT_FALSE(ui::AskYesNoMessageBox(u"Halvio", u"?", [&](bool) { called = true; }));
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  EXPECT_FALSE(called);
}

TEST(SignalWatcherTest, EachSignalArrivesOnTheUiThread) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  privateRuntimeFolder();
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  ui::Application application(argc, argv);
  // SIGUSR1's disposition before the watcher exists, compared at the end to show that destroying
  // the watcher puts it back.
  struct sigaction before {};
  ::sigaction(SIGUSR1, nullptr, &before);
  std::vector<int> received;
  bool onUiThread = true;
  {
    // The inner scope ends the watcher before the disposition is read again.
    ui::SignalWatcher watcher({SIGUSR1, SIGUSR2}, [&](int signal) {
      onUiThread = onUiThread && application.DispatcherQueue().HasThreadAccess();
      received.push_back(signal);
      // Exiting after the second signal ends Run, and the 30-second timer below ends it with code
      // 1 if a signal never comes, so the test cannot hang.
      if (received.size() == 2) ui::Application::Exit(0);
    });
    // The signals come from another thread while Run is processing events, and they still have to
    // reach the callback on the UI thread.
    std::thread sender([] {
      ::kill(::getpid(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(::getpid(), SIGUSR2);
    });
    QTimer::singleShot(30000, [] { ui::Application::Exit(1); });
    application.Run();
    sender.join();
  }
  // The kernel may hand the two to different threads, so their order is not promised.
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<int>{SIGUSR1, SIGUSR2}));
  EXPECT_TRUE(onUiThread);
  struct sigaction after {};
  ::sigaction(SIGUSR1, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

class ErrorMessageBoxTest : public ::testing::Test {
 protected:
  // The xvfb member is built before SetUp, so DISPLAY can name its server; clearing the platform
  // variable lets the default platform pick that display.
  void SetUp() override {
    ::unsetenv("QT_QPA_PLATFORM");
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    privateRuntimeFolder();
  }
  // Calls act with the box once it shows.
  void whenShown(std::function<void(QMessageBox*)> act) {
    // The box call blocks until the box closes, so this timer polls every 20 ms. It stops and
    // deletes itself before act runs, so act runs once, on the first visible box.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible()) {
          timer->stop();
          timer->deleteLater();
          act(box);
          return;
        }
      }
    });
    timer->start(20);
  }
  hv::test::XvfbServer xvfb{800, 600};
};

// What a shown box held.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  // Copies what the box shows while it is still open; buttons are recorded in the order the box
  // lists them.
  void record(QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    for (QAbstractButton* button : box->buttons()) buttons << button->text();
  }
};

TEST_F(ErrorMessageBoxTest, ShowsCaptionTextErrorIconAndTamam) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  SeenBox seen;
  whenShown([&](QMessageBox* box) {
    seen.record(box);
    // Clicking the single button closes the box, which lets ShowErrorMessageBox return.
    box->buttons().front()->click();
  });
  EXPECT_TRUE(ui::ShowErrorMessageBox(u"Halvio", u"Main.xaml pakette bulunamadı."));
  EXPECT_EQ(seen.title, QString::fromUtf8("Halvio"));
  EXPECT_EQ(seen.text, QString::fromUtf8("Main.xaml pakette bulunamadı."));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("Tamam")});
}

// A SIGTERM sent while the box is open must close it, and ShowErrorMessageBox still returns true.
TEST_F(ErrorMessageBoxTest, SigtermClosesTheBox) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  whenShown([](QMessageBox*) { ::kill(::getpid(), SIGTERM); });
  EXPECT_TRUE(ui::ShowErrorMessageBox(u"Halvio · WinUI 3", u"x HRESULT=80004005"));
  // The default disposition is back once the box is gone.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Each way of ending the question, and the one answer it gives.
struct QuestionEnding {
  const char* name;
  std::function<void(QMessageBox*)> act;
  bool yes;
};

// sendEvent delivers both events straight to the box, without going through the window system, so
// the key acts at once.
void press(QWidget* target, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QApplication::sendEvent(target, &up);
}

QAbstractButton* buttonNamed(QMessageBox* box, const char* text) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == QString::fromUtf8(text)) return button;
  return nullptr;
}

using QuestionMessageBoxTest = ErrorMessageBoxTest;

// Six endings in turn, on the same application. Only clicking Evet gives true; Enter also gives
// false because Hayır is the default button.
TEST_F(QuestionMessageBoxTest, OnlyEvetIsYesAndHayirIsTheDefault) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  const std::vector<QuestionEnding> endings = {
      {"Evet", [](QMessageBox* box) { buttonNamed(box, "Evet")->click(); }, true},
      {"Hayır", [](QMessageBox* box) { buttonNamed(box, "Hayır")->click(); }, false},
      {"Enter", [](QMessageBox* box) { press(box, Qt::Key_Return); }, false},
      {"Escape", [](QMessageBox* box) { press(box, Qt::Key_Escape); }, false},
      {"CloseBox", [](QMessageBox* box) { box->close(); }, false},
      {"ProgramQuits", [](QMessageBox*) { QCoreApplication::quit(); }, false},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    SeenBox seen;
    whenShown([&](QMessageBox* box) {
      seen.record(box);
      ending.act(box);
    });
    std::vector<bool> answers;
    // The call returns at once and answers through the callback. The callback's exit(0) ends the
    // exec below, so each round checks exactly the one answer given.
    ASSERT_TRUE(ui::AskYesNoMessageBox(u"Halvio · Erişim izinleri", u"Ağ izni eklensin mi?", [&](bool yes) {
      answers.push_back(yes);
      QCoreApplication::exit(0);
    }));
    application.exec();
    EXPECT_EQ(answers, std::vector<bool>{ending.yes});
    EXPECT_EQ(seen.title, QString::fromUtf8("Halvio · Erişim izinleri"));
    EXPECT_EQ(seen.text, QString::fromUtf8("Ağ izni eklensin mi?"));
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("Evet"), QString::fromUtf8("Hayır")}));
    // Handles the events this round left behind before the next box is asked.
    QApplication::processEvents();
  }
}

}  // namespace
