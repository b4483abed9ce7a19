// Window operations that need a real X server: the attention request and
// un-minimising without un-maximising.
#include <gtest/gtest.h>

#include <QWidget>

#include "ui_test_support.h"
#include "x11_session.h"

using namespace ui;

namespace {

TEST(WindowX11, AttentionRequestSetsAndClearsTheUrgencyHint) {
  Grid root;
  auto w = uitest::showWindow(root, 300, 200);
  uitest::X11Client x;
  ASSERT_TRUE(x.ok());
  EXPECT_FALSE(x.urgent(w.NativeHandle()));
  RequestAttention(w, true);
  EXPECT_TRUE(IsAttentionRequested(w));
  EXPECT_TRUE(x.urgent(w.NativeHandle()));
  RequestAttention(w, false);
  EXPECT_FALSE(x.urgent(w.NativeHandle()));
  w.Close();
}

TEST(WindowX11, RestoreKeepsMaximisedAndShowsTheWindow) {
  Grid root;
  auto w = uitest::showWindow(root, 300, 200);
  QWidget* top = uitest::topWidget(w);
  top->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
  uitest::drain();
  RestoreAndActivate(w);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !(top->windowState() & Qt::WindowMinimized); }));
  EXPECT_TRUE(top->windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(top->isVisible());
  w.Close();
}

// A window made and resized before it is first shown takes its buffer's
// pages on another thread; a larger size replaces that buffer, which must
// not go while the thread still writes into it.
TEST(WindowX11, GrowingBeforeTheFirstShowWaitsForTheBuffersPages) {
  for (int round = 0; round < 10; ++round) {
    Grid root;
    Window w;
    w.Content(root);
    uitest::topWidget(w)->winId();  // its native window, as the program's main window has
    for (int size = 0; size < 8; ++size) w.AppWindow().Resize({1200 + 200 * size, 800 + 120 * size});
    w.Activate();
    ASSERT_TRUE(uitest::pumpUntil([&] { return w.Visible(); }));
    w.Close();
    uitest::drain();
  }
}

}  // namespace
