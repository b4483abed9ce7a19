// The session object: construction and destruction, the core's event
// callback and the UI-thread step of each event, the command queue and its
// sender thread, the session's jobs, and letting go of an ended session.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "common.h"
#include "files/files.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "viewer/event_fields.h"
#include "viewer/session_events.h"
#include "viewer/viewer.h"

namespace nativeui {

Viewer::Viewer(SessionOwner* owner) : owner(owner) {}

Viewer::~Viewer() {
  {
    std::lock_guard<std::mutex> hold(queueMutex);
    senderStop = true;
    commands.clear();
  }
  queueSignal.notify_all();
  if (connection) {
    try {
      callCore(*coreLibrary, connection.get(), {{"Kind", "disconnect"}}, false, false);
    } catch (...) {
    }
  }
  if (senderThread.joinable()) senderThread.join();
  // Every job has been joined by now: this was the last share, and the
  // handle closes here.
  connection.reset();
  // Nothing of the page may call into a session that is gone.
  if (mainWindow) {
    mainWindow.Activated(activatedToken);
    mainWindow.Closed(closedToken);
  }
  dropPage();
  intervalBox = nullptr;
  settingsPanel = nullptr;
  settingsDialog = nullptr;
  fileCentre.reset();
}

void Viewer::callback(void* context, char16_t const* json) noexcept {
  try {
    auto* self = static_cast<Viewer*>(context);
    if (!self || !json) return;
    SessionOwner* owner = self->owner;
    // The window's closing flag is atomic: it is read here, on the core's threads.
    if (!owner || owner->closing.load() || !owner->dispatcher) return;
    // The core sends one JSON object; anything else is dropped here rather
    // than thrown into the core's thread.
    auto event = sessionEvent(json);
    if (!event.is_object()) return;
    std::string kind = fields::text(event, "Kind");
    if (kind == "frame") {
      if (self->firstFrameAt.load(std::memory_order_relaxed) == 0) {
        int64_t expected = 0;
        self->firstFrameAt.compare_exchange_strong(
            expected, std::chrono::steady_clock::now().time_since_epoch().count());
      }
      {
        std::lock_guard<std::mutex> hold(self->stateLock);
        self->frameMonitor = fields::text(event, "Monitor");
      }
      // One pull is posted when the flag rises, so a picture is not left
      // waiting for the next 16 ms tick; the tick stays as the fallback.
      if (!self->frameReady.exchange(true) && !self->pullPosted.exchange(true)) {
        owner->dispatcher.TryEnqueue([self] {
          self->pullPosted = false;
          if (self->closing) return;
          try {
            self->pullFrame();
          } catch (...) {
          }
        });
      }
      return;
    }
    if (kind == "welcome") {
      std::lock_guard<std::mutex> hold(self->stateLock);
      self->welcomeEvent = std::move(event);
      return;
    }
    owner->dispatcher.TryEnqueue(
        [self, event = std::move(event), kind = std::move(kind)] { self->onEvent(event, kind); });
  } catch (...) {
  }
}

namespace {

// Bytes as whole KiB in decimal; negative, NaN and huge values held within
// the range of the unsigned conversion.
uint64_t kibibytes(double bytes) {
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709549568.0) return std::numeric_limits<uint64_t>::max() >> 10;
  return static_cast<uint64_t>(bytes) >> 10;
}

}  // namespace

