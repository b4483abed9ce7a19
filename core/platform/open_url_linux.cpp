/*
 * Opens an address through a replaceable opener: a test hook stored under a mutex, or else
 * xdg-open started as a child process with the address as its own argument and waited on for a
 * bounded time.
 */
#include "platform/open_url.h"

#include <sys/wait.h>

#include <mutex>

#include "platform/child_process.h"

namespace hv::platform {
namespace {

constexpr std::chrono::seconds openerWait{5};

std::mutex openerMutex;
UrlOpener& testOpener() {
  static UrlOpener opener;
  return opener;
}

}  // namespace

void setUrlOpener(UrlOpener opener) {
  std::lock_guard lock(openerMutex);
  testOpener() = std::move(opener);
}

bool openUrl(const std::string& url) {
  UrlOpener opener;
  {
    std::lock_guard lock(openerMutex);
    // The hook is copied while the lock is held and called after it is released, so a slow hook
    // never blocks setUrlOpener.
    opener = testOpener();
  }
  if (opener) return opener(url);
  return openUrlWith("xdg-open", url, openerWait);
}

bool openUrlWith(const std::string& program, const std::string& url, std::chrono::milliseconds wait) {
  const auto child = startProgram({program, url});
  if (!child) return false;
  const auto status = waitForChild(*child, wait);
  if (!status) {
    // Still running: the page counts as opened; the child is reaped when it ends.
    reapLater(*child);
    return true;
  }
  // Only a normal exit with status 0 counts as opened; a signal or any other exit status gives
  // false.
  return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace hv::platform
