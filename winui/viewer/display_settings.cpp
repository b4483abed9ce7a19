// Display settings: the quality profile, JPEG quality, capture interval and
// zoom mode, kept in "display-settings.json", shown in a dialog and sent to
// the host as "quality" commands.
#include <cmath>
#include <fstream>

#include "common.h"
#include "shell/settings_files.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

// A profile's label, the slider value it selects, and its width cap, where 0 means no cap.
struct QualityProfile {
  char16_t const* text;
  int slider;
  int width;
};
// Its position is the index saved as "Profile" and read by applyQuality: index 0 allows lossless
// output at quality 100, and indices 2 and 3 cap the width at 1600 and 1000.
constexpr QualityProfile kProfiles[] = {{u"Gerçek çözünürlük", 100, 0},
                                        {u"JPEG net · Gerçek", 95, 0},
                                        {u"Dengeli JPEG · 1600px", 85, 1600},
                                        {u"Hızlı JPEG · 1000px", 70, 1000}};
// Index 1 means fit to window, which sets fit.
constexpr char16_t const* kZoomModes[] = {u"Gerçek boyut · %100", u"Pencereye sığdır"};

// Any index outside 0–3, such as -1 when nothing is selected, gives 70.
int sliderValueOf(int profile) {
  return profile >= 0 && profile < 4 ? kProfiles[profile].slider : 70;
}

// The file's value as an integer: numbers truncated, booleans 0/1;
// anything else stops the reading.
int64_t integerOf(nlohmann::json const& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double const v = value.get<double>();
    if (!std::isfinite(v)) throw std::runtime_error("not a number");
    // Clamped before the cast so the conversion stays in int64 range; truncation goes toward zero,
    // so 12.9 gives 12 and -3.5 gives -3.
    return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
  }
  throw std::runtime_error("not a number");
}

std::u16string qualityText(int profile, int quality) {
  // Lossless only for profile 0 at quality 100: (0, 100) ends in " · Kayıpsız" and (0, 99) in " ·
  // JPEG".
  return fromUtf8("Kalite · %" + std::to_string(quality)) + (profile == 0 && quality == 100 ? u" · Kayıpsız" : u" · JPEG");
}

}  // namespace

nlohmann::json loadDisplaySettings(std::filesystem::path const& path) {
  nlohmann::json settings = {{"Profile", 1}, {"Quality", 95}, {"Zoom", 0}, {"IntervalMs", 33}};
  if (path.empty()) return settings;
  std::ifstream file(path, std::ios::binary);
  // A missing or unreadable file leaves every default in place.
  if (!file) return settings;
  try {
    nlohmann::json const document = nlohmann::json::parse(file);
    // A missing key gives its default, and a non-numeric value throws into the catch below. Keys
    // are read in order, so values read before the bad one come from the file and later ones stay
    // default: a text "Quality" keeps the file's Profile.
    auto read = [&](char const* key) -> int64_t {
      auto const found = document.find(key);
      return found == document.end() ? settings[key].get<int64_t>() : integerOf(*found);
    };
    if (!document.is_object()) return settings;
    int64_t const profile = read("Profile");
    // Clamped to 0–3: -5 gives 0 and 7 gives 3.
    settings["Profile"] = profile < 1 ? 0 : profile > 3 ? 3 : profile;
    int64_t const quality = read("Quality");
    // Clamped to 1–100, so 0 gives 1.
    settings["Quality"] = quality < 2 ? 1 : quality > 100 ? 100 : quality;
    int64_t const zoom = read("Zoom");
    // Any positive value means fit.
    settings["Zoom"] = zoom > 0 ? 1 : 0;
    int64_t const interval = read("IntervalMs");
    settings["IntervalMs"] = interval < 2 ? 1 : interval > 1000 ? 1000 : interval;
  } catch (...) {
  }
  return settings;
}

