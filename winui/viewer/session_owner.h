#pragma once
// What a remote session needs of the window that holds it, beyond the
// window's context (its window, root, UI queue, test mode, closing flag, log
// and navigation): the sound panels kept in step, the host's event path for
// the session's sound events, the connection centre and its state line, and
// the bell of the session page. The session sees nothing else of the window.
#include <string>

#include <nlohmann/json.hpp>

#include "ui/ui.h"
#include "window_context.h"

namespace nativeui {

class Viewer;

class SessionOwner : public WindowContext {
 public:
  // Every open sound panel (only the session's, when given) redrawn.
  virtual void syncAudioPanels(Viewer* only) = 0;
  // A session's event that the window handles as its own host's.
  virtual void onHostEvent(nlohmann::json const& event) = 0;
  // The connection centre back on screen after a session page, with the
  // sidebar's highlight on it.
  virtual void showConnectionCentre() = 0;
  // The connection card's line: open while a session of the window still
  // has its connection, else none.
  virtual void showConnectionState() = 0;
  // A progress line of a connecting or open session on the state line.
  virtual void showConnectionProgress(std::u16string const& text) = 0;
  // A bell button of a page; it opens the window's notifications.
  virtual ui::Button bellButton(bool dot) = 0;

 protected:
  ~SessionOwner() = default;
};

}  // namespace nativeui
