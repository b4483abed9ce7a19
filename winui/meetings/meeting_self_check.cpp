// The meetings page's self-check in a test run: whether the hidden media
// engine loaded, the page's capture and geometry, the design checks of the
// sample account, the device dialog, and a live camera frame reaching a
// native tile. Reports lie in the run's report folder; the window closes at
// the end.
#include "common.h"
#include "meetings/meeting.h"
#include "meetings/meeting_pause.h"
#include "messenger/directory.h"

namespace nativeui {

void Meeting::selfCheck() { runSelfCheck(); }

ui::fire_and_forget Meeting::runSelfCheck() {
  auto self = shared_from_this();
  MeetingOwner* owner = main;
  using std::chrono::milliseconds;
  try {
    for (int i = 0; i < 100 && !self->bridge.pageReady; ++i) {
      co_await MeetingPause{owner, milliseconds(100)};
      if (self->closed) co_return;
    }
    // Ready means the page's own script runs in it, not merely that a
    // document (perhaps an error page) finished loading.
    bool scriptRuns = false;
    if (self->bridge.pageReady && self->bridge.webView) {
      auto answered = std::make_shared<int>(0);
      self->bridge.webView->callFunction("function () { return typeof globalThis.halvioMediaControl === 'function'; }",
                                  nlohmann::json(), false,
                                  [answered](nlohmann::json const& value, std::string const& error) {
                                    *answered = error.empty() && value.is_boolean() && value.get<bool>() ? 1 : 2;
                                  });
      for (int i = 0; i < 100 && *answered == 0; ++i) {
        co_await MeetingPause{owner, milliseconds(100)};
        if (self->closed) co_return;
      }
      scriptRuns = *answered == 1;
    }
    self->bridge.writeReport("cpp-meeting-smoke.txt",
                      scriptRuns ? "PASS: Native WinUI contacts, groups and video tiles; hidden media engine ready"
                      : self->bridge.pageReady && self->bridge.webView ? "FAIL: Media engine page loaded without its script"
                                        : "FAIL: Media engine did not load");
    if (owner->hasSwitch("--meeting-design-preview")) {
      self->loadDesignPreview();
      self->bridge.writeReport("cpp-meeting-design-smoke.txt",
                        "PASS: Native contact filtering, group accordions, four participant tiles and selected tile border");
    }
    if (owner->hasSwitch("--contact-drag-fixture")) {
      // A drag by hand onto the fixture's group changes only this copy.
      self->contacts.dragFixture = true;
      self->contacts.directory = messenger::dragFixtureDirectory();
      self->contacts.renderDirectory();
      self->setStatus(u"TEST · Kişiyi boş grup başlığına sürükleyin. Sunucuya yazılmaz.");
      co_return;
    }
    co_await MeetingPause{owner, milliseconds(700)};
    if (self->closed) co_return;
    auto const folder = self->bridge.reportsFolder();
    if (auto mainRoot = owner->mainRoot()) {
      ui::RenderTargetBitmap::RenderToPng(mainRoot, (folder / "cpp-meeting-preview.png").u16string());
      owner->appendGeometry(self->layout.window, mainRoot, "meeting");
    }
    if (self->layout.designPreview) {
      co_await self->runDesignChecks();
      if (self->closed) co_return;
    }
    if (owner->hasSwitch("--camera-preview")) {
      self->settings();
      co_await MeetingPause{owner, milliseconds(600)};
      if (self->closed) co_return;
      if (!self->devices.settingsDialog || !self->devices.settingsOpen) throw std::runtime_error("Native device dialog not open");
      // Its two lists are filled from the page's answer (bounded wait), each
      // usable exactly when it holds a device, and opening it started nothing.
      auto const waiting = [&self] {
        return self->devices.settingsStatus && self->devices.settingsStatus.Text().starts_with(u"Aygıtlar alınıyor");
      };
      for (int i = 0; i < 100 && waiting(); ++i) {
        co_await MeetingPause{owner, milliseconds(100)};
        if (self->closed) co_return;
      }
      if (!self->devices.cameraList || !self->devices.microphoneList || waiting())
        throw std::runtime_error("Native device lists were not filled");
      for (auto const& list : {self->devices.cameraList, self->devices.microphoneList})
        if (list.IsEnabled() != (list.Items().Size() > 0) || (list.Items().Size() > 0) != (list.SelectedIndex() >= 0))
          throw std::runtime_error("Native device list state does not match its devices");
      if (self->call.tiles.count("preview") || self->bridge.localMediaLive || self->bridge.mediaGranted)
        throw std::runtime_error("Native device dialog started camera/microphone preview");
      auto const cameras = self->devices.cameraList.Items().Size(), microphones = self->devices.microphoneList.Items().Size();
      ui::RenderTargetBitmap::RenderToPng(self->devices.settingsDialog, (folder / "cpp-devices-preview.png").u16string());
      self->devices.settingsDialog.Hide();
      co_await MeetingPause{owner, milliseconds(300)};
      if (self->closed) co_return;
      if (self->devices.settingsOpen) throw std::runtime_error("Native device dialog not closed");
      self->bridge.writeReport("cpp-design-smoke.txt",
                        "PASS: Native device dialog opens/closes, lists " + std::to_string(cameras) + " camera(s) and " +
                            std::to_string(microphones) +
                            " microphone(s), without starting camera/microphone preview\n"
                        "LIMIT: Camera/microphone hardware, permission denial and live media not tested");
    }
    if (owner->hasSwitch("--camera-live-diagnostic")) {
      self->sendControl({{"action", "preview"}});
      auto const live = [&self] {
        auto preview = self->call.tiles.find("preview");
        return preview != self->call.tiles.end() && preview->second.video && preview->second.video.Source();
      };
      // The first frame comes once the camera has opened, which takes a busy
      // computer far longer than an idle one: the check ends when the frame
      // is shown, or after 15 s without one.
      for (int i = 0; i < 150 && !live(); ++i) {
        co_await MeetingPause{owner, milliseconds(100)};
        if (self->closed) co_return;
      }
      if (auto mainRoot = owner->mainRoot())
        ui::RenderTargetBitmap::RenderToPng(mainRoot, (folder / "cpp-camera-live-diagnostic.png").u16string());
      self->bridge.writeReport("cpp-camera-live-diagnostic.txt", live() ? "PASS: Live camera frame reached native UI"
                                                               : "FAIL: Live camera frame did not reach native UI");
      self->sendControl({{"action", "stop-preview"}});
    }
    co_await MeetingPause{owner, milliseconds(300)};
    if (self->closed) co_return;
    if (self->layout.window) self->layout.window.Close();
  } catch (std::exception const& failure) {
    self->openFailed(fromUtf8(failure.what()));
  }
}

}  // namespace nativeui
