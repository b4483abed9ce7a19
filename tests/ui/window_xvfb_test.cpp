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

}  // namespace
