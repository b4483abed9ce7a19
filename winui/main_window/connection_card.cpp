// The connection card's log and warning bar, and the window's side of the
// remote sessions it holds: showing the live session's page, its state line
// and ending every session when the window closes.
//
// Failures of work the user did not watch (a sound device of the sharing, the
// public address, a session's sound after connecting) reach the connection
// page as a warning bar under its heading, besides the collapsed log.
#include "main_window/connection_card.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common.h"

// The session page comes with the remote viewer; until it is part of the
// program no session can be open and the window has none to show or end.
#if __has_include("viewer/viewer.h")
#include "files/files.h"
#include "viewer/viewer.h"
#define HALVIO_HAS_VIEWER 1
#endif

namespace nativeui {

namespace {

constexpr size_t kLogLines = 30;

}  // namespace

void ConnectionCard::attach() {
  auto const& root = window_.root;
  Target = findControl<ui::TextBox>(root, u"Target");
  ConnectionState = findControl<ui::TextBlock>(root, u"ConnectionState");
  Connect = findControl<ui::Button>(root, u"Connect");
  Logs = findControl<ui::StackPanel>(root, u"Logs");
  Connecting = findControl<ui::ProgressBar>(root, u"Connecting");
}

void ConnectionCard::log(std::u16string_view text) {
  if (window_.closing.load() || !Logs) return;
  std::time_t const now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d   ", local.tm_hour, local.tm_min, local.tm_sec);
  auto lines = Logs.Children();
  lines.InsertAt(0, makeText(fromUtf8(stamp) + std::u16string(text), 12, false, true));
  while (lines.Size() > kLogLines) lines.RemoveAtEnd();
}

void ConnectionCard::showProblem(std::u16string const& title, std::u16string const& text,
                                 std::u16string_view logged) {
  if (window_.closing.load()) return;
  if (logged.empty()) {
    log(title + u" · " + text);
  } else {
    log(logged);
  }
  if (!problemBar) {
    auto body = findControl<ui::StackPanel>(window_.root, u"ConnectionBody");
    problemBar = ui::InfoBar();
    problemBar.Severity(ui::InfoBarSeverity::Warning);
    problemBar.IsClosable(true);
    // Right under the page's heading, above the cards.
    body.Children().InsertAt(std::min<uint32_t>(1, body.Children().Size()), problemBar);
  }
  problemBar.Title(title);
  problemBar.Message(text);
  problemBar.IsOpen(true);
}

void ConnectionCard::clearProblem(std::u16string const& title) {
  if (window_.closing.load() || !problemBar || !problemBar.IsOpen()) return;
  if (std::u16string(problemBar.Title()) == title) problemBar.IsOpen(false);
}

void ConnectionCard::showSession() {
  if (window_.closing.load()) return;
#ifdef HALVIO_HAS_VIEWER
  for (auto const& session : viewers) {
    if (!session || !session->connection || session->closing.load() || !session->pageRoot) continue;
    auto grid = window_.root.as<ui::Grid>();
    for (auto const& child : grid.Children()) {
      auto element = child.try_as<ui::FrameworkElement>();
      if (element && ui::Grid::GetColumn(element) == 1) element.Visibility(ui::Visibility::Collapsed);
    }
    session->pageRoot.Visibility(ui::Visibility::Visible);
    // The page shown is the one lit: another page (contacts, support) may
    // have been chosen since the session's page opened.
    window_.navigate(u"DesktopSession");
    if (session->imageHost) session->imageHost.Focus(ui::FocusState::Programmatic);
    return;
  }
#endif
  showMessage(window_.root, u"Uzak masaüstü", u"Önce bağlantı merkezinden bir bilgisayara bağlanın.");
}

void ConnectionCard::closeSessions() {
#ifdef HALVIO_HAS_VIEWER
  for (auto const& session : viewers) {
    if (!session) continue;
    try {
      if (session->mainWindow && session->mainWindow != window_.window) session->mainWindow.Close();
      // An ended session's file centre too: the session let go of its page,
      // and with it of closing the centre with this window, when it ended.
      if (session->fileCentre) closeFileCentreWindow(*session->fileCentre);
    } catch (...) {
    }
    session->closing.exchange(true);
  }
#endif
}

bool ConnectionCard::anySessionOpen() const {
#ifdef HALVIO_HAS_VIEWER
  for (auto const& session : viewers)
    if (session && session->connection && !session->closing.load()) return true;
#endif
  return false;
}

void ConnectionCard::showState() {
  if (window_.closing.load() || !ConnectionState) return;
  ConnectionState.Text(anySessionOpen() ? u"●  Uzak masaüstü açıldı" : u"○  Bağlantı yok");
}

void ConnectionCard::showProgress(std::u16string const& text) {
  if (window_.closing.load() || !ConnectionState) return;
  ConnectionState.Text(text);
}

void ConnectionCard::showCentre() {
  if (window_.closing.load()) return;
  findControl<ui::FrameworkElement>(window_.root, u"ConnectionContent").Visibility(ui::Visibility::Visible);
  window_.navigate(u"Home");
}

}  // namespace nativeui
