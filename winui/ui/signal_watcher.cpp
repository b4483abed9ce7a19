/*
 * Turns asynchronous signals into handler calls on the Qt event loop through a self-pipe. The C
 * handler writes each signal number as one byte into the pipe. A QSocketNotifier on the read end
 * drains those bytes and calls the stored handler once per byte. The global write descriptor both
 * feeds the signal handler and marks that a watcher exists.
 */
#include "ui/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ui/detail/dispatch.h"

namespace ui {

namespace {

// The write end of the self-pipe; the handler may only do async-signal-safe
// work, so it writes the signal number and nothing else.
volatile sig_atomic_t g_writeEnd = -1;

extern "C" void onSignal(int signal) {
  // errno is saved and put back so the interrupted code never sees it changed by write.
  int const saved = errno;
  unsigned char const number = static_cast<unsigned char>(signal);
  if (g_writeEnd >= 0) [[maybe_unused]] auto n = ::write(g_writeEnd, &number, 1);
  errno = saved;
}

}  // namespace

struct SignalWatcher::State {
  int pipe[2] = {-1, -1};
  std::vector<std::pair<int, struct sigaction>> previous;
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void(int)> handler;
};

SignalWatcher::SignalWatcher(std::initializer_list<int> watched, std::function<void(int)> handler)
    : state_(new State) {
  if (g_writeEnd >= 0) {
    delete state_;
    throw std::logic_error("only one SignalWatcher may exist at a time");
  }
  // Non-blocking ends keep the signal handler from stalling on a full pipe and let the drain loop
  // stop once the pipe is empty.
  if (::pipe2(state_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete state_;
    throw std::runtime_error("signal pipe could not be created");
  }
  state_->handler = std::move(handler);
  state_->notifier = std::make_unique<QSocketNotifier>(state_->pipe[0], QSocketNotifier::Read);
  State* state = state_;
  QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, [state] {
    unsigned char numbers[64];
    ssize_t n;
    // Reads up to 64 bytes at a time until read returns zero or fails, so a burst of signals is
    // handled in one activation.
    while ((n = ::read(state->pipe[0], numbers, sizeof numbers)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        try {
          if (state->handler) state->handler(numbers[i]);
        } catch (...) {
          detail::reportUnhandled(std::current_exception());
        }
      }
    }
  });
  // Set before the handlers are installed, so a signal that arrives right after installation is
  // already written.
  g_writeEnd = state_->pipe[1];
  for (int signal : watched) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction old {};
    // Only signals whose handler was installed are recorded, and only those are restored.
    if (::sigaction(signal, &action, &old) == 0) state_->previous.emplace_back(signal, old);
  }
}

SignalWatcher::~SignalWatcher() {
  // Dispositions are restored and the write end cleared before the pipe is closed, so the handler
  // no longer writes to it.
  for (auto const& [signal, old] : state_->previous) ::sigaction(signal, &old, nullptr);
  g_writeEnd = -1;
  state_->notifier.reset();
  ::close(state_->pipe[0]);
  ::close(state_->pipe[1]);
  delete state_;
}

}  // namespace ui
