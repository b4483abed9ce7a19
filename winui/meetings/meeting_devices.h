#pragma once
// The call's cameras and microphones: the settings dialog with its sliders,
// level meter and preview buttons, the device lists the page reports, and
// the choices remembered in the media settings file. It owns its state and
// controls; of the rest of the page it knows only the page link.
#include <memory>

#include <nlohmann/json.hpp>

#include "meetings/page_link.h"
#include "ui/ui.h"

namespace nativeui {

class MeetingDevices {
 public:
  explicit MeetingDevices(MeetingPageLink& page) : page(page) {}

  // Makes the camera and microphone lists, whose choice goes to the page.
  void buildLists();
  void settings();
  void applyDevices(nlohmann::json const& devices);
  // The page has loaded: the saved choices that waited for it go out.
  void pageOpened();
  // A new browser's page: it gets the saved choices again.
  void pageRestarted();
  // The microphone level of a "native-state" while the dialog shows it.
  void showMicLevel(nlohmann::json const& state);
  // The preview's picture while the dialog shows (null: none any more).
  void showPreview(ui::ImageSource const& picture);
  void saveDevicePreferences();
  void onVolumeChanged(double value);
  void onQualityChanged(double value, ui::TextBlock const& label);
  void onFrameIntervalChanged(double value, ui::TextBlock const& label);
  // Drops the controls at shutdown.
  void release();

  ui::ContentDialog settingsDialog{nullptr};
  ui::TextBlock settingsStatus{nullptr};
  bool settingsOpen = false;
  bool applyingDevices = false;
  bool savedDevicesApplied = false;
  nlohmann::json devicePreferences = nlohmann::json::object();
  // Choices sent to the page that it has not reported back yet (preference
  // key to value): its reports meanwhile were made before it had them.
  nlohmann::json unconfirmed = nlohmann::json::object();
  // The saved choices waiting for the page to load (null: none).
  nlohmann::json waitingChoices;
  ui::ProgressBar micMeter{nullptr};
  // The preview's picture in the dialog; hidden until the first frame.
  ui::Image previewImage{nullptr};
  ui::ComboBox cameraList{nullptr};
  ui::ComboBox microphoneList{nullptr};

 private:
  // These devices, holding the page alive.
  std::shared_ptr<MeetingDevices> self() { return {page.keepAlive(), this}; }
  ui::fire_and_forget runSettings();
  void pushSavedChoices(nlohmann::json const& choices);
  // Sends a choice to the page and keeps it until the page reports it.
  void tellPage(char const* key, nlohmann::json const& value, nlohmann::json command);
  MeetingPageLink& page;
};

}  // namespace nativeui
