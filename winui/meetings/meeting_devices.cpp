// Cameras and microphones: the settings dialog with its sliders and preview
// buttons, the page's device lists, and the choices remembered in the media
// settings file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "common.h"
#include "main_window/media_settings.h"
#include "meetings/meeting_devices.h"

namespace nativeui {
namespace {

using nlohmann::json;

// Reads key from a page message or preference object, returning fallback when the key is missing
// or null; a value of another JSON type makes get throw, which the callers' try blocks turn into a
// status line or a failed device message.
template <class T>
T value(json const& object, char const* key, T fallback) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  if constexpr (std::is_same_v<T, std::int64_t>) {
    // The page's number may lie beyond any integer (1e300); converting it
    // would be undefined, so it is held at the nearest one.
    if (found->is_number_float()) {
      double const number = found->get<double>();
      // The bounds sit just inside the int64 range (about ±9.22e18), so any double that passes
      // both tests converts exactly; for example 1e300 becomes the largest int64 and -1e300 the
      // smallest.
      if (!(number > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
      if (!(number < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    }
  }
  return found->get<T>();
}

// Truncates toward zero before printing, so a slider at 67.9 reads "67", matching the integer that
// the change handlers store.
std::u16string whole(double v) { return fromUtf8(std::to_string(static_cast<long long>(std::trunc(v)))); }

}  // namespace

void MeetingDevices::saveDevicePreferences() {
  // A test run never writes the media settings file, so the user's real choices stay as they were.
  if (page.owner().testMode()) return;
  try {
    json const& p = devicePreferences;
    json changes = {{"CameraDevice", value<std::string>(p, "camera", "")},
                    {"MicrophoneDevice", value<std::string>(p, "microphone", "")},
                    {"Volume", std::clamp<std::int64_t>(value<std::int64_t>(p, "volume", 100), 0, 100)},
                    {"Echo", value<bool>(p, "echo", true)},
                    {"Noise", value<bool>(p, "noise", true)},
                    {"VideoQuality", value<std::int64_t>(p, "quality", 85)},
                    {"FrameInterval", value<std::int64_t>(p, "frameInterval", 67)}};
    saveMediaSettings(mediaSettingsPath(), changes);
  } catch (std::exception const& failure) {
    // Both a wrong type in devicePreferences and a failed write end here: the change still reaches
    // the page, and only the status line reports the problem.
    page.setStatus(fromUtf8(failure.what()));
  }
}

void MeetingDevices::settings() {
  // A second call while the dialog is open does nothing; runSettings clears settingsOpen only
  // after the dialog closes.
  if (page.pageClosed() || settingsOpen || !page.pageRoot()) return;
  settingsOpen = true;
  runSettings();
}

ui::fire_and_forget MeetingDevices::runSettings() {
  // Holds the devices and the page alive across the co_await, since the dialog can outlive the
  // call that opened it.
  auto self = this->self();
  auto const root = page.pageRoot();
  // Asks the page for a fresh device list; its answer comes back through applyDevices, which fills
  // cameraList and microphoneList while the dialog shows.
  page.sendControl({{"action", "refresh-devices"}});
  settingsDialog = ui::ContentDialog();
  settingsDialog.XamlRoot(root.XamlRoot());
  settingsDialog.RequestedTheme(ui::ElementTheme::Dark);
  settingsDialog.Title(ui::box_value(u"Kamera ve mikrofon"));
  settingsStatus = makeText(u"Aygıtlar alınıyor… Önizleme kapalı.", 12, false, true);

  ui::Slider volume;
  volume.Minimum(0);
  volume.Maximum(100);
  // Each slider gets its starting value before its ValueChanged handler is attached, so opening
  // the dialog neither saves preferences nor sends commands to the page.
  volume.Value(value<double>(devicePreferences, "volume", 100));
  volume.ValueChanged(
      [self](auto&&, ui::RangeBaseValueChangedEventArgs const& e) { self->onVolumeChanged(e.NewValue()); });
  ui::Slider quality;
  quality.Minimum(20);
  quality.Maximum(100);
  quality.StepFrequency(5);
  quality.Value(value<double>(devicePreferences, "quality", 85));
  ui::Slider interval;
  interval.Minimum(40);
  interval.Maximum(1000);
  interval.StepFrequency(10);
  interval.Value(value<double>(devicePreferences, "frameInterval", 67));
  // The labels are built from the sliders' own values, so they show the same starting number as
  // the sliders.
  auto qualityLabel = makeText(u"Görüntü kalitesi: %" + whole(quality.Value()), 14, false, false);
  auto intervalLabel = makeText(u"Kare gönderim aralığı: " + whole(interval.Value()) + u" ms", 14, false, false);
  quality.ValueChanged([self, qualityLabel](auto&&, ui::RangeBaseValueChangedEventArgs const& e) {
    self->onQualityChanged(e.NewValue(), qualityLabel);
  });
  interval.ValueChanged([self, intervalLabel](auto&&, ui::RangeBaseValueChangedEventArgs const& e) {
    self->onFrameIntervalChanged(e.NewValue(), intervalLabel);
  });

  auto start = makeButton(u"Önizlemeyi başlat", false);
  start.Click([self](auto&&, auto&&) { self->page.sendControl({{"action", "preview"}}); });
  auto stop = makeButton(u"Önizlemeyi durdur", false);
  stop.Click([self](auto&&, auto&&) { self->page.sendControl({{"action", "stop-preview"}}); });
  micMeter = ui::ProgressBar();
  micMeter.Minimum(0);
  micMeter.Maximum(100);
  micMeter.Height(8);
  // The preview shows in its tile of the call area, which this dialog
  // covers: the dialog shows the same picture, at its top where the user
  // sees it at once.
  previewImage = ui::Image();
  previewImage.Height(170);
  previewImage.Stretch(ui::Stretch::Uniform);
  previewImage.Visibility(ui::Visibility::Collapsed);

  // cameraList and microphoneList are the lists that buildLists made, so selection handlers stay
  // attached across dialogs.
  auto stack = makeStack({settingsStatus, previewImage, makeText(u"Kamera", 14, false, false), cameraList,
                          makeText(u"Mikrofon", 14, false, false), microphoneList,
                          makeText(u"Mikrofon seviyesi", 14, false, false), micMeter,
                          makeText(u"Görüşmede karşı tarafın ses yüksekliği", 14, false, false), volume, qualityLabel,
                          quality, intervalLabel, interval, start, stop,
                          makeText(u"Önizleme yereldir. Aygıtlar yalnızca izin verdiğinizde açılır.", 12, false, true)},
                         false);
  stack.Spacing(14);
  // Fits the dialog to the window: a 1000-pixel root gives 390 (the cap), a 300-pixel root gives
  // 252, and nothing goes below 200.
  stack.Width(std::clamp(root.ActualWidth() - 48, 200.0, 390.0));
  ui::ScrollViewer scroller;
  scroller.HorizontalScrollBarVisibility(ui::ScrollBarVisibility::Disabled);
  // Leaves 160 pixels for the dialog's title and button, but never drops below 140; for example a
  // 250-pixel root still gets 140.
  scroller.MaxHeight(std::max(root.ActualHeight() - 160, 140.0));
  scroller.Content(stack);
  settingsDialog.Content(scroller);
  settingsDialog.CloseButtonText(u"Kapat");
  // A local copy keeps the dialog reachable after release() clears settingsDialog during the wait.
  auto dialog = settingsDialog;
  try {
    co_await dialog.ShowAsync();
  } catch (...) {
    // Not shown (another dialog is open): page.pageClosed() at once.
  }
  if (!self->page.pageClosed()) {
    self->page.sendControl({{"action", "stop-preview"}});
    // Detaches the shared lists from this stack, because a XAML element can have only one parent
    // and the next dialog's stack adds them again.
    stack.Children().Clear();
  }
  dialog.Content(nullptr);
  // With previewImage null, showPreview ignores frames until another dialog opens.
  self->previewImage = nullptr;
  self->settingsOpen = false;
}

void MeetingDevices::onVolumeChanged(double v) {
  if (page.pageClosed()) return;
  // The stored volume is truncated, but the page gets the slider's raw value; tellPage records the
  // truncated one as the value to expect back.
  devicePreferences["volume"] = static_cast<std::int64_t>(std::trunc(v));
  saveDevicePreferences();
  tellPage("volume", devicePreferences["volume"], {{"action", "volume"}, {"value", v}});
}

void MeetingDevices::onQualityChanged(double v, ui::TextBlock const& label) {
  if (page.pageClosed()) return;
  auto const n = static_cast<std::int64_t>(std::trunc(v));
  label.Text(u"Görüntü kalitesi: %" + whole(v));
  devicePreferences["quality"] = n;
  saveDevicePreferences();
  tellPage("quality", n, {{"action", "video-settings"}, {"quality", n}});
}

void MeetingDevices::onFrameIntervalChanged(double v, ui::TextBlock const& label) {
  if (page.pageClosed()) return;
  auto const n = static_cast<std::int64_t>(std::trunc(v));
  label.Text(u"Kare gönderim aralığı: " + whole(v) + u" ms");
  devicePreferences["frameInterval"] = n;
  saveDevicePreferences();
  tellPage("frameInterval", n, {{"action", "video-settings"}, {"frameInterval", n}});
}

void MeetingDevices::buildLists() {
  cameraList = ui::ComboBox();
  microphoneList = ui::ComboBox();
  for (auto* list : {&cameraList, &microphoneList}) list->HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  auto self = this->self();
  // Shared by both lists: command is the action sent to the page and key is the preference it
  // updates.
  auto choose = [self](ui::ComboBox list, char const* command, char const* key) {
    guarded([&] {
      // applyingDevices is set while applyDevices refills the lists, so selections made by filling
      // are neither saved nor sent back.
      if (self->page.pageClosed() || self->applyingDevices) return;
      auto item = list.SelectedItem();
      if (!item) return;
      std::string id;
      if (auto entry = item.try_as<ui::ComboBoxItem>()) {
        auto tag = entry.Tag();
        // An item with an empty or missing tag leaves id empty, which is sent and saved as no
        // particular device.
        if (tag && ui::unbox_value_or<ui::hstring>(tag, u"").size()) id = toUtf8(ui::unbox_value<ui::hstring>(tag));
      }
      self->devicePreferences[key] = id;
      self->saveDevicePreferences();
      self->tellPage(key, id, {{"action", command}, {"value", id}});
    });
  };
  cameraList.SelectionChanged([choose, list = cameraList](auto&&, auto&&) { choose(list, "camera-device", "camera"); });
  microphoneList.SelectionChanged(
      [choose, list = microphoneList](auto&&, auto&&) { choose(list, "mic-device", "microphone"); });
}

void MeetingDevices::showMicLevel(json const& state) {
  if (!micMeter) return;
  auto level = state.find("micLevel");
  // A state without a numeric micLevel sets the meter to zero instead of keeping the last reading.
  micMeter.Value(level != state.end() && level->is_number() ? level->get<double>() : 0.0);
}

void MeetingDevices::showPreview(ui::ImageSource const& picture) {
  if (!previewImage) return;
  // Called for every frame of the preview: only a change is passed on.
  if (previewImage.Source() != picture) previewImage.Source(picture);
  // A null picture hides the image, so the dialog shows no stale frame.
  auto const shown = picture ? ui::Visibility::Visible : ui::Visibility::Collapsed;
  if (previewImage.Visibility() != shown) previewImage.Visibility(shown);
}

void MeetingDevices::release() {
  previewImage = nullptr;
  cameraList = nullptr;
  microphoneList = nullptr;
  micMeter = nullptr;
  settingsDialog = nullptr;
  settingsStatus = nullptr;
}

void MeetingDevices::tellPage(char const* key, json const& value, json command) {
  // Records the value before sending, so a report from the page that crosses this command cannot
  // overwrite the choice.
  unconfirmed[key] = value;
  page.sendControl(std::move(command));
}

void MeetingDevices::pushSavedChoices(json const& p) {
  // Sends quality and frame interval together, then camera, microphone and volume, each with the
  // same defaults saveDevicePreferences uses.
  page.sendControl({{"action", "video-settings"},
                    {"quality", value<std::int64_t>(p, "quality", 85)},
                    {"frameInterval", value<std::int64_t>(p, "frameInterval", 67)}});
  page.sendControl({{"action", "camera-device"}, {"value", value<std::string>(p, "camera", "")}});
  page.sendControl({{"action", "mic-device"}, {"value", value<std::string>(p, "microphone", "")}});
  page.sendControl({{"action", "volume"}, {"value", value<std::int64_t>(p, "volume", 100)}});
}

void MeetingDevices::pageOpened() {
  if (page.pageClosed() || waitingChoices.is_null()) return;
  // std::exchange leaves waitingChoices null, so the saved choices go out once per page load.
  pushSavedChoices(std::exchange(waitingChoices, json()));
}

void MeetingDevices::pageRestarted() {
  // Clearing savedDevicesApplied makes the next applyDevices read the settings file again for the
  // new page.
  savedDevicesApplied = false;
  waitingChoices = json();
  unconfirmed = json::object();
}

void MeetingDevices::applyDevices(json const& message) {
  if (page.pageClosed()) return;
  applyingDevices = true;
  auto prefs = message.find("preferences");
  // A message without a preferences object resets the preferences to empty, and the unconfirmed
  // choices below are then put back.
  devicePreferences = prefs != message.end() && prefs->is_object() ? *prefs : json::object();
  // The page reports what it held when it wrote the message: a choice sent
  // to it since then counts until the page reports it back, or the report
  // of a page that has not taken it yet would be saved over it.
  for (auto it = unconfirmed.begin(); it != unconfirmed.end();) {
    auto reported = devicePreferences.find(it.key());
    // Example: quality 60 was sent and the page still reports 85, so 60 is kept; once a report
    // says 60, the entry is dropped.
    if (reported != devicePreferences.end() && *reported == it.value()) {
      it = unconfirmed.erase(it);
    } else {
      devicePreferences[it.key()] = it.value();
      ++it;
    }
  }
  bool push = false;
  if (!page.owner().testMode() && !savedDevicesApplied) {
    // Set before reading, so a missing or unreadable file is not tried again until pageRestarted.
    savedDevicesApplied = true;
    try {
      auto const path = mediaSettingsPath();
      if (std::filesystem::exists(path)) {
        MediaSettings const saved = readMediaSettings(path);
        devicePreferences["camera"] = saved.cameraDevice;
        devicePreferences["microphone"] = saved.microphoneDevice;
        devicePreferences["volume"] = saved.volume;
        devicePreferences["echo"] = saved.echo;
        devicePreferences["noise"] = saved.noise;
        devicePreferences["quality"] = saved.videoQuality.value_or(85);
        devicePreferences["frameInterval"] = saved.frameInterval.value_or(67);
        push = true;
      }
    } catch (...) {
      // On a failed read, the else branch below saves what the page reported, with the unconfirmed
      // choices merged in.
      push = false;
    }
  }
  bool anyDevice = false;
  if (cameraList && microphoneList) {
    auto fill = [&](ui::ComboBox& list, char const* key, char const* preference) {
      list.Items().Clear();
      auto entries = message.find(key);
      if (entries != message.end() && entries->is_array())
        for (auto const& entry : *entries) {
          if (!entry.is_object()) continue;
          ui::ComboBoxItem item;
          item.Content(ui::box_value(fromUtf8(value<std::string>(entry, "label", ""))));
          item.Tag(ui::box_value(fromUtf8(value<std::string>(entry, "id", ""))));
          list.Items().Append(item);
        }
      bool const has = list.Items().Size() > 0;
      anyDevice = anyDevice || has;
      list.IsEnabled(has);
      // Starts on the first device, and then the last item whose tag equals the preference wins;
      // an empty list selects nothing and is disabled.
      list.SelectedIndex(has ? 0 : -1);
      std::u16string const wanted = fromUtf8(value<std::string>(devicePreferences, preference, ""));
      for (uint32_t i = 0; i < list.Items().Size(); ++i) {
        auto item = list.Items().GetAt(i).as<ui::ComboBoxItem>();
        if (ui::unbox_value_or<ui::hstring>(item.Tag(), u"") == wanted) list.SelectedIndex(static_cast<int32_t>(i));
      }
    };
    try {
      fill(cameraList, "cameras", "camera");
      fill(microphoneList, "microphones", "microphone");
    } catch (...) {
      // Clears the flag before rethrowing, so a failed fill does not leave the lists ignoring
      // every later user selection.
      applyingDevices = false;
      throw;
    }
  }
  applyingDevices = false;
  if (push) {
    json const& p = devicePreferences;
    // The file's choices become the expected values, so reports the page makes before applying
    // them cannot overwrite them; echo and noise are not among them.
    unconfirmed = {{"quality", value<std::int64_t>(p, "quality", 85)},
                   {"frameInterval", value<std::int64_t>(p, "frameInterval", 67)},
                   {"camera", value<std::string>(p, "camera", "")},
                   {"microphone", value<std::string>(p, "microphone", "")},
                   {"volume", value<std::int64_t>(p, "volume", 100)}};
    // The page reports its devices before it has loaded, when it takes no
    // command yet: the choices wait for it.
    if (page.pageReady())
      pushSavedChoices(unconfirmed);
    else
      waitingChoices = unconfirmed;
  } else {
    // With nothing loaded from the file, the merged report is saved, so the file follows the
    // page's current choices.
    saveDevicePreferences();
  }
  if (settingsStatus) {
    // A failure of the page's preview, listing or device change is the
    // one thing the dialog must say: nothing else shows it.
    auto const found = message.find("problem");
    std::string const problem = found != message.end() && found->is_string() ? found->get<std::string>() : "";
    // A reported problem comes first; otherwise the text depends only on whether either list
    // received any device.
    settingsStatus.Text(!problem.empty() ? fromUtf8(problem)
                        : anyDevice      ? u"Aygıtlar hazır. Önizleme yalnız başlatırsanız açılır."
                                         : u"Kamera veya mikrofon bulunamadı. Önizleme kapalı.");
  }
}

}  // namespace nativeui
