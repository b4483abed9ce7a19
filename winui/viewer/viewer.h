#pragma once
// One remote session as the viewing computer shows it: the connection, the
// host's welcome, the session page in the main window, the command queue
// and its sender thread, and the session's file centre.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core_connection.h"
#include "ui/ui.h"
#include "viewer/audio_options.h"
#include "viewer/sent_keys.h"
#include "viewer/session_owner.h"

namespace nativeui {

class Files;

// Who holds the session's transfer slot.
enum class TransferOwner { None, Clipboard, Drop, FileCentre };

struct FilesDeleter {
  void operator()(Files* files) const noexcept;
};

class Viewer {
 public:
  explicit Viewer(SessionOwner* owner);
  ~Viewer();
  Viewer(Viewer const&) = delete;
  Viewer& operator=(Viewer const&) = delete;

  // hv_event_callback: core threads, also during hv_connect.
  static void callback(void* context, char16_t const* json) noexcept;
  void onEvent(nlohmann::json const& event, std::string const& kind);

  // Builds the page; UI thread, once, after a successful connect.
  void open();

  void queueCommand(nlohmann::json command);
  void pullFrame();
  void sendPointer(ui::PointerRoutedEventArgs const& e, char const* text, bool press);
  // physicalKey: the key's own code on this computer (KeyRoutedEventArgs::
  // NativeKeyCode), 0 when there is none.
  void sendKey(int32_t key, bool down, uint32_t physicalKey = 0);
  void releaseInput();
  void paste(bool paste);

  void saveDisplaySettings();
  void applyQuality();
  ui::fire_and_forget showDisplaySettings();

  // One hv_transfer through the session's gate (any thread but the UI's);
  // throws as callCore does. With `cancelled` set once the gate is taken,
  // nothing is sent and it throws "Aktarım iptal edildi.".
  nlohmann::json transfer(TransferOwner who, nlohmann::json const& request,
                          std::atomic<bool> const* cancelled = nullptr);
  // How many transfers have taken the session's gate so far: a cancel
  // asked for now reaches none of those that take it later. Any thread.
  uint64_t transfersBegun() const { return transfersStarted.load(); }
  // Sends "cancel" while the transfer with the core is one of the first
  // `upTo` and, unless `only` is None, is held by `only`; sent again while
  // that transfer runs on (a cancel that reaches the core just before the
  // transfer itself would be forgotten), until it ends or 5 s have passed.
  // True when one was sent. Job thread.
  bool cancelTransfer(uint64_t upTo, TransferOwner only = TransferOwner::None);

  // The session page's own transfers (clipboard files and desktop drops)
  // whose UI step has not run yet; the file centre's Cancel reaches them.
  // UI thread.
  int pageTransfers = 0;
  // Counts a page transfer in (+1) or out (-1) and shows it in the file
  // centre. UI thread.
  void notePageTransfer(int change);

  // ---- members; those the main window's Parts read keep their names
  uint64_t audioErrorCount = 0;
  ui::ProgressBar localLevelMeter{nullptr};
  ui::ProgressBar remoteLevelMeter{nullptr};
  AudioOptions audioOptions;
  bool audioApplying = false;
  SessionOwner* owner = nullptr;
  ui::Window mainWindow{nullptr};
  ui::Grid pageRoot{nullptr};
  ui::Image image{nullptr};
  ui::UserControl imageHost{nullptr};
  ui::ScrollViewer scroller{nullptr};
  ui::ComboBox profileBox{nullptr};
  ui::ComboBox zoomBox{nullptr};
  ui::ComboBox monitorBox{nullptr};
  std::vector<std::string> monitorIds;
  std::string selectedMonitor;
  std::string frameMonitor;  // under stateLock
  ui::Slider qualitySlider{nullptr};
  ui::TextBlock qualityLabel{nullptr};
  ui::DispatcherQueueTimer qualityTimer{nullptr};
  ui::TextBlock statusText{nullptr};
  ui::WriteableBitmap bitmap{nullptr};
  ui::DispatcherQueueTimer frameTimer{nullptr};
  // The core handle. A job or thread copies it (on the UI thread or before
  // the session can retire) and calls the core with its copy; the handle
  // closes once the session has let go and the last copy is gone. Emptied
  // on the UI thread only, so `connection.get()` holds there.
  CoreConnection connection;
  nlohmann::json welcomeEvent;  // under stateLock
  std::atomic<bool> closing{false};
  std::atomic<bool> frameReady{true};
  std::mutex queueMutex;
  std::condition_variable queueSignal;
  std::deque<nlohmann::json> commands;  // under queueMutex
  std::thread senderThread;
  bool senderStop = false;   // under queueMutex
  bool senderBusy = false;   // under queueMutex: a command is with the core
  std::string senderError;   // under queueMutex
  bool controlAllowed = false;
  bool filesAllowed = false;
  bool fullFileAccess = false;
  bool fit = false;
  std::mutex stateLock;
  std::unique_ptr<Files, FilesDeleter> fileCentre;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  ui::ContentDialog settingsDialog{nullptr};
  ui::StackPanel settingsPanel{nullptr};
  ui::NumberBox intervalBox{nullptr};
  bool settingsLoading = true;
  int32_t intervalMs = 33;

