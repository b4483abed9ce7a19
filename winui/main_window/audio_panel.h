#pragma once
// The sound choices of the local sharing and of each remote session: the
// panel (three switches, the two level bars and a status line) as a flyout
// of the connection centre or inside a session's page, applied to the core
// on a job and kept in step across every open panel of the window.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/ui.h"
#include "viewer/audio_options.h"
#include "window_context.h"

namespace nativeui {

class Viewer;

class AudioPanel {
 public:
  // viewers: the window's remote sessions; updateLocked: an update holds
  // the core, so no choice may change meanwhile.
  AudioPanel(WindowContext& window, std::vector<std::shared_ptr<Viewer>> const& viewers,
             std::function<bool()> updateLocked)
      : window_(window), viewers_(viewers), updateLocked_(std::move(updateLocked)) {}
  AudioPanel(AudioPanel const&) = delete;
  AudioPanel& operator=(AudioPanel const&) = delete;

  // The saved choices of "media-settings.json" (none in test mode).
  void loadChoices();
  // One panel for the session, or for the local sharing (with the first
  // live session) when null.
  ui::UIElement panel(Viewer* session);
  // The local sharing's panel as a flyout at the Audio button.
  void show();
  // Every open panel (only the session's, when given) shows the current
  // choices and is enabled unless an apply or an update runs.
  void sync(Viewer* only);
  // The host's "audio-level" event.
  void showLevel(bool local, double level);
  // The host's "audio-error" of the local sharing: an apply running now
  // does not count as applied.
  void localDeviceFailed();

  int64_t audioRevision = 0;
  ui::ProgressBar localLevelMeter{nullptr};
  ui::ProgressBar remoteLevelMeter{nullptr};
  ui::Flyout localAudioFlyout{nullptr};
  AudioOptions audioOptions;
  bool audioApplying = false;

  // Read by the panels' handlers and apply jobs.
  WindowContext& window() const { return window_; }
  bool updateLocked() const { return updateLocked_(); }

 private:
  WindowContext& window_;
  std::vector<std::shared_ptr<Viewer>> const& viewers_;
  std::function<bool()> updateLocked_;
};

}  // namespace nativeui
