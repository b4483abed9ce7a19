/*
 * Builds the sound-preference panels and keeps them consistent. Each panel's state is registered
 * weakly in a program-wide list, and sync walks that list. A switch flip goes through onToggled,
 * which saves the choice, raises the busy flags on the AudioPanel and the session, and starts a
 * job. The job sends the choice to the host and to the session's connection, rolling back a side
 * that fails. finishApply then runs on the UI thread: it clears the flags and uses audioRevision
 * and audioErrorCount to spot device failures that happened during the apply. localDeviceFailed
 * and showLevel are fed by host events.
 */
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common.h"
#include "main_window/audio_panel.h"
#include "main_window/media_settings.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

using nlohmann::json;

// State of one panel. A null viewer means the panel controls the local sharing and reads and
// writes the AudioPanel's own choices.
struct AudioPanelState {
  AudioPanel* audio = nullptr;
  Viewer* viewer = nullptr;
  ui::ToggleSwitch microphoneSwitch{nullptr};
  ui::ToggleSwitch desktopSwitch{nullptr};
  ui::ToggleSwitch playbackSwitch{nullptr};
  ui::TextBlock statusText{nullptr};
  // True while sync sets the switches, so the Toggled handler can tell those programmatic changes
  // apart from the user's.
  bool syncing = false;
  // Cleared on Unloaded and set again on Loaded; sync and finishApply leave an inactive panel
  // untouched.
  bool active = true;
};

// Every panel ever opened, in opening order; UI thread only.
std::vector<std::weak_ptr<AudioPanelState>> audioPanels;

// Uses the same three keys that setOptions reads, so a preference built here always reads back.
template <class Options>
json preference(Options const& options) {
  return {{"Microphone", options.microphone}, {"Desktop", options.desktop}, {"Playback", options.playback}};
}

template <class Options>
void setOptions(Options& options, json const& preference) {
  // at() and get<bool>() throw when a key is missing or not a bool; the only callers pass the
  // three-key object built in onToggled.
  options.microphone = preference.at("Microphone").get<bool>();
  options.desktop = preference.at("Desktop").get<bool>();
  options.playback = preference.at("Playback").get<bool>();
}

// Joins parts with " · ": "" plus "A" gives "A", then "A" plus "B" gives "A · B".
void appendError(std::string& text, std::string const& part) {
  if (!text.empty()) text += " · ";
  text += part;
}

// Sends the requested preference to one side; on failure names the side in
// the error text and sends the previous preference again. True when applied.
bool applyStep(void* handle, bool hostCommand, char const* kind, json const& requested, json const& previous,
               char const* label, std::string& errors) {
  // A success returns at once, so the previous preference is sent again only after a failure. Only
  // std::exception is caught here.
  try {
    json request = requested;
    request["Kind"] = kind;
    callCore(*coreLibrary, handle, request, hostCommand, false);
    return true;
  } catch (std::exception const& error) {
    appendError(errors, std::string(label) + ": " + error.what());
  }
  try {
    json request = previous;
    request["Kind"] = kind;
    callCore(*coreLibrary, handle, request, hostCommand, false);
  } catch (std::exception const& error) {
    // The rollback failure is appended straight after the first message, with no separator, so
    // both read as one entry.
    errors += " (son doğrulanmış tercih gösteriliyor; motor durumu bilinmiyor; önceki tercihe dönüş doğrulanamadı: ";
    errors += error.what();
    errors += ")";
  }
  return false;
}

// A null viewer (local panel) never counts as closing.
bool sessionClosing(Viewer const* viewer) { return viewer && viewer->closing; }

// Also true while the session's own apply runs, so sync disables that session's switches.
bool sessionHeld(Viewer const* viewer) { return viewer && (viewer->closing || viewer->audioApplying); }

struct ApplyResult {
  bool localApplied = false;
  bool sessionApplied = false;
  std::string errors;
};

