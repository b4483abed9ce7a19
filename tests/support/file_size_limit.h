#pragma once
// A lower file size limit for this process, for tests of a write that fails
// half-way on a real file system.
#include <signal.h>
#include <sys/resource.h>

namespace hv::test {

// A lower file size limit for this process, with SIGXFSZ ignored so that a
// write past it fails instead of ending the process. Both are put back by
// lift(), or when the object goes, also when an assertion ends a test early.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &before);
    oldHandler = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // setrlimit's answer.
  int apply(rlim_t bytes) {
    struct rlimit limit = before;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit);
  }
  void lift() {
    if (lifted) return;
    lifted = true;
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
  }

 private:
  struct rlimit before {};
  void (*oldHandler)(int) = SIG_DFL;
  bool lifted = false;
};

}  // namespace hv::test