  // ---- the session's own bookkeeping
  // Jobs of this session that have not yet run their UI step.
  std::atomic<int> activeJobs{0};
  // The session's resources went once it had ended and no job was left.
  bool retired = false;
  // A pull is posted to the UI thread and has not run yet.
  std::atomic<bool> pullPosted{false};
  // When the first "frame" event came (steady clock, ns; 0 before): what a
  // user waits for after connecting, for the self-test's timing.
  std::atomic<int64_t> firstFrameAt{0};

  // Starts work on a background job whose UI step (run with `this`) follows
  // it on the UI thread; the session counts the job until then.
  void startJob(std::function<void()> work, std::function<void()> uiStep);
  // Lets go of the thread, timers, connection and page once the session has
  // ended and none of its jobs runs. UI thread.
  void retireIfIdle();
  // Sets closing: the end-of-session button, the "closed" event and the
  // window's Closed handler.
  void endSession();

 private:
  void senderLoop(CoreConnection handle);
  // On a job thread: lets what the sender holds reach the core first.
  void waitForSender();
  void buildPage();
  void wirePointerAndKeys();
  void buildSettingsControls(nlohmann::json const& settings);
  void showMonitorList();
  void arrangeToolbar(double width);
  void onMainWindowClosed();
  // Takes the page out of the main window and lets go of its elements.
  void dropPage();

  ui::Grid toolbar{nullptr};
  std::vector<ui::Button> toolbarButtons;
  ui::Button homeButton{nullptr};
  ui::event_token homeToken{};
  ui::event_token activatedToken{};
  ui::event_token closedToken{};
  ui::event_token sizeToken{};
  // The capture loss that our own ReleasePointerCapture raises is no loss.
  bool releasingCapture = false;
  // The code each key held down here went out with. UI thread.
  SentKeys sentKeys;
  std::mutex transferGate;
  // Held while the owner changes and while a cancel is sent, so a cancel
  // never lands on the transfer that follows its own.
  std::mutex ownerLock;
  std::atomic<TransferOwner> transferOwner{TransferOwner::None};
  std::atomic<uint64_t> transfersStarted{0};
  // The number of the transfer with the core (1 for the first), 0 for none;
  // under ownerLock, which `transferEnded` waits with.
  uint64_t runningTransfer = 0;
  std::condition_variable transferEnded;
};

// Display settings ("display-settings.json"): defaults, then the file's
// values brought into range; an empty path (test mode) gives the defaults.
nlohmann::json loadDisplaySettings(std::filesystem::path const& path);

// The desktop drop of local files onto the picture.
void initializeDesktopDrop(Viewer* session);
ui::fire_and_forget receiveDesktopDrop(Viewer* session, ui::DragEventArgs e);

// Positions over the picture: x of width, clamped to 0..65535, cut towards zero.
int32_t screenPosition(double x, double width);

}  // namespace nativeui
