#include "binding/late_library.h"

#include "base/utilities.h"

namespace hv {

LateLibrary::LateLibrary(const char* soname, const char* failure) : soname_(soname), failure_(failure) {
  // Never closed: the tables keep pointers into it for the rest of the run,
  // and libraries such as GStreamer keep threads and types of their own.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    writeLog("Kitaplık yüklenemedi: " + std::string(reason != nullptr ? reason : soname));
    throw std::runtime_error(failure_);
  }
}

void* LateLibrary::symbol(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) {
    writeLog("Kitaplıkta işlev yok: " + soname_ + " " + name);
    throw std::runtime_error(failure_);
  }
  return found;
}

}  // namespace hv
