#include "ui/system_colors.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QPalette>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "ui/detail/brush_impl.h"

namespace ui {

namespace {

// GIO is bound at the first settings lookup, and only where there is a
// desktop to ask: linked into the program, it and the six libraries it needs
// were loaded before main on every start. Its header gives the types only.
struct Gio {
  decltype(&g_settings_schema_source_get_default) schemaSourceDefault = nullptr;
  decltype(&g_settings_schema_source_lookup) schemaLookup = nullptr;
  decltype(&g_settings_schema_has_key) schemaHasKey = nullptr;
  decltype(&g_settings_schema_unref) schemaUnref = nullptr;
  decltype(&g_settings_new_full) settingsNew = nullptr;
  decltype(&g_settings_get_boolean) getBoolean = nullptr;
  decltype(&g_settings_get_string) getString = nullptr;
};

// Null when GIO cannot be bound: no settings then, as without a schema.
Gio const* gio() {
  static Gio const* const bound = []() -> Gio const* {
    // Never closed: the settings objects made through it are kept.
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Gio table;
    auto bind = [library](auto& function, char const* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      return function != nullptr;
    };
    if (!bind(table.schemaSourceDefault, "g_settings_schema_source_get_default") ||
        !bind(table.schemaLookup, "g_settings_schema_source_lookup") ||
        !bind(table.schemaHasKey, "g_settings_schema_has_key") ||
        !bind(table.schemaUnref, "g_settings_schema_unref") || !bind(table.settingsNew, "g_settings_new_full") ||
        !bind(table.getBoolean, "g_settings_get_boolean") || !bind(table.getString, "g_settings_get_string"))
      return nullptr;
    return &table;
  }();
  return bound;
}

// The ways GLib finds a session bus: the address it was given, the bus of
// the user's session, or one dbus-launch starts for the X display.
bool sessionBusReachable() {
  if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat status {};
    if (::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return true;
  }
  gchar* launcher = g_find_program_in_path("dbus-launch");
  bool const found = launcher != nullptr;
  g_free(launcher);
  return found;
}

// The desktop's own backend (dconf) watches its values over the session bus.
// Without a bus and without a way to start one, no desktop runs whose
// switches these are, and making a settings object would only have GLib
// fork the whole program to try dbus-launch, write-protecting every page of
// it in the middle of the start. The default backend is then not even
// loaded; one named in the environment (the tests' memory one) is asked.
bool desktopSettingsLive() {
  static bool const live = [] {
    if (sessionBusReachable()) return true;
    char const* named = std::getenv("GSETTINGS_BACKEND");
    return named && *named && std::strcmp(named, "dconf") != 0;
  }();
  return live;
}

// A GNOME-style desktop keeps the switch in GSettings; a missing schema or
// no session bus (no such desktop) means off. The settings object is made
// once per schema and kept: making and dropping one on every call costs a
// backend round trip each time, and a kept object still reads the current
// value, so a switch flipped while the program runs is seen at the next call.
GSettings* desktopSettings(char const* schemaId, char const* key) {
  if (!desktopSettingsLive()) return nullptr;
  Gio const* g = gio();
  if (!g) return nullptr;
  GSettingsSchemaSource* source = g->schemaSourceDefault();
  if (!source) return nullptr;
  GSettingsSchema* schema = g->schemaLookup(source, schemaId, TRUE);
  if (!schema) return nullptr;
  GSettings* settings = nullptr;
  if (g->schemaHasKey(schema, key)) settings = g->settingsNew(schema, nullptr, nullptr);
  g->schemaUnref(schema);
  return settings;
}

bool settingsHighContrast() {
  static GSettings* const settings = desktopSettings("org.gnome.desktop.a11y.interface", "high-contrast");
  return settings && gio()->getBoolean(settings, "high-contrast");
}

bool settingsThemeIsHighContrast() {
  static GSettings* const settings = desktopSettings("org.gnome.desktop.interface", "gtk-theme");
  if (!settings) return false;
  gchar* theme = gio()->getString(settings, "gtk-theme");
  bool const value = theme && std::strstr(theme, "HighContrast") != nullptr;
  g_free(theme);
  return value;
}

}  // namespace

bool SystemColors::IsHighContrast() {
  if (char const* v = std::getenv("HALVIO_HIGH_CONTRAST"); v && *v) return std::strcmp(v, "0") != 0;
  if (char const* t = std::getenv("GTK_THEME"); t && std::strstr(t, "HighContrast")) return true;
  return settingsHighContrast() || settingsThemeIsHighContrast();
}

Color SystemColors::Get(SystemColorKind kind) {
  // Qt's palette roles as its Windows integration fills them from the
  // system colours: Base is COLOR_WINDOW, Button is COLOR_BTNFACE ...
  QPalette p = QGuiApplication::palette();
  QColor c;
  switch (kind) {
    case SystemColorKind::Window: c = p.color(QPalette::Active, QPalette::Base); break;
    case SystemColorKind::WindowText: c = p.color(QPalette::Active, QPalette::Text); break;
    case SystemColorKind::Highlight: c = p.color(QPalette::Active, QPalette::Highlight); break;
    case SystemColorKind::HighlightText: c = p.color(QPalette::Active, QPalette::HighlightedText); break;
    case SystemColorKind::ButtonFace: c = p.color(QPalette::Active, QPalette::Button); break;
    case SystemColorKind::ButtonText: c = p.color(QPalette::Active, QPalette::ButtonText); break;
    case SystemColorKind::GrayText: c = p.color(QPalette::Disabled, QPalette::Text); break;
    case SystemColorKind::Hotlight: c = p.color(QPalette::Active, QPalette::Link); break;
  }
  c.setAlpha(255);
  return detail::fromQColor(c);
}

std::optional<Color> SystemColors::FromResourceName(hstring_view name) {
  static constexpr std::pair<char16_t const*, SystemColorKind> names[] = {
      {u"SystemColorWindowColor", SystemColorKind::Window},
      {u"SystemColorWindowTextColor", SystemColorKind::WindowText},
      {u"SystemColorHighlightColor", SystemColorKind::Highlight},
      {u"SystemColorHighlightTextColor", SystemColorKind::HighlightText},
      {u"SystemColorButtonFaceColor", SystemColorKind::ButtonFace},
      {u"SystemColorButtonTextColor", SystemColorKind::ButtonText},
      {u"SystemColorGrayTextColor", SystemColorKind::GrayText},
      {u"SystemColorHotlightColor", SystemColorKind::Hotlight},
  };
  for (auto const& [n, kind] : names)
    if (name == n) return Get(kind);
  return std::nullopt;
}

}  // namespace ui
