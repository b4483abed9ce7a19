#pragma once
// A display connection owned by one thread, or used under one lock. Xlib's
// default handlers end the whole process on a protocol error or a lost
// server; a connection opened here records both instead, so a failed capture
// or injection becomes an ordinary error and the host keeps running.
#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

namespace hv::platform::x11 {

class Connection {
 public:
  // Nothing when the display cannot be opened.
  static std::unique_ptr<Connection> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return handle; }
  Window root() const { return DefaultRootWindow(handle); }
  const std::string& name() const { return displayName; }
  // The server went away; every later request fails at once.
  bool lost() const { return serverLost.load(); }

  // Protocol errors of this connection since the last call; 0 when none.
  // Call after a request with a reply, or after sync().
  int takeError() { return error.exchange(0); }
  // Waits until the server has handled every request sent so far.
  void sync() { XSync(handle, False); }

  // Size of the root window, read from the server (one round trip); empty
  // when the server is gone.
  bool rootSize(int& width, int& height);

 private:
  Connection(Display* display, std::string name);
  static int onError(Display* display, XErrorEvent* event);
  static int onIoError(Display* display);
  static void onIoExit(Display* display, void* self);

  Display* handle;
  std::string displayName;
  std::atomic<bool> serverLost{false};
  std::atomic<int> error{0};
};

}  // namespace hv::platform::x11
