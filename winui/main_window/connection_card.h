#pragma once
// The connection card of the connection centre and what hangs on it: the
// target box, the connect button and its progress bar, the state line, the
// log, the warning bar of failures the user did not watch, and the remote
// sessions the window holds (shown, counted and ended from here).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

class Viewer;

class ConnectionCard {
 public:
  explicit ConnectionCard(WindowContext& window) : window_(window) {}
  ConnectionCard(ConnectionCard const&) = delete;
  ConnectionCard& operator=(ConnectionCard const&) = delete;

  // Finds the card's controls in the window's root.
  void attach();

  // A time-stamped line at the top of the log, which keeps the newest 30.
  void log(std::u16string_view text);
  // A failure the user did not watch happen: logged ("title · text" unless
  // `logged` says otherwise), and shown on the warning bar under the page's
  // heading until the user closes it.
  void showProblem(std::u16string const& title, std::u16string const& text, std::u16string_view logged = {});
  // The problem of that title is over: the warning bar goes if it shows it.
  void clearProblem(std::u16string const& title);

  // True when a session has an open connection and is not closing.
  bool anySessionOpen() const;
  // The state line: open while a session still has its connection, else
  // none (a failed attempt or an ended session leaves no stale line).
  void showState();
  // A session's progress line on the state line.
  void showProgress(std::u16string const& text);
  // The connection centre back on screen after a session page, with the
  // sidebar's highlight on it.
  void showCentre();
  // The DesktopSession button: the first live session's page, or a note.
  void showSession();
  // Marks every session closing and closes their own windows.
  void closeSessions();

  ui::TextBox Target{nullptr};
  ui::TextBlock ConnectionState{nullptr};
  ui::Button Connect{nullptr};
  ui::ProgressBar Connecting{nullptr};
  ui::StackPanel Logs{nullptr};
  // The warning bar, made at the first problem.
  ui::InfoBar problemBar{nullptr};
  // The deleter is bound where a session is made, so the card needs no
  // definition of Viewer to release them; the list is their only owner.
  std::vector<std::shared_ptr<Viewer>> viewers;

 private:
  WindowContext& window_;
};

}  // namespace nativeui