void Viewer::saveDisplaySettings() {
  // Nothing is written while settingsLoading is set or in test mode.
  if (settingsLoading || owner->testMode) return;
  try {
    writeSettingsFile(displaySettingsPath(), {{"Profile", profileBox.SelectedIndex()},
                                              {"Quality", static_cast<int>(qualitySlider.Value())},
                                              {"Zoom", zoomBox.SelectedIndex()},
                                              {"IntervalMs", intervalMs}});
  } catch (std::exception const& error) {
    // The choice still applies to this session; the status line says it was
    // not kept.
    owner->log(fromUtf8(error.what()));
    if (statusText) statusText.Text(u"Görüntü ayarları kaydedilemedi · " + fromUtf8(error.what()));
  }
}

void Viewer::applyQuality() {
  saveDisplaySettings();
  int const profile = profileBox.SelectedIndex();
  int const quality = static_cast<int>(qualitySlider.Value());
  qualityLabel.Text(qualityText(profile, quality));
  // The width is 0 (no cap) for profiles 0 and 1 and for no selection; profile 2 at quality 85
  // sends jpeg, 85, 1600.
  queueCommand({{"Kind", "quality"},
                {"Text", profile == 0 && quality == 100 ? "png" : "jpeg"},
                {"Number", quality},
                {"X", profile < 2 ? 0 : profile == 2 ? 1600 : 1000},
                {"IntervalMs", intervalMs}});
}