void Viewer::onEvent(nlohmann::json const& event, std::string const& kind) {
  if (owner->closing) return;
  std::u16string const text = fromUtf8(fields::text(event, "Text"));
  try {
    if (kind == "status") {
      // A late line of an ended session would read as if it still ran.
      if (!closing.load()) owner->showConnectionProgress(text);
      owner->log(text);
    } else if (kind == "closed") {
      closing.exchange(true);
      // The host let go of everything with the session.
      sentKeys.clear();
      std::u16string const line = text.empty() ? u"Oturum kapandı." : u"Bağlantı kesildi · " + text;
      if (statusText) statusText.Text(line);
      if (fileCentre) fileCentreSessionClosed(*fileCentre);
      if (!text.empty()) owner->log(u"Bağlantı kesildi · " + text);
      owner->showConnectionState();
      retireIfIdle();
    } else if (kind == "progress") {
      if (fileCentre) {
        double const done = fields::number(event, "Done");
        double const total = fields::number(event, "Total");
        double bar = 100;
        if (total > 0) bar = std::clamp(done * 100 / total, 0.0, 100.0);
        std::u16string const line = fromUtf8(std::to_string(kibibytes(done)) + " / " + std::to_string(kibibytes(total)) + " KB");
        fileCentreProgress(*fileCentre, bar, line);
      }
    } else if (kind == "audio-level") {
      ui::ProgressBar meter = fields::flag(event, "Local") ? localLevelMeter : remoteLevelMeter;
      if (meter) {
        double level = fields::number(event, "Level");
        if (!(level >= 0)) level = 0;
        meter.Value(std::min(level, 1.0) * 100);
      }
    } else if (kind == "audio-error") {
      if (fields::flag(event, "Local")) {
        ++audioErrorCount;
        owner->syncAudioPanels(this);
      }
      ui::UIElement over = pageRoot ? ui::UIElement(pageRoot) : ui::UIElement(owner->root);
      showMessage(over, u"Ses aygıtı", text + u" · Kaydedilmiş tercih korundu.");
    } else if (kind == "media-invite") {
      owner->onHostEvent(event);
    } else if (kind == "error") {
      showMessage(owner->root, u"Bağlantı kurulamadı", text);
      owner->log(text);
    }
  } catch (...) {
    // A failed dialog or a missing element is not shown to the user.
  }
}

void Viewer::queueCommand(nlohmann::json command) {
  if (!connection || closing) return;
  bool const input = fields::text(command, "Kind") == "input";
  if (input) command["Monitor"] = selectedMonitor;
  bool const move = input && fields::text(command, "Text") == "move";
  {
    std::lock_guard<std::mutex> hold(queueMutex);
    if (senderStop) return;
    if (move && !commands.empty() && fields::text(commands.back(), "Kind") == "input" &&
        fields::text(commands.back(), "Text") == "move")
      commands.back() = std::move(command);
    else
      commands.push_back(std::move(command));
  }
  queueSignal.notify_one();
}

// The thread holds its own share of the handle from its start: it never
// reads `connection`, which an ended session clears on the UI thread.
void Viewer::senderLoop(CoreConnection handle) {
  for (;;) {
    nlohmann::json command;
    {
      std::unique_lock<std::mutex> hold(queueMutex);
      queueSignal.wait(hold, [this] { return senderStop || !commands.empty(); });
      if (senderStop) return;
      command = std::move(commands.front());
      commands.pop_front();
      senderBusy = true;
    }
    std::string error;
    try {
      callCore(*coreLibrary, handle.get(), command, false, false);
    } catch (std::exception const& failure) {
      error = failure.what();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> hold(queueMutex);
      if (!error.empty()) senderError = std::move(error);
      senderBusy = false;
    }
    queueSignal.notify_all();
  }
}

// The release of held keys and buttons goes through the sender; a disconnect
// sent past it would leave the host to drop them on its own, and the queue is
// cleared once the session retires. Bounded: a core that hangs must not hold
// the end of the session.
void Viewer::waitForSender() {
  std::unique_lock<std::mutex> hold(queueMutex);
  queueSignal.wait_for(hold, std::chrono::seconds(2),
                       [this] { return senderStop || (commands.empty() && !senderBusy); });
}

void Viewer::startJob(std::function<void()> work, std::function<void()> uiStep) {
  ui::DispatcherQueue dispatcher = owner->dispatcher;
  ++activeJobs;
  try {
    runJob([this, dispatcher, work = std::move(work), uiStep = std::move(uiStep)] {
      try {
        work();
      } catch (...) {
      }
      dispatcher.TryEnqueue([this, uiStep] {
        try {
          if (uiStep) uiStep();
        } catch (...) {
        }
        --activeJobs;
        retireIfIdle();
      });
    });
  } catch (...) {
    --activeJobs;
    throw;
  }
}

void Viewer::endSession() {
  releaseInput();
  closing.exchange(true);
  if (frameTimer) frameTimer.Stop();
  if (qualityTimer) qualityTimer.Stop();
}