// The busy flags are cleared before the closing check, so they drop even when nothing else is
// done. Example of the revision check: onToggled captured revision 3, an audio-error bumped
// audioRevision to 4, so the local side is reported as not applied despite its successful call.
void finishApply(std::shared_ptr<AudioPanelState> const& panel, ApplyResult result, int64_t revision,
                 uint64_t errorCount) {
  AudioPanel* const audio = panel->audio;
  Viewer* const viewer = panel->viewer;
  audio->audioApplying = false;
  if (viewer) viewer->audioApplying = false;
  if (audio->window().closing) return;
  if (audio->audioRevision != revision) {
    result.localApplied = false;
    appendError(result.errors, "Yerel paylaşım: ses aygıtı o anda açılamadı; kaydedilmiş tercihiniz korundu.");
  }
  if (viewer && !viewer->closing && viewer->audioErrorCount != errorCount) {
    result.sessionApplied = false;
    appendError(result.errors, "Uzak oturum: ses aygıtı o anda açılamadı; kaydedilmiş tercihiniz korundu.");
  }
  // Re-enables the switches of every panel now that both busy flags are down.
  audio->sync(nullptr);
  if (!panel->active || sessionClosing(viewer)) return;
  if (result.errors.empty()) {
    panel->statusText.Text(u"Tercihler uygulandı. Ses onaylı oturumda paylaşılır.");
    return;
  }
  // Decides the wording. It is "partly" whenever either side applied, which includes both applied
  // with only a save error.
  bool const someApplied = result.localApplied || result.sessionApplied;
  panel->statusText.Text(fromUtf8((someApplied ? "Ses tercihleri kısmen uygulandı · " : "Ses tercihi tamamlanamadı · ") +
                                  result.errors));
}

void onToggled(std::shared_ptr<AudioPanelState> const& panel) {
  AudioPanel* const audio = panel->audio;
  Viewer* const viewer = panel->viewer;
  // Toggled also fires for the IsOn calls in sync; the syncing flag turns those into no-ops.
  if (panel->syncing || !panel->active || audio->window().closing || sessionClosing(viewer)) return;
  // While another apply or an update is running, sync sets the switches back to the stored
  // choices, undoing this flip.
  if (audio->audioApplying || audio->updateLocked() || (viewer && viewer->audioApplying)) {
    audio->sync(nullptr);
    panel->statusText.Text(u"Önce devam eden işlemin tamamlanması bekleniyor.");
    return;
  }
  json const requested = {{"Microphone", panel->microphoneSwitch.IsOn()},
                          {"Desktop", panel->desktopSwitch.IsOn()},
                          {"Playback", panel->playbackSwitch.IsOn()}};
  // Captured before setOptions overwrites the choices, so applyStep can send them back on failure.
  json const previousLocal = preference(audio->audioOptions);
  std::optional<json> const previousSession = viewer ? std::optional<json>(preference(viewer->audioOptions)) : std::nullopt;
  CoreConnection const connection = viewer ? viewer->connection : CoreConnection();
  void* const host = audio->window().hostHandle;

  // The stored choices take the requested values before the core confirms. Any rollback happens on
  // the core only.
  setOptions(audio->audioOptions, requested);
  if (viewer) setOptions(viewer->audioOptions, requested);

  // A preference that could not be saved is still applied; the completion
  // says so instead of reporting success.
  std::string saveError;
  if (!audio->window().testMode) {
    try {
      saveMediaSettings(mediaSettingsPath(), requested);
    } catch (std::exception const& error) {
      saveError = error.what();
    }
  }

  // Snapshots that finishApply compares against to detect a device error arriving mid-apply.
  int64_t const revision = audio->audioRevision;
  uint64_t const errorCount = viewer ? viewer->audioErrorCount : 0;
  // Raised before sync so that every panel of this AudioPanel and session disables its switches.
  if (viewer) viewer->audioApplying = true;
  audio->audioApplying = true;
  audio->sync(nullptr);
  panel->statusText.Text(u"Ses tercihleri uygulanıyor…");

  ui::DispatcherQueue const dispatcher = audio->window().dispatcher;
  try {
    // Captures values and the panel's shared state, so the state outlives a panel closed during
    // the job. The host handle gets the "audio" kind as a host command; the session connection
    // gets "audio-options".
    runJob([panel, dispatcher, host, connection, requested, previousLocal, previousSession, saveError, revision,
            errorCount] {
      ApplyResult result;
      result.errors = saveError;
      result.localApplied = applyStep(host, true, "audio", requested, previousLocal, "Yerel paylaşım", result.errors);
      // The session step runs only for a panel bound to a connected session.
      if (connection && previousSession)
        result.sessionApplied =
            applyStep(connection.get(), false, "audio-options", requested, *previousSession, "Uzak oturum", result.errors);
      // The outcome goes back to the UI thread, where the flags and controls are owned.
      dispatcher.TryEnqueue([panel, result = std::move(result), revision, errorCount]() mutable {
        finishApply(panel, std::move(result), revision, errorCount);
      });
    });
  } catch (std::exception const& error) {
    // Without a job nothing would ever clear the busy flags.
    audio->audioApplying = false;
    if (viewer) viewer->audioApplying = false;
    audio->sync(nullptr);
    panel->statusText.Text(fromUtf8(std::string("Ses tercihi tamamlanamadı · ") + error.what()));
    audio->window().log(fromUtf8(error.what()));
  }
}