void Viewer::buildSettingsControls(nlohmann::json const& settings) {
  profileBox = ui::ComboBox();
  for (auto const& profile : kProfiles) profileBox.Items().Append(ui::box_value(profile.text));
  profileBox.MinWidth(200);
  profileBox.Height(44);
  profileBox.VerticalContentAlignment(ui::VerticalAlignment::Center);
  profileBox.SelectedIndex(settings.value("Profile", 1));

  qualitySlider = ui::Slider();
  qualitySlider.Minimum(1);
  qualitySlider.Maximum(100);
  qualitySlider.StepFrequency(1);
  qualitySlider.Value(settings.value("Quality", 95));
  qualitySlider.Height(28);
  qualitySlider.MinHeight(0);
  qualitySlider.HorizontalAlignment(ui::HorizontalAlignment::Stretch);

  qualityLabel = makeText(u"Kalite · %95 · JPEG", 12, false, true);
  qualityLabel.VerticalAlignment(ui::VerticalAlignment::Center);
  ui::Grid qualityRow;
  qualityRow.Height(44);
  qualityRow.VerticalAlignment(ui::VerticalAlignment::Center);
  // A 16-pixel label row over a 28-pixel slider row fills the 44-pixel row height.
  for (double height : {16.0, 28.0}) {
    ui::RowDefinition row;
    row.Height(ui::GridLengthHelper::FromPixels(height));
    qualityRow.RowDefinitions().Append(row);
  }
  qualityRow.Children().Append(qualityLabel);
  ui::Grid::SetRow(qualitySlider, 1);
  qualityRow.Children().Append(qualitySlider);

  // A one-shot 200 ms timer delays the quality command until the slider settles.
  qualityTimer = mainWindow.DispatcherQueue().CreateTimer();
  qualityTimer.Interval(std::chrono::milliseconds(200));
  qualityTimer.IsRepeating(false);

  intervalBox = ui::NumberBox();
  intervalBox.Minimum(1);
  intervalBox.Maximum(1000);
  intervalBox.SmallChange(1);
  intervalBox.LargeChange(10);
  intervalBox.SpinButtonPlacementMode(ui::NumberBoxSpinButtonPlacementMode::Compact);
  intervalBox.Value(intervalMs);

  zoomBox = ui::ComboBox();
  for (auto const* mode : kZoomModes) zoomBox.Items().Append(ui::box_value(mode));
  zoomBox.MinWidth(160);
  zoomBox.Height(44);
  zoomBox.VerticalContentAlignment(ui::VerticalAlignment::Center);
  zoomBox.SelectedIndex(settings.value("Zoom", 0));
  fit = zoomBox.SelectedIndex() == 1;

  settingsPanel = makeStack({makeText(u"Çözünürlük ve sıkıştırma", 14, true, false), profileBox, qualityRow,
                             makeText(u"Ekran yakalama aralığı (ms)", 14, true, false), intervalBox,
                             makeText(u"1–1000 ms. Sistem yetişemezse yeni kare, önceki yakalama tamamlanınca başlar; "
                                      u"düşük değer işlemci ve ağ kullanımını artırabilir.",
                                      12, false, true),
                             makeText(u"Görüntü boyutu", 14, true, false), zoomBox,
                             makeText(u"Değişiklikler otomatik kaydedilir ve sonraki oturumlarda kullanılır.", 12, false,
                                      true)},
                            false);
  settingsPanel.Spacing(10);
  double const rootWidth = owner->root.ActualWidth();
  // The panel width is the root width minus 124, clamped to 180–390: a 400 root gives 276 and a
  // 200 root gives 180.
  settingsPanel.Width(std::clamp(rootWidth - 124, 180.0, 390.0));

  qualitySlider.ValueChanged([this](auto&&, ui::RangeBaseValueChangedEventArgs const& e) {
    int const v = static_cast<int>(e.NewValue());
    qualityLabel.Text(qualityText(profileBox.SelectedIndex(), v));
    saveDisplaySettings();
    // Restarting drops a pending tick, so a drag sends one command 200 ms after the last change,
    // while the label and the file update at every step.
    qualityTimer.Stop();
    qualityTimer.Start();
  });
  qualityTimer.Tick([this](auto&&, auto&&) {
    try {
      applyQuality();
    } catch (...) {
    }
  });
  intervalBox.ValueChanged([this](auto&&, auto&&) {
    double const value = intervalBox.Value();
    // A non-finite value keeps the previous interval.
    if (!std::isfinite(value)) return;
    double const whole = std::trunc(value);
    // Truncated, then clamped to 1–1000: 0.5 gives 1, 33.9 gives 33 and 1500 gives 1000.
    intervalMs = whole < 2 ? 1 : whole > 1000 ? 1000 : static_cast<int32_t>(whole);
    applyQuality();
  });
  profileBox.SelectionChanged([this](auto&&, auto&&) {
    // Moving the slider also runs its ValueChanged handler when the value changes, while
    // applyQuality sends the new profile at once.
    qualitySlider.Value(sliderValueOf(profileBox.SelectedIndex()));
    applyQuality();
  });
  zoomBox.SelectionChanged([this](auto&&, auto&&) {
    fit = zoomBox.SelectedIndex() == 1;
    ui::ScrollBarVisibility const bars = fit ? ui::ScrollBarVisibility::Disabled : ui::ScrollBarVisibility::Auto;
    scroller.HorizontalScrollBarVisibility(bars);
    scroller.VerticalScrollBarVisibility(bars);
    saveDisplaySettings();
    // frameReady is set and pullFrame is called so the current frame is redrawn at the new zoom;
    // its errors are ignored.
    frameReady = true;
    try {
      pullFrame();
    } catch (...) {
    }
    imageHost.Focus(ui::FocusState::Programmatic);
  });
}

ui::fire_and_forget Viewer::showDisplaySettings() {
  // A dialog that still has content is open, so a second one is not shown.
  if (settingsDialog && settingsDialog.Content()) co_return;
  releaseInput();
  ui::ContentDialog dialog;
  settingsDialog = dialog;
  dialog.XamlRoot(pageRoot.XamlRoot());
  dialog.RequestedTheme(ui::ElementTheme::Dark);
  dialog.Title(ui::box_value(u"Görüntü ayarları"));
  dialog.CloseButtonText(u"Kapat");
  ui::ScrollViewer scroll;
  scroll.HorizontalScrollBarVisibility(ui::ScrollBarVisibility::Disabled);
  // The height is the root height minus 160, and never under 140.
  scroll.MaxHeight(std::max(owner->root.ActualHeight() - 160, 140.0));
  scroll.Content(settingsPanel);
  dialog.Content(scroll);
  try {
    co_await dialog.ShowAsync();
  } catch (std::exception const& error) {
    owner->log(fromUtf8(error.what()));
  }
  // Detaching settingsPanel lets the next dialog place the same panel in a new ScrollViewer, since
  // an element can have only one parent.
  dialog.Content(nullptr);
  scroll.Content(nullptr);
}

}  // namespace nativeui
