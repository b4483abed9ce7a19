// The full run's second half: a host of this process shares a temporary
// folder in its loopback mode, a real session page of the main window
// connects to it, and the picture, monitors, quality, settings files,
// display settings, narrow toolbar and file centre are checked through it.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>
#include <stdexcept>

#include "common.h"
#include "files/files.h"
#include "main_window/main_window.h"
#include "main_window/media_settings.h"
#include "self_test/full_run_steps.h"
#include "self_test/self_test.h"
#include "shell/core_library.h"
#include "shell/settings_files.h"
#include "viewer/viewer.h"

namespace nativeui {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in microseconds; used for the firstPicture and listing timings.
std::chrono::microseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// Marks the folder as created, then adds one text file and one subfolder. The file centre later
// expects exactly these two entries, and the filter narrows them to the file alone.
void prepareFolder(RunState& state) {
  state.temporaryFolder = createRunFolder();
  state.folderCreated = true;
  // The u8 path keeps the non-ASCII file name exact on disk, which the Unicode filter check relies
  // on.
  writeOutputFile(state.temporaryFolder / fs::path(u8"Çalışma notları.txt"), "WinUI 3 C++ dosya merkezi");
  fs::create_directory(state.temporaryFolder / "Belgeler");
}

// A full-screen backdrop window, kept in state.backdrop, behind the main window for the whole
// session.
void openBackdrop(RunState& state) {
  ui::Window backdrop;
  state.backdrop = backdrop;
  setupWindow(backdrop, 1584, 992, u"Halvio · Native test arka planı");
  ui::Grid grid;
  grid.Background(makeBrush(argb(0xFF0B101A), u"SystemColorWindowColor"));
  ui::TextBlock const text = makeText(u"HALVIO NATIVE UI TEST · Yerel TLS ekran doğrulaması", 24, true, false);
  text.HorizontalAlignment(ui::HorizontalAlignment::Center);
  text.VerticalAlignment(ui::VerticalAlignment::Center);
  grid.Children().Append(text);
  backdrop.Content(grid);
  backdrop.AppWindow().SetPresenter(ui::AppWindowPresenterKind::FullScreen);
  backdrop.Activate();
  // Without a window manager the last window raised lies in front.
  ui::RestoreAndActivate(state.main->window);
}

// Every host command uses the same two callCore flags.
json hostCommand(void* host, json const& request) { return callCore(*coreLibrary, host, request, true, false); }

// Copies frameMonitor while holding stateLock, so the caller compares a string no other writer can
// change mid-read.
std::string monitorOfFrame(Viewer* session) {
  std::lock_guard lock(session->stateLock);
  return session->frameMonitor;
}

}  // namespace

