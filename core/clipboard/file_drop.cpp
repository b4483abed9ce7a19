/*
 * Drops host files at a screen point, refusing early with a Turkish text. The desktop must be
 * reachable and unlocked, and every path must still be a regular file. Each platform drop result
 * maps to its own message.
 */
#include "clipboard/file_drop.h"

#include <filesystem>
#include <stdexcept>

#include "platform/clipboard.h"

namespace hv {
namespace {

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

constexpr char kLocked[] =
    "Uzak Linux masaüstü kilitli veya güvenli masaüstü açık. Dosya bırakmak için oturumu açın ve yönetici onay "
    "ekranını kapatın.";
constexpr char kRefused[] =
    "Bu konum dosya kabul etmiyor. Dosyalar penceresinden bir hedef klasör seçebilirsiniz.";
constexpr char kNoDisplay[] = "Dosya bırakma başlatılamadı: masaüstüne ulaşılamıyor.";

}  // namespace

// Only the unlocked state counts; an unreachable screen gives false like a locked one.
bool isInputDesktop() { return platform::screenState() == platform::ScreenState::unlocked; }

void dropFiles(const std::vector<std::string>& paths, std::int32_t x, std::int32_t y) {
  const platform::ScreenState state = platform::screenState();
  // The screen state is checked before the files, so a locked desktop reports that and not a
  // missing file.
  if (state == platform::ScreenState::unreachable) fail(kNoDisplay);
  if (state == platform::ScreenState::locked) fail(kLocked);
  for (const auto& path : paths) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) fail("Bırakılacak dosya bulunamadı.");
  }
  switch (platform::dropFiles(paths, x, y)) {
    case platform::DropResult::copied:
      return;
    case platform::DropResult::outside:
      fail("Bırakma konumuna erişilemiyor.");
    case platform::DropResult::unreachable:
      fail(kNoDisplay);
    case platform::DropResult::refused:
      break;
  }
  // A refused drop, and any result the switch does not list, ends here.
  fail(kRefused);
}

}  // namespace hv
