// The UI layer's XAML loader over any text: well-formed or not, unknown
// elements and properties, odd values, deep trees. It must build the tree
// or refuse with its parse error, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ui/application.h"
#include "ui/foundation.h"
#include "ui/xaml_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt wants a private runtime folder; it goes when the run ends.
  static std::string runtime = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/halvio-fuzz-xaml-XXXXXX";
  if (mkdtemp(runtime.data()) != nullptr) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(runtime, ignored);
    });
  }
  setenv("HALVIO_HIGH_CONTRAST", "0", 1);
  static int argc = 1;
  static char name[] = "halvio-fuzz-xaml";
  static char* argv[] = {name, nullptr};
  new ui::Application(argc, argv);  // kept for the whole run, as a program keeps its own
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = ui::widen(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    ui::XamlReader::Load(text);
  } catch (const ui::hresult_error&) {
  }
  return 0;
}
