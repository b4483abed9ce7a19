/*
 * Prepares a fuzz target's process to run the desktop program offscreen: environment variables, a
 * scratch folder made with mkdtemp and removed at exit, settings resolved from it, an image
 * fetcher that always throws, then an application object that is never deleted.
 */
#include "offscreen_program.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.h"
#include "shell/user_folders.h"
#include "ui/application.h"

namespace hv::fuzz {

void startOffscreenProgram(char const* target) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("HALVIO_HIGH_CONTRAST", "0", 1);
  // Static so the capture-less atexit lambda can reach it; mkdtemp rewrites the trailing XXXXXX in
  // place.
  static std::string folder =
      std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/halvio-fuzz-" + target + "-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("LOCALAPPDATA", folder.c_str(), 1);
  std::filesystem::create_directories(std::filesystem::path(folder) / "Halvio");
  resolveSettingsFolder();
  nativeui::setImageFetcher([](std::string const&) -> std::vector<std::uint8_t> { throw std::runtime_error("yok"); });
  static std::string name = std::string("halvio-fuzz-") + target;
  static int argc = 1;
  static char* argv[] = {name.data(), nullptr};
  new ui::Application(argc, argv);
}

}  // namespace hv::fuzz
