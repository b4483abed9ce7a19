#pragma once
// XTEST key presses on an X server, kept apart from Qt's headers (Xlib's
// macros clash with them).
#include <string>

namespace uitest {

class FakeKeys {
 public:
  explicit FakeKeys(std::string const& display);
  ~FakeKeys();
  FakeKeys(FakeKeys const&) = delete;
  FakeKeys& operator=(FakeKeys const&) = delete;
  bool ok() const noexcept { return dpy_ != nullptr; }
  void key(unsigned keycode, bool down);
  bool numLock();

 private:
  void* dpy_ = nullptr;
};

}  // namespace uitest
