#pragma once
// A system library the core binds at its first use rather than when the core
// itself is loaded: the big ones (HTTPS, WebRTC, sound) and the trees of
// libraries they pull in would otherwise all be bound before the program's
// window can show, for features most starts use late or never.
//
// Each such library has a table of the functions the core calls, resolved
// once as a whole. A caller asks for the table where it would have called
// the library; the first call binds it (others wait for that one), and a
// library or a function that cannot be found is a std::runtime_error with the
// feature's own text, never a half-filled table.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace hv {

class LateLibrary {
 public:
  // Opens `soname`; `failure` is the text thrown when it or a function is
  // missing (the reason goes to the core's log).
  LateLibrary(const char* soname, const char* failure);

  // The function `name`, as the type of the table's member it fills.
  template <class Function>
  void resolve(Function& function, const char* name) const {
    function = reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string soname_;
  std::string failure_;
};

}  // namespace hv
