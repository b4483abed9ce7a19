#pragma once
// The new-message chime: one short sound when an account reply brings an
// unread messenger notification not seen before (or whose "createdAt"
// changed). The first reply for a window only learns what is there.
#include <functional>

#include <nlohmann/json.hpp>

namespace nativeui {

// `owner` names the window: another window's first reply only learns again.
void chimeNewMessages(void const* owner, nlohmann::json const& reply);
// "Sound" of "messenger-settings.json" beside the display settings; true
// when the file, its JSON or the key is missing.
bool messengerSoundEnabled();
// The system's message sound, asynchronously; failures are ignored.
void playChime();
// Tests count the sounds instead (nullptr restores the real sound).
void setChimePlayer(std::function<void()> player);

}  // namespace nativeui
