#pragma once
// The meetings page's own frame: its window and root, the page mode with
// the titles, cards and columns it shows, the status line, the header's bell
// dot, the three collapsible panels with their tray of restore buttons, and
// a test run's design preview. The controls inside the cards belong to the
// parts; of them it knows only the page link.
#include <memory>
#include <string>
#include <string_view>

#include "meetings/page_link.h"
#include "ui/ui.h"

namespace nativeui {

// A square 36 × 36 panel button: the minimise bar for U+E921, else the glyph.
ui::Button panelIconButton(std::u16string_view glyph, std::u16string_view label);

// The meetings page's side cards at their full widths and the least they
// give up for a narrow window; the call card's least width it asks for,
// and its border and padding.
inline constexpr double kDirectoryWidth = 340, kDirectoryLeast = 260;
inline constexpr double kChatWidth = 300, kChatLeast = 240;
inline constexpr double kCallCardLeast = 560, kCallCardFrame = 38;

struct PanelColumns {
  double directory, chat;
  // What is left for the call card (0 while the body is not measured).
  double call;
};

// The widths of the side cards in a body that wide (0: not measured yet,
// the full widths), for the cards shown.
PanelColumns panelColumns(double bodyWidth, bool directory, bool chat);
// The tiles' column beside a shared screen in a media area that wide.
double sharedTileColumn(double mediaWidth);
// The width of one of the call toolbar's four equal columns in a toolbar
// that wide, and whether the device chevrons fit over the top right corner
// of buttons that wide without covering their icons.
double toolbarColumn(double toolbarWidth);
bool chevronsFitTheCorner(double column);

class MeetingLayout {
 public:
  MeetingLayout(MeetingPageLink& page, bool desktopCall) : page(page), desktopCall(desktopCall) {}

  // Loads the page's markup as root, for the main window's page column.
  void load();
  // The tray and the collapse buttons of the directory and the call; the
  // chat's button is made here and placed by the chat.
  void buildPanelControls();
  // The titles, cards and columns of mode ("meetings", "contacts" or
  // "messenger").
  void showMode(std::string const& mode);
  // The cards, columns and tray for the collapsed panels; true when the
  // call area is laid out (the meetings mode with its panels).
  bool arrangePanels(bool screenShared);
  void addRestoreButton(std::u16string_view glyph, std::u16string_view tooltip, int panel);
  // Fits the call card's heading and toolbar to its width where the usual
  // layout does not fit: the heading's state under the title, the device
  // chevrons away ("Aygıt ayarları" opens the same dialog) with less padding
  // in the buttons, a caption that cannot show whole left to the button's
  // tooltip.
  void fitCallCard();
  // Shows a status text; only failures show unless alwaysShown.
  void setStatus(std::u16string const& text, bool alwaysShown);
  // Drops the controls at shutdown.
  void release();

  ui::Window window{nullptr};
  ui::Grid root{nullptr};
  std::string pageMode = "meetings";
  ui::TextBlock meetingStatus{nullptr};
  // What the status line holds and whether it shows (also without a window).
  std::u16string statusText;
  bool statusShown = false;
  bool bellUnread = false;
  bool designPreview = false;
  bool directoryCollapsed = false;
  bool chatCollapsed = false;
  bool callCollapsed = false;
  ui::StackPanel panelTray{nullptr};
  ui::Button collapseDirectoryButton{nullptr};
  ui::Button collapseChatButton{nullptr};
  ui::Button collapseCallButton{nullptr};

 private:
  // This layout, holding the page alive.
  std::shared_ptr<MeetingLayout> self() { return {page.keepAlive(), this}; }
  MeetingPageLink& page;
  bool const desktopCall;
};

}  // namespace nativeui