ui::ToggleSwitch makeSwitch(char16_t const* header) {
  ui::ToggleSwitch toggle;
  toggle.Header(ui::box_value(header));
  return toggle;
}

// Maximum 100 matches showLevel, which maps a 0 to 1 level onto 0 to 100.
ui::ProgressBar makeLevelBar() {
  ui::ProgressBar bar;
  bar.Maximum(100);
  bar.Height(8);
  return bar;
}

}  // namespace

// In test mode the current choices stay; any read or parse failure resets them to default
// AudioOptions.
void AudioPanel::loadChoices() {
  if (window_.testMode) return;
  try {
    auto const settings = readMediaSettings(mediaSettingsPath());
    audioOptions = {settings.microphone, settings.desktop, settings.playback};
  } catch (...) {
    audioOptions = {};
  }
}

// The level is clamped before scaling: 0.42 shows 42 and 1.7 shows 100. No meter exists until a
// panel has been built, and the update is skipped.
void AudioPanel::showLevel(bool local, double level) {
  auto const& meter = local ? localLevelMeter : remoteLevelMeter;
  if (meter) meter.Value(std::clamp(level, 0.0, 1.0) * 100.0);
}

// Invalidates the revision captured by a running apply, so finishApply reports the local side as
// failed.
void AudioPanel::localDeviceFailed() {
  ++audioRevision;
  sync(nullptr);
}

// A null session is replaced by the first connected, non-closing viewer. Only when none exists
// does the panel bind to the local sharing.
ui::UIElement AudioPanel::panel(Viewer* session) {
  AudioPanel* const audio = this;
  if (!session) {
    for (auto const& candidate : viewers_) {
      if (candidate && candidate->connection && !candidate->closing) {
        session = candidate.get();
        break;
      }
    }
  }
  auto panel = std::make_shared<AudioPanelState>();
  panel->audio = audio;
  panel->viewer = session;
  panel->microphoneSwitch = makeSwitch(u"Mikrofonumu uzak oturumda paylaş");
  panel->desktopSwitch = makeSwitch(u"Masaüstü sesimi paylaş");
  panel->playbackSwitch = makeSwitch(u"Karşı tarafın oturum sesini dinle");
  bool const microphone = session ? session->audioOptions.microphone : audio->audioOptions.microphone;
  bool const desktop = session ? session->audioOptions.desktop : audio->audioOptions.desktop;
  bool const playback = session ? session->audioOptions.playback : audio->audioOptions.playback;
  panel->microphoneSwitch.IsOn(microphone);
  panel->desktopSwitch.IsOn(desktop);
  panel->playbackSwitch.IsOn(playback);

  ui::ProgressBar sent = makeLevelBar();
  ui::ProgressBar received = makeLevelBar();
  // A newer panel for the same target takes over the meters, so an older panel's bars stop moving.
  if (session) {
    session->localLevelMeter = sent;
    session->remoteLevelMeter = received;
  } else {
    audio->localLevelMeter = sent;
    audio->remoteLevelMeter = received;
  }
  panel->statusText = makeText(u"Seviye bilgisi bekleniyor", 12, false, true);
  // Registered so that sync reaches this panel; the list holds it weakly.
  audioPanels.push_back(panel);

  // The switches hold the state weakly: the state holds the switches, and a
  // strong reference would keep both alive for ever.
  std::weak_ptr<AudioPanelState> const weak = panel;
  for (ui::ToggleSwitch const& toggle : {panel->microphoneSwitch, panel->desktopSwitch, panel->playbackSwitch}) {
    toggle.Toggled([weak](auto&&, auto&&) {
      if (auto state = weak.lock()) {
        try {
          onToggled(state);
        } catch (std::exception const& error) {
          state->audio->window().log(fromUtf8(error.what()));
        }
      }
    });
  }
  // Sets the new switches' enabled state from the busy flags that are current now.
  audio->sync(nullptr);

  ui::StackPanel stack = makeStack(
      {makeText(u"Uzak masaüstü oturum sesi", 16, true, false),
       makeText(u"Toplantı mikrofonundan ayrıdır. Oturum öncesinde tercih seçebilirsiniz; ses yalnız onaylı oturumda "
                u"paylaşılır.",
                12, false, true),
       panel->microphoneSwitch, panel->desktopSwitch, panel->playbackSwitch, makeText(u"Gönderilen ses", 12, false, false),
       sent, makeText(u"Alınan ses", 12, false, false), received, panel->statusText},
      false);
  // The panel's own handlers hold its state: it lives as long as the panel
  // (or a running apply), and the program-wide list sees it expire after.
  stack.Unloaded([panel](auto&&, auto&&) { panel->active = false; });
  // Resyncs on load because sync skipped this panel while it was inactive.
  stack.Loaded([panel](auto&&, auto&&) {
    panel->active = true;
    panel->audio->sync(nullptr);
  });
  return stack;
}

