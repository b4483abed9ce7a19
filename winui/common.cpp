/*
 * Implements the shared helpers declared in common.h on top of the ui layer and keeps nothing
 * between calls. Colours follow one path. In high contrast, loadXaml swaps theme resources into
 * the markup before it is parsed. The control builders call makeBrush, which returns the fixed
 * palette colour normally and a system colour in high contrast. Avatars load only from https
 * addresses on the avatar host, and the picture's Tag remembers the loaded address so it is not
 * fetched twice. The pickers and the clipboard file list turn failures into empty results instead
 * of throwing.
 */
#include "common.h"

#include <array>
#include <utility>

namespace nativeui {

// ---------------------------------------------------------------- text and files

std::string toUtf8(std::u16string_view text) { return ui::narrow(text); }

std::u16string fromUtf8(std::string_view text) { return ui::widen(text); }

// Resolves the executable through the /proc/self/exe link. If that fails, it returns the current
// directory, and if that fails too, an empty path, because the error_code overload returns an
// empty path on error.
std::filesystem::path exeFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

// ---------------------------------------------------------------- pages

namespace {

// Each palette colour as it is written in page markup, paired with the theme resource that
// replaces it in high contrast. The substitution walks these entries in this order.
constexpr std::array<std::pair<std::u16string_view, std::u16string_view>, 13> kHighContrastColours{{
    {u"#0B101A", u"{ThemeResource SystemColorWindowColor}"},
    {u"#0F1521", u"{ThemeResource SystemColorWindowColor}"},
    {u"#111A28", u"{ThemeResource SystemColorWindowColor}"},
    {u"#1B2433", u"{ThemeResource SystemColorWindowColor}"},
    {u"#29364B", u"{ThemeResource SystemColorWindowColor}"},
    {u"#A6B2CA", u"{ThemeResource SystemColorWindowTextColor}"},
    {u"#EEF2FC", u"{ThemeResource SystemColorWindowTextColor}"},
    {u"#7652FF", u"{ThemeResource SystemColorHighlightColor}"},
    {u"#8D3045", u"{ThemeResource SystemColorHighlightColor}"},
    {u"#A18BFF", u"{ThemeResource SystemColorHighlightColor}"},
    {u"#42D092", u"{ThemeResource SystemColorWindowTextColor}"},
    {u"#2B254E", u"{ThemeResource SystemColorHighlightColor}"},
    {u"White", u"{ThemeResource SystemColorHighlightTextColor}"},
}};

}  // namespace

// Replaces every occurrence of each entry and moves pos past the inserted text, so one entry never
// rescans its own replacement. Later entries do see the markup left by earlier ones.
std::u16string highContrastMarkup(std::u16string markup) {
  for (auto const& [from, to] : kHighContrastColours) {
    size_t pos = 0;
    while ((pos = markup.find(from, pos)) != std::u16string::npos) {
      markup.replace(pos, from.size(), to);
      pos += to.size();
    }
  }
  return markup;
}

ui::FrameworkElement loadXaml(std::u16string_view markup) {
  std::u16string text(markup);
  // The substitution runs on the markup text before parsing, so the loaded page gets theme
  // resources rather than the fixed colours.
  if (isHighContrast()) text = highContrastMarkup(std::move(text));
  return ui::XamlReader::Load(text).as<ui::FrameworkElement>();
}

bool isHighContrast() { return ui::SystemColors::IsHighContrast(); }

ui::SolidColorBrush makeBrush(ui::Color colour, std::u16string_view systemColorName) {
  // Outside high contrast, the palette colour is used as given and the name is ignored.
  if (!isHighContrast()) return ui::SolidColorBrush(colour);
  // Any name not matched below, SystemColorWindowColor included, keeps the window colour.
  ui::SystemColorKind kind = ui::SystemColorKind::Window;
  if (systemColorName == u"SystemColorWindowTextColor") kind = ui::SystemColorKind::WindowText;
  else if (systemColorName == u"SystemColorHighlightColor") kind = ui::SystemColorKind::Highlight;
  else if (systemColorName == u"SystemColorHighlightTextColor") kind = ui::SystemColorKind::HighlightText;
  else if (systemColorName == u"SystemColorButtonFaceColor") kind = ui::SystemColorKind::ButtonFace;
  return ui::SolidColorBrush(ui::SystemColors::Get(kind));
}

ui::TextBlock makeText(std::u16string_view text, double fontSize, bool semibold, bool secondary) {
  ui::TextBlock t;
  t.Text(text);
  t.FontSize(fontSize);
  t.TextWrapping(ui::TextWrapping::Wrap);
  // Secondary text takes 0xFFA6B2CA instead of 0xFFEEF2FC. In high contrast both become the
  // window-text system colour.
  t.Foreground(makeBrush(argb(secondary ? 0xFFA6B2CA : 0xFFEEF2FC), u"SystemColorWindowTextColor"));
  if (semibold) t.FontWeight(ui::FontWeight{600});
  return t;
}

ui::StackPanel makeStack(std::vector<ui::UIElement> const& elements, bool horizontal) {
  ui::StackPanel s;
  s.RequestedTheme(ui::ElementTheme::Dark);
  // Controls in a row sit 10 units apart; stacked controls sit 14 apart.
  s.Spacing(horizontal ? 10 : 14);
  if (horizontal) s.Orientation(ui::Orientation::Horizontal);
  for (auto const& e : elements) s.Children().Append(e);
  return s;
}

ui::Button makeButton(std::u16string_view text, bool primary) {
  ui::Button b;
  b.Content(ui::box_value(std::u16string(text)));
  b.Padding({18, 11, 18, 11});
  b.CornerRadius({8, 8, 8, 8});
  b.MinHeight(44);
  b.Background(makeBrush(argb(0xFF1B2433), u"SystemColorButtonFaceColor"));
  b.Foreground(makeBrush(argb(0xFFEEF2FC), u"SystemColorWindowTextColor"));
  b.BorderBrush(makeBrush(argb(0xFFA6B2CA), u"SystemColorWindowTextColor"));
  // Screen readers get the same text as the visible label.
  ui::AutomationProperties::SetName(b, text);
  // A primary button overwrites the background and foreground set above, but keeps the border
  // brush.
  if (primary) {
    b.Background(makeBrush(argb(0xFF7652FF), u"SystemColorHighlightColor"));
    b.Foreground(makeBrush(argb(0xFFFFFFFF), u"SystemColorHighlightTextColor"));
  }
  return b;
}

ui::Border makeCard(ui::UIElement const& child, double padding) {
  ui::Border card;
  card.Child(child);
  card.Padding({padding, padding, padding, padding});
  card.CornerRadius({12, 12, 12, 12});
  card.Background(makeBrush(argb(0xFF111A28), u"SystemColorWindowColor"));
  card.BorderBrush(makeBrush(argb(0xFF29364B), u"SystemColorWindowTextColor"));
  card.BorderThickness({1, 1, 1, 1});
  return card;
}

bool isAvatarHost(std::u16string_view host) {
  // Example: the suffix itself and a.googleusercontent.com pass. xgoogleusercontent.com fails,
  // because the character before the suffix must be a dot.
  if (host == kAvatarHostSuffix) return true;
  // This length check keeps the index of the character before the suffix, used below, in range.
  if (host.size() <= kAvatarHostSuffix.size()) return false;
  return host.ends_with(kAvatarHostSuffix) && host[host.size() - kAvatarHostSuffix.size() - 1] == u'.';
}

void setAvatar(ui::PersonPicture const& picture, std::string const& url) {
  try {
    // An empty address clears both the picture and the address remembered in Tag.
    if (url.empty()) {
      picture.ProfilePicture(nullptr);
      picture.Tag(nullptr);
      return;
    }
    std::u16string wide = fromUtf8(url);
    // Tag holds the address last loaded, so setting the same address again keeps the current
    // bitmap without fetching.
    if (auto shown = ui::unbox_optional<std::u16string>(picture.Tag()); shown && *shown == wide) return;
    ui::Uri uri(wide);
    // Any address that is not https on the avatar host returns here, leaving the previous picture
    // and its Tag untouched.
    if (uri.SchemeName() != u"https" || !isAvatarHost(uri.Host())) return;
    picture.ProfilePicture(ui::BitmapImage(uri));
    // Tag is written only after the bitmap was set, so a throw from the line above leaves the old
    // Tag and the address is tried again next time.
    picture.Tag(ui::box_value(wide));
  } catch (...) {
    // An address that does not parse leaves the picture as it was.
  }
}

void setImageFetcher(std::function<std::vector<uint8_t>(std::string const& url)> fetcher) {
  ui::BitmapImage::SetUriFetcher(std::move(fetcher));
}

void setEnabledDeep(ui::DependencyObject const& element, bool enabled) {
  // A null element ends this branch of the recursion.
  if (!element) return;
  if (auto control = element.try_as<ui::Control>()) control.IsEnabled(enabled);
  // Only ui elements are walked for children. A control is switched before its children, so
  // disabling a container reaches every nested control.
  if (!element.try_as<ui::UIElement>()) return;
  int32_t n = ui::VisualTreeHelper::GetChildrenCount(element);
  for (int32_t i = 0; i < n; ++i) setEnabledDeep(ui::VisualTreeHelper::GetChild(element, i), enabled);
}

// ---------------------------------------------------------------- windows and dialogs

NativeWindow windowHandle(ui::Window const& window) {
  // A null window throws E_POINTER instead of returning a handle.
  if (!window) throw ui::hresult_error(ui::hresults::E_POINTER_, u"Invalid pointer");
  return window.NativeHandle();
}

void setupWindow(ui::Window const& window, int width, int height, std::u16string_view title) {
  window.Title(title);
  ui::AppWindow app = window.AppWindow();
  // The program's icon file beside the executable stands in for its icon
  // resource; the window manager scales it to each size it needs.
  app.SetIcon((exeFolder() / "Halvio.png").u16string());
  // Mica has no counterpart here. The title-bar colours become a request for
  // the window manager's dark frame, where it offers one. Setting them makes
  // the native window, so its buffer is prepared at the size set next, while
  // the rest of the window is built.
  ui::AppWindowTitleBar bar = app.TitleBar();
  constexpr ui::Color background = argb(0xFF0E131E), foreground = argb(0xFFEEF2FC);
  bar.BackgroundColor(background);
  bar.ButtonBackgroundColor(background);
  bar.InactiveBackgroundColor(background);
  bar.ButtonInactiveBackgroundColor(background);
  bar.ForegroundColor(foreground);
  bar.ButtonForegroundColor(foreground);
  bar.InactiveForegroundColor(foreground);
  bar.ButtonInactiveForegroundColor(foreground);
  uint32_t dpi = window.Dpi();
  // Width and height are given in 96-dpi units and multiplied in 64 bits, so large sizes cannot
  // overflow. Example: 800 at 144 dpi becomes 800 * 144 / 96 = 1200 pixels.
  app.Resize({static_cast<int32_t>(static_cast<int64_t>(width) * dpi / 96),
              static_cast<int32_t>(static_cast<int64_t>(height) * dpi / 96)});
  // A screen smaller than the size asked for still shows the whole window,
  // its frame included.
  app.FitInWorkArea();
}

ui::IAsyncAction showMessage(ui::UIElement element, std::u16string title, std::u16string text) {
  ui::ContentDialog dialog;
  // The dialog shares the element's XamlRoot, which places it over that element's window.
  dialog.XamlRoot(element.XamlRoot());
  dialog.RequestedTheme(ui::ElementTheme::Dark);
  dialog.Title(ui::box_value(title));
  dialog.Content(makeText(text, 14, false, false));
  dialog.CloseButtonText(u"Tamam");
  // The returned action completes only after the dialog has closed.
  co_await dialog.ShowAsync();
}

void copyText(std::u16string_view text) { ui::Clipboard::SetText(text); }

ui::IAsyncOperation<std::filesystem::path> pickFolder(ui::Window window) {
  std::u16string chosen;
  try {
    // Any failure clears chosen, so the caller receives an empty path.
    chosen = co_await ui::FolderPicker(window).PickSingleFolderAsync();
  } catch (...) {
    chosen.clear();
  }
  co_return std::filesystem::path(chosen);
}

ui::IAsyncOperation<std::vector<std::filesystem::path>> pickFiles(ui::Window window) {
  std::vector<std::filesystem::path> out;
  try {
    // Empty paths returned by the picker are skipped.
    for (auto const& p : co_await ui::FileOpenPicker(window).PickMultipleFilesAsync())
      if (!p.empty()) out.emplace_back(p);
  } catch (...) {
    // A failure discards paths already gathered, so the caller gets an empty list rather than a
    // partial one.
    out.clear();
  }
  co_return out;
}

std::vector<std::filesystem::path> clipboardFiles(NativeWindow) {
  std::vector<std::filesystem::path> out;
  try {
    // At most kMaxClipboardFiles paths are read; any failure yields an empty list.
    for (auto const& p : ui::Clipboard::GetFiles(kMaxClipboardFiles)) out.emplace_back(p);
  } catch (...) {
    out.clear();
  }
  return out;
}

// ---------------------------------------------------------------- named-control lookup

void throwControlMissing(char16_t const* name) {
  // A null name still produces the message, with nothing after the colon.
  throw std::runtime_error("Native control missing: " + toUtf8(name ? name : u""));
}

void throwRootUnavailable() { throw std::runtime_error("Native screen root is unavailable"); }

}  // namespace nativeui
