#pragma once
// The functions every window of the program shares: text conversion, the
// program folder, loading a XAML page (with the high-contrast colour
// substitution), building the common controls with the fixed dark palette,
// window set-up, message dialogs, pickers, the clipboard, and named-control
// lookup. They keep no state of their own and, except the text conversions
// and exeFolder, run on the UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"

namespace nativeui {

// ---- text and files

std::string toUtf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string fromUtf8(std::string_view text);
std::filesystem::path exeFolder();

// ---- pages and controls

// Runs a control's handler body: a failure ends that handler only and leaves
// the window as it was.
template <class F>
void guarded(F&& body) {
  try {
    body();
  } catch (...) {
  }
}

inline ui::Visibility shown(bool visible) { return visible ? ui::Visibility::Visible : ui::Visibility::Collapsed; }

// A fixed palette colour (alpha, red, green, blue).
constexpr ui::Color argb(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// The page colour substitution applied in high contrast, in table order.
std::u16string highContrastMarkup(std::u16string markup);
ui::FrameworkElement loadXaml(std::u16string_view markup);
bool isHighContrast();
ui::SolidColorBrush makeBrush(ui::Color colour, std::u16string_view systemColorName);
ui::TextBlock makeText(std::u16string_view text, double fontSize, bool semibold, bool secondary);
ui::StackPanel makeStack(std::vector<ui::UIElement> const& elements, bool horizontal);
ui::Button makeButton(std::u16string_view text, bool primary);
ui::Border makeCard(ui::UIElement const& child, double padding);

// The host suffix of the sign-in provider's profile pictures.
inline constexpr std::u16string_view kAvatarHostSuffix = u"googleusercontent.com";
// True when the host is the suffix itself or ends with "." and the suffix.
bool isAvatarHost(std::u16string_view host);
void setAvatar(ui::PersonPicture const& picture, std::string const& url);
// Where profile pictures come from: takes the https address, returns the
// bytes or throws. Runs on a worker thread. The program hands in the core
// library's HTTPS client; tests hand in a fake.
void setImageFetcher(std::function<std::vector<uint8_t>(std::string const& url)> fetcher);
void setEnabledDeep(ui::DependencyObject const& element, bool enabled);

// ---- windows and dialogs

// The native window id (the X11 window), the stand-in for the HWND.
using NativeWindow = uint64_t;
NativeWindow windowHandle(ui::Window const& window);
void setupWindow(ui::Window const& window, int width, int height, std::u16string_view title);
ui::IAsyncAction showMessage(ui::UIElement element, std::u16string title, std::u16string text);
void copyText(std::u16string_view text);
// The pickers never block the handler that opens them; await the result.
ui::IAsyncOperation<std::filesystem::path> pickFolder(ui::Window window);
ui::IAsyncOperation<std::vector<std::filesystem::path>> pickFiles(ui::Window window);
inline constexpr size_t kMaxClipboardFiles = 1000;
std::vector<std::filesystem::path> clipboardFiles(NativeWindow window);

// ---- named-control lookup

[[noreturn]] void throwControlMissing(char16_t const* name);
[[noreturn]] void throwRootUnavailable();

// The element named `name` under `root`, as T. A null root fails with
// "Native screen root is unavailable", a missing name with "Native control
// missing: " and the name, an element of another type with the platform's
// no-interface error.
template <class T>
T findControl(ui::FrameworkElement const& root, char16_t const* name) {
  if (!root) throwRootUnavailable();
  ui::IInspectable found = root.FindName(name ? name : u"");
  if (!found) throwControlMissing(name);
  return found.as<T>();
}

}  // namespace nativeui
