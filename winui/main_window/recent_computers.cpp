#include "main_window/main_window.h"

namespace nativeui {

std::filesystem::path historyPath() { return {}; }

void Main::loadHistory() {}
bool Main::saveHistory(nlohmann::json const&) { return false; }
void Main::recordHistory(Viewer*) {}
bool Main::setHistoryAlias(std::string const&, std::u16string const&) { return false; }
void Main::removeHistory(std::string const&) {}
void Main::renameHistory(std::string const&) {}
void Main::refreshHistory() {}
void Main::renderHistory() {}

}  // namespace nativeui
