#pragma once
// The three sound choices of a session or of the local sharing.

namespace nativeui {

struct AudioOptions {
  bool microphone = false;
  bool desktop = false;
  bool playback = false;
};

}  // namespace nativeui
