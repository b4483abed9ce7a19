#include "main_window/media_settings.h"

namespace nativeui {

std::filesystem::path mediaSettingsPath() { return {}; }
MediaSettings readMediaSettings(std::filesystem::path const&) { return {}; }
void saveMediaSettings(std::filesystem::path const&, nlohmann::json const&) {}

}  // namespace nativeui