void AudioPanel::show() {
  auto const& root = window_.root;
  auto const panel = this->panel(nullptr).as<ui::FrameworkElement>();
  // Width is clamped: a 600 root gives 500, which becomes 390; a 250 root gives 150, which becomes
  // 180.
  panel.Width(std::clamp(root.ActualWidth() - 100, 180.0, 390.0));
  ui::ScrollViewer scroller;
  // A 200 root height gives 104, which is raised to the 160 floor.
  scroller.MaxHeight(std::max(root.ActualHeight() - 96, 160.0));
  scroller.HorizontalScrollBarVisibility(ui::ScrollBarVisibility::Disabled);
  scroller.Content(panel);
  ui::Flyout flyout;
  flyout.Content(scroller);
  // Kept on the AudioPanel, which owns the flyout after show returns.
  localAudioFlyout = flyout;
  // At the button that opened it, not at another part of the window.
  flyout.ShowAt(findControl<ui::Button>(root, u"Audio"));
}

void AudioPanel::sync(Viewer* only) {
  auto const& closing = window_.closing;
  // Drops entries whose panels are gone; each surviving entry is locked for the walk.
  std::erase_if(audioPanels, [](auto const& weak) { return weak.expired(); });
  for (auto const& weak : audioPanels) {
    auto const panel = weak.lock();
    // The list is program-wide, so panels of another AudioPanel are skipped.
    if (!panel || panel->audio != this) continue;
    if (only && panel->viewer != only) continue;
    if (closing || !panel->active || sessionClosing(panel->viewer)) continue;
    panel->syncing = true;
    bool const microphone = panel->viewer ? panel->viewer->audioOptions.microphone : audioOptions.microphone;
    bool const desktop = panel->viewer ? panel->viewer->audioOptions.desktop : audioOptions.desktop;
    bool const playback = panel->viewer ? panel->viewer->audioOptions.playback : audioOptions.playback;
    panel->microphoneSwitch.IsOn(microphone);
    panel->desktopSwitch.IsOn(desktop);
    panel->playbackSwitch.IsOn(playback);
    // One switch set is enabled only when no local apply, no update and no apply or close of its
    // own session is running.
    bool const enabled = !audioApplying && !updateLocked() && !sessionHeld(panel->viewer);
    for (ui::ToggleSwitch const& toggle : {panel->microphoneSwitch, panel->desktopSwitch, panel->playbackSwitch})
      toggle.IsEnabled(enabled);
    panel->syncing = false;
  }
}

}  // namespace nativeui
