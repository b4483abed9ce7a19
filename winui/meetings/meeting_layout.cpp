// The meetings page's frame: the markup, the page modes, the status line
// and the collapsible panels with their tray.
#include "meetings/meeting_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common.h"
#include "meetings/meeting_layout_markup.h"

namespace nativeui {
namespace {

// Helpers for fixed and proportional grid lengths.
ui::GridLength pixels(double v) { return ui::GridLengthHelper::FromPixels(v); }
ui::GridLength stars(double v) { return ui::GridLengthHelper::FromValueAndType(v, ui::GridUnitType::Star); }

// Looks up a named element that may be absent: it gives a null T when no element has that name or
// the element is not a T, so callers can test the result.
template <class T>
T optionalControl(ui::FrameworkElement const& root, char16_t const* name) {
  auto found = root.FindName(name);
  return found ? found.try_as<T>() : T{nullptr};
}

}  // namespace

ui::Button panelIconButton(std::u16string_view glyph, std::u16string_view label) {
  ui::Button button = makeButton(u"", false);
  button.HorizontalContentAlignment(ui::HorizontalAlignment::Center);
  button.VerticalContentAlignment(ui::VerticalAlignment::Center);
  // For this glyph value the button shows a drawn 18 × 3 rounded bar instead of a font icon.
  if (glyph == u"\uE921") {
    ui::Border bar;
    bar.Width(18);
    bar.Height(3);
    bar.CornerRadius(ui::CornerRadius{1.5, 1.5, 1.5, 1.5});
    bar.Background(ui::SolidColorBrush(argb(0xFFEEF2FC)));
    bar.HorizontalAlignment(ui::HorizontalAlignment::Center);
    bar.VerticalAlignment(ui::VerticalAlignment::Center);
    button.Content(bar);
  } else {
    auto icon = fontIcon(glyph, 18);
    icon.Width(20);
    icon.Height(20);
    icon.HorizontalAlignment(ui::HorizontalAlignment::Center);
    icon.VerticalAlignment(ui::VerticalAlignment::Center);
    button.Content(icon);
  }
  button.Width(36);
  button.Height(36);
  // Zero minimums and padding keep the set 36 × 36 size from being enlarged by the button's own
  // minimums.
  button.MinWidth(0);
  button.MinHeight(0);
  button.Padding(ui::Thickness{0, 0, 0, 0});
  // The button shows no text, so the label serves as both its tooltip and its accessible name.
  ui::ToolTipService::SetToolTip(button, ui::box_value(ui::hstring(label)));
  ui::AutomationProperties::SetName(button, label);
  return button;
}

void MeetingLayout::load() {
  root = ui::XamlReader::Load(kMeetingLayout).as<ui::Grid>();
  // The root is placed in column 1 of the grid it is added to.
  ui::Grid::SetColumn(root, 1);
  meetingStatus = findControl<ui::TextBlock>(root, u"MeetingStatus");
  // The status line keeps the room of its two lines whether a text shows,
  // on one line or two, or none: the call's buttons above it stay where
  // they are, under the pointer, whatever the line says.
  ui::TextBlock line;
  // One line of sample text in the status's font and size is measured without limits. Its height
  // times MaxLines (2 in the markup) fixes the area's height, so a 15-pixel line gives 30.
  line.Text(u"Ağ");
  line.FontSize(meetingStatus.FontSize());
  line.FontFamily(meetingStatus.FontFamily());
  line.Measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  findControl<ui::Grid>(root, u"MeetingStatusArea").Height(meetingStatus.MaxLines() * line.DesiredSize().Height);
}

void MeetingLayout::buildPanelControls() {
  // The handlers hold self, which shares ownership with the page, so the layout is still alive
  // when a click arrives.
  auto self = this->self();
  panelTray = ui::StackPanel();
  panelTray.Orientation(ui::Orientation::Horizontal);
  panelTray.Spacing(8);
  panelTray.HorizontalAlignment(ui::HorizontalAlignment::Right);
  panelTray.VerticalAlignment(ui::VerticalAlignment::Center);
  auto header = root.Children().GetAt(0).as<ui::Grid>();
  auto buttons = header.Children().GetAt(header.Children().Size() - 1).as<ui::StackPanel>();
  buttons.Children().InsertAt(0, panelTray);

  collapseDirectoryButton = panelIconButton(u"\uE921", u"Kişiler panelini küçült");
  ui::Grid::SetColumn(collapseDirectoryButton, 1);
  findControl<ui::Grid>(root, u"DirectoryHeader").Children().Append(collapseDirectoryButton);
  collapseDirectoryButton.Click([self](auto&&, auto&&) {
    // The flag is set before applyPanelLayout runs so the new layout already sees the panel as
    // collapsed.
    self->directoryCollapsed = true;
    guarded([&] { self->page.applyPanelLayout(); });
  });

  // This button gets no parent here; only its look and click handler are set.
  collapseChatButton = panelIconButton(u"\uE921", u"Sohbet panelini küçült");
  collapseChatButton.Click([self](auto&&, auto&&) {
    self->chatCollapsed = true;
    guarded([&] { self->page.applyPanelLayout(); });
  });

  collapseCallButton = panelIconButton(u"\uE921", u"Kamera panelini küçült");
  findControl<ui::StackPanel>(root, u"MeetingParticipantsHeader").Children().Append(collapseCallButton);
  collapseCallButton.Click([self](auto&&, auto&&) {
    self->callCollapsed = true;
    guarded([&] { self->page.applyPanelLayout(); });
  });
}

// Any mode other than "messenger" or "contacts" is treated as meetings.
void MeetingLayout::showMode(std::string const& mode) {
  bool const messenger = mode == "messenger";
  bool const contactsPage = mode == "contacts";
  bool const meetings = !messenger && !contactsPage;
  findControl<ui::TextBlock>(root, u"PageTitle").Text(messenger ? u"Messenger" : contactsPage ? u"Kişiler" : u"Toplantılar");
  findControl<ui::TextBlock>(root, u"PageSubtitle")
      .Text(messenger  ? u"Bir merhaba ile başlayan sohbetler."
            : contactsPage ? u"Kişilerinizi ve gruplarınızı düzenleyin."
                       : u"Ekibinizle aynı yerde.");
  findControl<ui::Border>(root, u"CallCard").Visibility(shown(meetings));
  findControl<ui::Border>(root, u"ChatCard").Visibility(shown(!contactsPage));
  findControl<ui::Button>(root, u"AddPerson").Visibility(shown(!meetings));
  findControl<ui::Button>(root, u"AddGroup").Visibility(shown(contactsPage));
  findControl<ui::StackPanel>(root, u"GroupArea").Visibility(shown(!messenger));
  findControl<ui::StackPanel>(root, u"DirectoryHint").Visibility(shown(contactsPage));
  if (auto video = optionalControl<ui::Button>(root, u"MessengerVideo")) video.Visibility(shown(messenger));

  // Columns are directory, call and chat. Contacts gives 1*, 1* and 0; messenger gives 340, 0* and
  // 1*; meetings gives 340, 1* and 300.
  auto columns = findControl<ui::Grid>(root, u"MeetingBody").ColumnDefinitions();
  columns.GetAt(0).Width(contactsPage ? stars(1) : pixels(340));
  columns.GetAt(1).Width(messenger ? stars(0) : stars(1));
  columns.GetAt(2).Width(messenger ? stars(1) : contactsPage ? pixels(0) : pixels(300));
}

// Worked example with both cards in a 1100-wide body: call = 1100 − 340 − 300 − 28 = 432, which
// lacks 128 of 560. The spare is 80 + 60 = 140 and the share is 0.914, giving directory 266, chat
// 245 and call 561. At 1000 the share caps at 1, giving 260, 240 and 472.
PanelColumns panelColumns(double bodyWidth, bool directory, bool chat) {
  PanelColumns columns{directory ? kDirectoryWidth : 0, chat ? kChatWidth : 0, 0};
  // 14 pixels of spacing for each side card shown.
  double const spacing = directory || chat ? 14.0 * ((directory ? 1 : 0) + (chat ? 1 : 0)) : 0;
  // An unmeasured body keeps the full widths and leaves call at 0.
  if (bodyWidth <= 0) return columns;
  columns.call = bodyWidth - columns.directory - columns.chat - spacing;
  // A narrow window takes what the call area lacks from the side cards,
  // in proportion, down to their own least widths.
  double const lacking = kCallCardLeast - columns.call;
  double const spare = (directory ? kDirectoryWidth - kDirectoryLeast : 0) + (chat ? kChatWidth - kChatLeast : 0);
  if (lacking > 0 && spare > 0) {
    double const share = std::min(1.0, lacking / spare);
    if (directory) columns.directory = std::floor(kDirectoryWidth - (kDirectoryWidth - kDirectoryLeast) * share);
    if (chat) columns.chat = std::floor(kChatWidth - (kChatWidth - kChatLeast) * share);
    columns.call = bodyWidth - columns.directory - columns.chat - spacing;
  }
  return columns;
}

// Four equal columns plus one 1.4 wide make 5.4 stars after four 8-pixel gaps, so a 600-wide
// toolbar gives (600 − 32) / 5.4 ≈ 105.2.
double toolbarColumn(double toolbarWidth) {
  // Five columns, the last 1.4 wide, 8 apart.
  return (toolbarWidth - 4 * 8) / 5.4;
}

// The inequality holds for columns of 90 and more: at 90, 90 − 31 = 59 = 57 + 2, which a 518-wide
// toolbar reaches.
bool chevronsFitTheCorner(double column) {
  // The chevron (26 wide, 5 from the button's right edge) keeps 2 pixels
  // clear of the centred 24-pixel icon.
  return column - 5 - 26 >= (column + 24) / 2 + 2;
}

double sharedTileColumn(double mediaWidth) {
  // Beside a shared screen the tiles keep a column of their own; in a
  // narrow call area it gives the screen most of the room.
  if (mediaWidth <= 0 || mediaWidth >= 560) return 190;
  // For widths below 560, the column is 30 % of the width, floored, and never less than 120: 500
  // gives 150 and 300 gives 120.
  return std::max(120.0, std::floor(mediaWidth * 0.3));
}

bool MeetingLayout::arrangePanels(bool screenShared) {
  // Returns false before buildPanelControls has made the tray, or after release.
  if (!panelTray || !root) return false;
  bool const meetings = pageMode == "meetings";
  for (auto* button : {&collapseDirectoryButton, &collapseChatButton, &collapseCallButton})
    button->Visibility(shown(meetings));
  // A collapsed call panel hides its own collapse button; the tray's restore button replaces it.
  if (callCollapsed) collapseCallButton.Visibility(ui::Visibility::Collapsed);
  // The tray is rebuilt on every call, so only the panels that are collapsed now get a restore
  // button.
  panelTray.Children().Clear();
  panelTray.Visibility(ui::Visibility::Collapsed);
  auto directoryCard = findControl<ui::Border>(root, u"DirectoryCard");
  // Outside meetings mode the column widths set by showMode stay as they are.
  if (!meetings) {
    directoryCard.Visibility(ui::Visibility::Visible);
    return false;
  }
  auto body = findControl<ui::Grid>(root, u"MeetingBody");
  auto media = findControl<ui::Grid>(root, u"MediaArea");
  // A desktop call always hides the directory and offers no button to restore it.
  bool const hideDirectory = directoryCollapsed || desktopCall;
  auto const columns = panelColumns(body.ActualWidth(), !hideDirectory, !chatCollapsed);
  directoryCard.Visibility(shown(!hideDirectory));
  body.ColumnDefinitions().GetAt(0).Width(pixels(columns.directory));
  findControl<ui::Border>(root, u"ChatCard").Visibility(shown(!chatCollapsed));
  body.ColumnDefinitions().GetAt(2).Width(pixels(columns.chat));
  body.ColumnSpacing(hideDirectory && chatCollapsed ? 0 : 14);
  media.ColumnDefinitions().GetAt(0).Width(stars(screenShared ? 1 : 0));
  media.ColumnDefinitions().GetAt(1).Width(callCollapsed  ? pixels(0)
                                           : screenShared ? pixels(sharedTileColumn(columns.call - kCallCardFrame))
                                                          : stars(1));
  media.ColumnSpacing(callCollapsed ? 0 : 10);
  if (directoryCollapsed && !desktopCall) addRestoreButton(u"\uE77B", u"Kişiler panelini büyüt", 0);
  if (chatCollapsed) addRestoreButton(u"\uE8F2", u"Sohbet panelini büyüt", 1);
  if (callCollapsed) addRestoreButton(u"\uE714", u"Kamera panelini büyüt", 2);
  if (panelTray.Children().Size() > 0) panelTray.Visibility(ui::Visibility::Visible);
  return true;
}

namespace {

// The width a one-line text of that look needs.
double textWidth(ui::TextBlock const& like, std::u16string const& text) {
  // Measuring against infinite space gives the text's natural single-line width.
  ui::TextBlock measure;
  measure.Text(text);
  measure.FontSize(like.FontSize());
  measure.FontWeight(like.FontWeight());
  measure.FontFamily(like.FontFamily());
  measure.Measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  return measure.DesiredSize().Width;
}

// The caption under a toolbar button's icon.
ui::TextBlock captionOf(ui::Button const& button) {
  // Toolbar buttons hold a StackPanel whose last child is the caption; any other content gives
  // null.
  auto stack = button.Content().try_as<ui::StackPanel>();
  if (!stack || stack.Children().Size() == 0) return nullptr;
  return stack.Children().GetAt(stack.Children().Size() - 1).try_as<ui::TextBlock>();
}

}  // namespace

void MeetingLayout::fitCallCard() {
  if (!root) return;
  auto toolbar = findControl<ui::Grid>(root, u"MeetingToolbar");
  double const width = toolbar.ActualWidth();
  // Before the toolbar is measured its width is 0, and only the heading part runs.
  if (width > 0) {
    double const star = toolbarColumn(width);
    bool const corner = chevronsFitTheCorner(star);
    for (char16_t const* name : {u"MicDevices", u"CameraDevices"})
      findControl<ui::Button>(root, name).Visibility(shown(corner));
    // Without the chevrons the toolbar is narrow: the buttons keep less than
    // a button's own padding, so that their captions stay whole where they
    // can.
    ui::Thickness const padding = corner ? ui::Thickness{11, 5, 11, 6} : ui::Thickness{6, 5, 6, 6};
    struct Part {
      char16_t const* name;
      double width;
    } const parts[] = {{u"MicControl", star},
                       {u"CameraControl", star},
                       {u"ScreenControl", star},
                       {u"DeviceControl", star},
                       {u"LeaveControl", star * 1.4}};
    for (auto const& part : parts) {
      auto button = findControl<ui::Button>(root, part.name);
      button.Padding(padding);
      auto caption = captionOf(button);
      if (!caption) continue;
      // Example: a 105-wide column with chevrons gets padding 11 on each side, leaving 105 − 22 −
      // 2 = 81 for the caption.
      double const room = part.width - padding.Left - padding.Right - 2;
      // Two lines at most, no word broken.
      std::u16string const text(caption.Text());
      double longest = 0;
      std::size_t words = 0;
      // Splits on single spaces. Empty pieces from doubled spaces are skipped, and the loop ends
      // when start passes the end.
      for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(u' ', start);
        if (end == std::u16string::npos) end = text.size();
        if (end > start) {
          longest = std::max(longest, textWidth(caption, text.substr(start, end - start)));
          ++words;
        }
        start = end + 1;
      }
      // Every word must fit a line. Two words can take a line each, but three or more must fit on
      // one line as a whole.
      bool const fits = longest <= room && (words <= 2 || textWidth(caption, text) <= room);
      caption.Visibility(shown(fits));
      // A hidden caption leaves the button reachable by tooltip and name; an existing tooltip or
      // name is kept.
      if (!ui::ToolTipService::GetToolTip(button)) ui::ToolTipService::SetToolTip(button, ui::box_value(caption.Text()));
      if (ui::AutomationProperties::GetName(button).empty()) ui::AutomationProperties::SetName(button, caption.Text());
    }
  }
  // The heading: the call's state beside the title where both fit beside
  // the counters, else under it.
  auto heading = findControl<ui::StackPanel>(root, u"CallHeading");
  auto counters = findControl<ui::StackPanel>(root, u"MeetingParticipantsHeader");
  auto header = heading.Parent().try_as<ui::FrameworkElement>();
  if (!header || header.ActualWidth() <= 0) return;
  auto title = findControl<ui::TextBlock>(root, u"RoomTitle");
  auto state = findControl<ui::TextBlock>(root, u"CallState");
  // Measured without limits, the counters give their natural width, which is taken off the
  // header's width.
  counters.Measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  double const room = header.ActualWidth() - counters.DesiredSize().Width;
  // A fixed sample state is measured, not the current CallState text, so the heading does not flip
  // as the state text changes.
  bool const besides = textWidth(title, std::u16string(title.Text())) + 12 + textWidth(state, u"● Görüşme sürüyor") <= room;
  heading.Orientation(besides ? ui::Orientation::Horizontal : ui::Orientation::Vertical);
  heading.Spacing(besides ? 12 : 0);
}

