// The main window's side of the remote sessions it holds: showing the live
// session's page and ending every session when the window closes.
#include "common.h"
#include "main_window/main_window.h"
#include "meetings/meeting_windows.h"

// The session page comes with the remote viewer; until it is part of the
// program no session can be open and the window has none to show or end.
#if __has_include("viewer/viewer.h")
#include "viewer/viewer.h"
#define HALVIO_HAS_VIEWER 1
#endif

namespace nativeui {

void Main::showSession() {
  if (closing.load()) return;
#ifdef HALVIO_HAS_VIEWER
  for (auto const& session : viewers) {
    if (!session || !session->connection || session->closing.load() || !session->pageRoot) continue;
    auto grid = root.as<ui::Grid>();
    for (auto const& child : grid.Children()) {
      auto element = child.try_as<ui::FrameworkElement>();
      if (element && ui::Grid::GetColumn(element) == 1) element.Visibility(ui::Visibility::Collapsed);
    }
    session->pageRoot.Visibility(ui::Visibility::Visible);
    if (session->imageHost) session->imageHost.Focus(ui::FocusState::Programmatic);
    return;
  }
#endif
  showMessage(root, u"Uzak masaüstü", u"Önce bağlantı merkezinden bir bilgisayara bağlanın.");
}

void Main::closeSessions() {
#ifdef HALVIO_HAS_VIEWER
  for (auto const& session : viewers) {
    if (!session) continue;
    try {
      if (session->mainWindow && session->mainWindow != window) session->mainWindow.Close();
    } catch (...) {
    }
    session->closing.exchange(true);
  }
#endif
}

bool anySessionOpen(Main* main) {
#ifdef HALVIO_HAS_VIEWER
  for (auto const& session : main->viewers)
    if (session && session->connection && !session->closing.load()) return true;
#else
  (void)main;
#endif
  return false;
}

bool signOutBusy(Main* main) { return main->sharingCard.sharing || anyMeetingInCall() || anySessionOpen(main); }

void showConnectionState(Main* main) {
  if (main->closing.load() || !main->ConnectionState) return;
  main->ConnectionState.Text(anySessionOpen(main) ? u"●  Uzak masaüstü açıldı" : u"○  Bağlantı yok");
}

void showConnectionCentre(Main* main) {
  if (main->closing.load()) return;
  findControl<ui::FrameworkElement>(main->root, u"ConnectionContent").Visibility(ui::Visibility::Visible);
  main->navigate(u"Home");
}

}  // namespace nativeui