// Connects a real Viewer to an in-process host over loopback, runs each check through it, tears
// down and writes the report. state.passed is set only if every step gets through.
ui::IAsyncAction runLoopbackSession(RunState& state) {
  Main* const main = state.main;

  // Setting up.
  prepareFolder(state);
  openBackdrop(state);
  // The host serves the temporary folder. A null handle throws instead of calling fail.
  state.testHost = coreLibrary->hv_host(nullptr, nullptr, nullptr, state.temporaryFolder.u16string().c_str());
  if (!state.testHost) throw std::runtime_error("Çekirdek yanıt vermedi.");
  // A missing Invitation becomes an empty object. LocalHost is forced to loopback, and the Base64
  // form of the result is the default connect target.
  json invitation = hostCommand(state.testHost, {{"Kind", "diagnostic-start"}, {"Address", "127.0.0.1"}})
                        .value("Invitation", json::object());
  invitation["LocalHost"] = "127.0.0.1";
  std::u16string target = toBase64(invitation);
  // With directoryCheck, the target becomes the DeviceId once the host reports DirectoryReady. The
  // info polls are 200 ms apart and there are at most 150 of them, about 30 s.
  if (state.directoryCheck) {
    hostCommand(state.testHost, {{"Kind", "diagnostic-directory"}});
    json status;
    for (int poll = 0;; ++poll) {
      status = hostCommand(state.testHost, {{"Kind", "info"}});
      if (status.value("DirectoryReady", false)) break;
      // On poll 149 the check fails, so at most 150 info requests and 149 pauses occur.
      if (poll + 1 >= 150) fail("Canlı kimlik eşleştirmesi hazırlanmadı.");
      co_await pause(state, 200ms);
    }
    target = fromUtf8(status.value("DeviceId", std::string()));
  }
  // The viewers list owns the Viewer. session stays a raw pointer that is valid while that entry
  // remains in the list.
  main->parts().connection.viewers.push_back(std::make_shared<Viewer>(main));
  Viewer* const session = main->parts().connection.viewers.back().get();

  // Connecting: hv_connect blocks until the host's welcome.
  co_await ui::resume_background();
  auto const connectStart = Clock::now();
  // session is the callback context. This call blocks, which is why it runs after
  // resume_background.
  void* const connection = coreLibrary->hv_connect(target.c_str(), &Viewer::callback, session);
  auto const connectEnd = Clock::now();
  state.connect = std::chrono::duration_cast<std::chrono::microseconds>(connectEnd - connectStart);
  // The first picture is timed as the benchmarks' plain viewer times it: from
  // the connect's return until hv_frame has a picture, asked every
  // millisecond (at most 10 s), still off the UI thread.
  if (connection) {
    // At most 10000 polls 1 ms apart, about 10 s. firstPicture is left unset if no picture
    // arrives.
    for (int polls = 0; polls < 10000; ++polls) {
      int32_t width = 0, height = 0;
      // A null buffer of size 0 only asks whether a picture exists; a result of 1 or more counts
      // as one.
      if (coreLibrary->hv_frame(connection, nullptr, 0, &width, &height) >= 1) {
        state.firstPicture = since(connectEnd);
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  // Back on the UI thread before the session or any XAML object is touched.
  co_await ui::resume_foreground(state.ui);
  // Stored even when null, before the fail below.
  session->connection = CoreConnection(connection);
  if (!connection) fail("WinUI C++ çekirdeğine bağlanamadı.");

  // The first picture, asked for before the page exists.
  for (int answers = 1;; ++answers) {
    int32_t width = 0, height = 0;
    if (coreLibrary->hv_frame(connection, nullptr, 0, &width, &height) >= 1) break;
    if (answers >= 40) fail("İlk görüntü pencere açılmadan alınamadı.");
    co_await pause(state, 100ms);
  }
  // A stand-alone grid and image with no page opened: pullFrame must create no bitmap and must
  // leave frameReady set, so the pending frame survives until open().
  session->pageRoot = ui::Grid();
  session->image = ui::Image();
  session->pullFrame();
  if (session->bitmap || !session->frameReady.load()) fail("Hazır olmayan pencereye ilk görüntü uygulandı.");
  // Cleared, so open() builds the real page.
  session->pageRoot = nullptr;
  session->image = nullptr;
  session->open();
  // After recordHistory, the history must hold three items and the welcome event must carry a
  // DeviceId.
  if (state.directoryCheck) {
    main->recordHistory(session);
    bool hasDeviceId;
    {
      std::lock_guard lock(session->stateLock);
      hasDeviceId = session->welcomeEvent.contains("DeviceId");
    }
    if (main->parts().recent.historyItems.size() != 3 || !hasDeviceId) fail("Kimlikle bağlantı geçmişe kaydedilmedi.");
  }

  // The picture at the host monitor's own resolution.
  for (int pulls = 0; !session->bitmap && pulls < 40; ++pulls) {
    co_await pause(state, 100ms);
    session->pullFrame();
  }
  // The bitmap must match the frame's reported pixel size, meaning native resolution.
  if (!session->bitmap || session->bitmap.PixelWidth() != session->frameWidth ||
      session->bitmap.PixelHeight() != session->frameHeight)
    fail("WinUI gerçek çözünürlüklü ekranı yükleyemedi.");

  // Every screen, then each monitor, reaches the picture.
  json monitors;
  {
    std::lock_guard lock(session->stateLock);
    monitors = session->welcomeEvent.value("Monitors", json::array());
  }
  // monitorIds must have exactly one more entry than the welcome's Monitors list. Index 0 gets no
  // resolution check; index i from 1 on maps to monitors[i-1].
  if (!monitors.is_array() || monitors.empty() || session->monitorIds.size() != monitors.size() + 1)
    fail("Uzak ekran listesi yüklenemedi.");
  for (size_t i = 0; i < session->monitorIds.size(); ++i) {
    session->monitorBox.SelectedIndex(static_cast<int32_t>(i));
    // Up to 80 polls 50 ms apart, about 4 s per monitor.
    for (int polls = 1;; ++polls) {
      co_await pause(state, 50ms);
      // Read before the pull: the picture pulled is then at least the frame
      // that named this monitor, never an older one.
      std::string const shown = monitorOfFrame(session);
      session->pullFrame();
      // For example, i=2 compares the frame size with monitors[1]. A missing Width or Height
      // defaults to -1 and fails.
      if (shown == session->monitorIds[i]) {
        if (i > 0 && (session->frameWidth != monitors[i - 1].value("Width", -1) ||
                      session->frameHeight != monitors[i - 1].value("Height", -1)))
          fail("Seçili ekranın çözünürlüğü hatalı.");
        break;
      }
      if (polls >= 80) fail("Uzak ekran değişimi görüntüye uygulanmadı.");
    }
  }
  // Ends on index 1, the first individual monitor, with 500 ms to settle.
  session->monitorBox.SelectedIndex(1);
  co_await pause(state, 500ms);

  // Quality: a percentage, the picture's size untouched.
  session->pullFrame();
  // The size is recorded before the slider moves; quality 75 must update the label and leave the
  // size unchanged.
  int32_t const width = session->frameWidth, height = session->frameHeight;
  session->qualitySlider.Value(75);
  co_await pause(state, 500ms);
  session->pullFrame();
  if (session->qualityLabel.Text() != u"Kalite · %75 · JPEG" || session->frameWidth != width ||
      session->frameHeight != height)
    fail("Yüzde kalite ayarı çözünürlüğü değiştirdi veya uygulanmadı.");

  // Settings files, only in the temporary folder.
  fs::path const display = state.temporaryFolder / "display-settings.json";
  // These values must round-trip unchanged. In the next write, out-of-range values must load as
  // IntervalMs -5→1, Quality 0→1, Profile 99→3 and Zoom 9→1.
  json const kept = {{"Profile", 2}, {"Quality", 83}, {"Zoom", 1}, {"IntervalMs", 20}};
  writeSettingsFile(display, kept);
  if (loadDisplaySettings(display) != kept) fail("Görüntü ayarları yeniden yüklenemedi.");
  writeSettingsFile(display, {{"Profile", 99}, {"Quality", 0}, {"Zoom", 9}, {"IntervalMs", -5}});
  json const bounded = loadDisplaySettings(display);
  if (bounded.value("IntervalMs", 0) != 1 || bounded.value("Quality", 0) != 1 || bounded.value("Profile", 0) != 3 ||
      bounded.value("Zoom", 0) != 1)
    fail("Ayar sınırları uygulanmadı.");
  fs::path const media = state.temporaryFolder / "media-settings.json";
  // The media settings must round-trip. Both settings files are removed before the file centre
  // opens, since the listing must show exactly two entries.
  saveMediaSettings(media, {{"Microphone", true},
                            {"Desktop", true},
                            {"Playback", false},
                            {"CameraDevice", "camera-test"},
                            {"MicrophoneDevice", "mic-test"},
                            {"Volume", 47}});
  MediaSettings const read = readMediaSettings(media);
  if (!read.microphone || !read.desktop || read.playback || read.cameraDevice != "camera-test" ||
      read.microphoneDevice != "mic-test" || read.volume != 47)
    fail("Kamera ve mikrofon ayarları yeniden yüklenemedi.");
  fs::remove(media);
  fs::remove(display);

  // The capture interval down to 1 ms.
  session->intervalBox.Value(1);
  // Setting the box to 1 must update intervalMs at once, and the box minimum must be 1.
  if (session->intervalMs != 1 || session->intervalBox.Minimum() != 1)
    fail("1 ms ekran yakalama aralığı uygulanmadı.");
  session->intervalBox.Value(20);
  if (session->intervalMs != 20) fail("ms ayarı uygulanmadı.");

  // The display settings dialog opens and closes.
  session->showDisplaySettings();
  co_await pause(state, 300ms);
  // Content must exist while the dialog is open and must be null 700 ms after Hide.
  if (!session->settingsDialog || !session->settingsDialog.Content()) fail("Ayarlar modalı açılmadı.");
  co_await capture(state, session->settingsDialog, u"cpp-settings-preview.png");
  session->settingsDialog.Hide();
  co_await pause(state, 700ms);
  if (session->settingsDialog.Content()) fail("Ayarlar modalı kapanmadı.");
  // Zoom index 1 for the viewer captures; it is set back to 0 before the file centre opens.
  session->zoomBox.SelectedIndex(1);
  co_await pause(state, 200ms);

  // The session page at two sizes; narrow, the third group takes row 1.
  session->pullFrame();
  co_await capture(state, session->pageRoot, u"cpp-viewer-preview.png");
  appendGeometry(main->window, session->pageRoot, "viewer-normal");
  // Raw pixels, so the narrow layout is reached at any scale.
  main->window.AppWindow().Resize({900, 700});
  co_await pause(state, 300ms);
  co_await capture(state, session->pageRoot, u"cpp-viewer-900x700.png");
  appendGeometry(main->window, session->pageRoot, "viewer-900x700-physical");
  {
    // Walks page root → border → panel → fourth child grid of command groups; a wrong element type
    // throws. At this width the third group must sit in row 1.
    auto const border = session->pageRoot.Children().GetAt(0).as<ui::Border>();
    auto const panel = border.Child().as<ui::Panel>();
    auto const groups = panel.Children().GetAt(3).as<ui::Grid>();
    if (groups.Children().Size() < 3 ||
        ui::Grid::GetRow(groups.Children().GetAt(2).as<ui::FrameworkElement>()) != 1)
      fail("Viewer narrow commands did not move to second row");
  }
  // Back to the widest DIP size.
  main->window.AppWindow().Resize(physicalSize(1584, 992, state.scale));
  session->zoomBox.SelectedIndex(0);
  // release() hands the object from makeFiles over to fileCentre.
  session->fileCentre.reset(makeFiles(session).release());
  Files* const files = session->fileCentre.get();
  // Times from open() until the listing is ready or the waiting gives up.
  auto const listingStart = Clock::now();
  files->open();

  // The file centre: the first listing, then what it offers.
  for (int passes = 1; passes <= 50; ++passes) {
    if (!files->busy && !files->listing.empty()) break;
    if (passes == 50) break;
    co_await pause(state, 100ms);
  }
  state.listing = since(listingStart);
  // The file list must accept drops, Delete must be disabled with nothing selected, and the
  // session image must not accept drops.
  if (!files->fileList.AllowDrop() || files->buttons.at(u"Delete").IsEnabled() || session->image.AllowDrop())
    fail("Dosya bırakma/silme arayüzü veya kontrol izin sınırı hatalı.");
  if (files->fileList.Items().Size() != 2) fail("WinUI dosya merkezi gerçek klasörü listeleyemedi.");
  // Filtering must leave only the text file, within 30 passes of 100 ms.
  files->filterBox.Text(u"Çalışma");
  for (int passes = 1;; ++passes) {
    if (files->fileList.Items().Size() == 1) break;
    if (passes >= 30) fail("WinUI dosya araması başarısız.");
    co_await pause(state, 100ms);
  }
  // Clearing the filter brings back both entries before the captures.
  files->filterBox.Text(u"");
  co_await pause(state, 100ms);
  co_await capture(state, main->root, u"cpp-history-preview.png");
  co_await capture(state, files->root, u"cpp-files-preview.png");
  appendGeometry(files->window, files->root, "files-normal");
  // Raw pixels; the filter box must stay in row 0 and the list must stay at least 100 tall with
  // both items.
  files->window.AppWindow().Resize({640, 480});
  co_await pause(state, 300ms);
  if (ui::Grid::GetRow(files->filterBox) != 0) fail("Files compact search did not retain shared row");
  if (files->fileList.ActualHeight() < 100 || files->fileList.Items().Size() != 2)
    fail("Files compact list viewport is unavailable");
  // Finds the first non-directory entry in shownEntries. An entry without a boolean Directory
  // field counts as a file.
  int32_t row = -1;
  for (size_t i = 0; i < files->shownEntries.size(); ++i) {
    json const& entry = files->shownEntries[i];
    auto const directory = entry.find("Directory");
    if (directory != entry.end() && directory->is_boolean() && directory->get<bool>()) continue;
    row = static_cast<int32_t>(i);
    break;
  }
  if (row < 0) fail("Files compact test file is missing");
  // Selecting it must enable Download and give exactly one selected entry.
  files->fileList.SelectedIndex(row);
  files->fileList.ScrollIntoView(files->fileList.Items().GetAt(static_cast<uint32_t>(row)));
  co_await pause(state, 150ms);
  if (!files->buttons.at(u"Download").IsEnabled() || selectedEntries(files).size() != 1)
    fail("Files compact selection/download is unavailable");
  co_await capture(state, files->root, u"cpp-files-640x480.png");

  // Ending the session, closing the host, the report.
  appendGeometry(files->window, files->root, "files-640x480-physical");
  // Teardown order: close the files window, mark the session closing, send disconnect, then close
  // the host off the UI thread. std::exchange leaves state.testHost null.
  files->window.Close();
  session->closing = true;
  callCore(*coreLibrary, connection, {{"Kind", "disconnect"}}, false, false);
  co_await ui::resume_background();
  coreLibrary->hv_close(std::exchange(state.testHost, nullptr));
  co_await ui::resume_foreground(state.ui);

  std::vector<std::string_view> lines = {
      "PASS: Real WinUI 3 C++ controls and XamlRoot initialized",
      "PASS: First remote frame waits for viewer XamlRoot without crashing or losing pending frame",
      "PASS: Update notification list renders version and install action",
      "PASS: Help and network buttons removed; no Firebase account dialog",
      "PASS: Percentage quality slider selects JPEG without reducing resolution",
      "PASS: Remote monitor list, individual screens and all-screen switching",
      "PASS: Recent computer cards and online pulse animation",
      "PASS: Display settings persist and values are bounded",
      "PASS: Camera, microphone, desktop audio, playback, device and volume settings persist",
      "PASS: 1 ms capture interval UI, persistence migration and validation",
      "PASS: Settings modal opens and closes with configurable frame interval",
      "PASS: Same connection center layout rendered",
      "PASS: Responsive cards switch to vertical layout",
      "PASS: WinUI C++ viewer receives and displays native-resolution PNG over pinned TLS",
      "PASS: Viewer actual and fit zoom modes render",
      "PASS: WinUI C++ file center lists a real folder over pinned TLS and filters Unicode entries",
      "PASS: Files 640x480 list viewport and file selection enable download"};
  // This line is reported only when the directory check ran.
  if (state.directoryCheck)
    lines.push_back("PASS: WinUI connects using numeric ID through live Firebase and records approved computer");
  writeReport("cpp-winui-smoke.txt", lines);
  // Set only after the report has been written.
  state.passed = true;
}

}  // namespace nativeui