void MeetingLayout::addRestoreButton(std::u16string_view glyph, std::u16string_view tooltip, int panel) {
  auto button = panelIconButton(glyph, tooltip);
  button.Width(44);
  button.Height(44);
  auto self = this->self();
  // Panel 1 is the chat and 2 the call; any other value restores the directory.
  button.Click([self, panel](auto&&, auto&&) {
    if (panel == 1)
      self->chatCollapsed = false;
    else if (panel == 2)
      self->callCollapsed = false;
    else
      self->directoryCollapsed = false;
    guarded([&] { self->page.applyPanelLayout(); });
  });
  panelTray.Children().Append(button);
}

void MeetingLayout::setStatus(std::u16string const& text, bool alwaysShown) {
  // After the page is closed the text is not even stored.
  if (page.pageClosed()) return;
  statusText = text;
  statusShown = alwaysShown;
  // A text holding any of these words is always shown, in either case given for the capitalised
  // one.
  for (std::u16string_view word : {u"başarısız", u"hata", u"sorun", u"açılamadı", u"kurulamadı", u"önce", u"Önce"})
    if (text.find(word) != std::u16string::npos) statusShown = true;
  // Without the control, the text and the flag are still stored, as the header notes.
  if (!meetingStatus) return;
  meetingStatus.Text(text);
  meetingStatus.Visibility(shown(statusShown));
}

void MeetingLayout::release() {
  // With these null, arrangePanels returns false and fitCallCard returns at once.
  root = nullptr;
  window = nullptr;
  meetingStatus = nullptr;
  panelTray = nullptr;
  collapseDirectoryButton = nullptr;
  collapseChatButton = nullptr;
  collapseCallButton = nullptr;
}

}  // namespace nativeui