// An ended session used to keep its sender thread, timers, connection, page
// and both pictures until the program ended. Once nothing of it can run any
// more they go; the object itself stays in the main window's list, as other
// pages and queued closures may still hold its address.
void Viewer::retireIfIdle() {
  if (retired || !closing || activeJobs > 0) return;
  retired = true;
  if (frameTimer) frameTimer.Stop();
  if (qualityTimer) qualityTimer.Stop();
  {
    std::lock_guard<std::mutex> hold(queueMutex);
    senderStop = true;
    commands.clear();
  }
  queueSignal.notify_all();
  if (mainWindow) {
    mainWindow.Activated(activatedToken);
    mainWindow.Closed(closedToken);
  }
  frameTimer = nullptr;
  if (image) image.Source(nullptr);
  bitmap = nullptr;
  // A page still on screen keeps its status line until the user leaves it.
  if (pageRoot && pageRoot.Visibility() == ui::Visibility::Collapsed) dropPage();
  // The session's share goes to the job; the handle closes there, or later
  // on the thread of whatever job still holds a share of its own.
  CoreConnection handle = std::move(connection);
  if (!handle && !senderThread.joinable()) return;
  // Joining the sender and closing the connection may wait on the network:
  // a job of its own, not the UI thread.
  try {
    runJob([this, handle]() mutable {
      if (senderThread.joinable()) senderThread.join();
      handle.reset();
    });
  } catch (...) {
  }
}

void Viewer::dropPage() {
  if (homeButton) homeButton.Click(homeToken);
  homeButton = nullptr;
  if (pageRoot) pageRoot.SizeChanged(sizeToken);
  if (pageRoot && owner->root) {
    if (auto rootGrid = owner->root.try_as<ui::Panel>()) {
      uint32_t index = 0;
      if (rootGrid.Children().IndexOf(pageRoot, index)) rootGrid.Children().RemoveAt(index);
    }
  }
  image = nullptr;
  imageHost = nullptr;
  scroller = nullptr;
  pageRoot = nullptr;
  toolbar = nullptr;
  toolbarButtons.clear();
  profileBox = nullptr;
  zoomBox = nullptr;
  monitorBox = nullptr;
  qualitySlider = nullptr;
  qualityLabel = nullptr;
  statusText = nullptr;
}

void Viewer::onMainWindowClosed() {
  releaseInput();
  closing.exchange(true);
  if (qualityTimer) qualityTimer.Stop();
  CoreConnection const handle = connection;
  startJob(
      [this, handle] {
        waitForSender();
        if (handle) callCore(*coreLibrary, handle.get(), {{"Kind", "disconnect"}}, false, false);
      },
      nullptr);
  if (frameTimer) frameTimer.Stop();
  if (fileCentre) closeFileCentreWindow(*fileCentre);
}

nlohmann::json Viewer::transfer(TransferOwner who, nlohmann::json const& request, std::atomic<bool> const* cancelled) {
  CoreConnection const handle = connection;
  std::lock_guard<std::mutex> gate(transferGate);
  {
    std::lock_guard<std::mutex> hold(ownerLock);
    // Numbered before the flag is read: a cancel that sets the flag and
    // then reads the count either stops this transfer here or counts it.
    uint64_t const number = ++transfersStarted;
    // Cancelled while waiting behind another transfer: this one never starts.
    if (cancelled && cancelled->load()) throw std::runtime_error("Aktarım iptal edildi.");
    transferOwner = who;
    runningTransfer = number;
  }
  struct Clear {
    Viewer& session;
    ~Clear() {
      {
        std::lock_guard<std::mutex> hold(session.ownerLock);
        session.transferOwner = TransferOwner::None;
        session.runningTransfer = 0;
      }
      session.transferEnded.notify_all();
    }
  } clear{*this};
  return callCore(*coreLibrary, handle.get(), request, false, true);
}

bool Viewer::cancelTransfer(uint64_t upTo, TransferOwner only) {
  CoreConnection const handle = connection;
  std::unique_lock<std::mutex> hold(ownerLock);
  uint64_t const target = runningTransfer;
  if (target == 0 || target > upTo || (only != TransferOwner::None && transferOwner != only)) return false;
  auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    callCore(*coreLibrary, handle.get(), {{"Kind", "cancel"}}, false, true);
  } while (!transferEnded.wait_for(hold, std::chrono::milliseconds(200), [&] { return runningTransfer != target; }) &&
           std::chrono::steady_clock::now() < giveUp);
  return true;
}

void Viewer::notePageTransfer(int change) {
  pageTransfers = std::max(0, pageTransfers + change);
  if (fileCentre) fileCentrePageTransfers(*fileCentre);
}

}  // namespace nativeui
