// Responsive layout of the main window (fixed breakpoints applied from size
// handlers) and the navigation buttons' active mark.
#include <array>
#include <cmath>

#include "common.h"
#include "main_window/layout.h"
#include "main_window/main_window.h"

namespace nativeui {

namespace {

// Below this width of the local card its Stop button and folder path move to a second row and the
// identifier's font drops from 36 to 26; a card 540 wide is narrow, one 600 wide is not.
constexpr double kLocalCardBreak = 560;
// Below this width of the Cards grid the remote card leaves column 1 for row 1 under the local
// card.
constexpr double kCardsBreak = 760;
// A root narrower than this makes the shell compact; at 1000 the sidebar column is 76 pixels, at
// 1200 it is 284.
constexpr double kShellBreak = 1100;
// The history card's height never goes below this, even when the rest of the page leaves less
// room.
constexpr double kHistoryMinimum = 220;

// The sidebar buttons by name; navigate lights the one matching its page and applyShellLayout
// resizes every one.
constexpr std::array<char16_t const*, 6> kNavigation = {u"Home",      u"Meetings", u"Contacts",
                                                        u"Messenger", u"Support",  u"DesktopSession"};

// Parsed as a DataTemplate for the Account button while the shell is compact, so the button shows
// an icon instead of its content.
constexpr char16_t kAccountIcon[] =
    u"<FontIcon xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" Glyph=\"&#xE77B;\" "
    u"FontSize=\"22\"/>";

// A column of 0 stars takes no share of the remaining width, which is how the narrow layouts fold
// a column away.
ui::GridLength stars(double value) { return ui::GridLengthHelper::FromValueAndType(value, ui::GridUnitType::Star); }
ui::GridLength pixels(double value) { return ui::GridLengthHelper::FromPixels(value); }

// Column, row and span are set together so that an element moved back keeps no span from its other
// place.
void place(ui::FrameworkElement const& element, int column, int row, int span) {
  ui::Grid::SetColumn(element, column);
  ui::Grid::SetRow(element, row);
  ui::Grid::SetColumnSpan(element, span);
}

// The icon and label of a navigation button whose content is a panel.
ui::Panel navigationPanel(ui::Button const& button) { return button.Content().try_as<ui::Panel>(); }

// Runs on every size change of LocalCard with its new width, so each call sets every value from
// the width alone.
void layoutLocalCard(WindowContext& window, ui::TextBox const& code, double width) {
  if (window.closing.load()) return;
  auto const& root = window.root;
  bool const narrow = width < kLocalCardBreak;
  auto actions = findControl<ui::Grid>(root, u"ShareActions");
  auto stop = findControl<ui::Button>(root, u"Stop");
  findControl<ui::Grid>(root, u"FolderFields");
  auto label = findControl<ui::TextBlock>(root, u"FolderLabel");
  auto frame = findControl<ui::Border>(root, u"FolderPathFrame");
  auto folder = findControl<ui::Button>(root, u"Folder");
  code.FontSize(narrow ? 26 : 36);
  // Column 2 of ShareActions is folded away when narrow because Stop moves to row 1 across columns
  // 0 and 1.
  actions.ColumnDefinitions().GetAt(2).Width(stars(narrow ? 0 : 1));
  if (narrow)
    place(stop, 0, 1, 2);
  else
    place(stop, 2, 0, 1);
  // When narrow the label takes the whole first row, so the path frame and Folder button go to row
  // 1.
  ui::Grid::SetColumnSpan(label, narrow ? 3 : 1);
  if (narrow)
    place(frame, 0, 1, 2);
  else
    place(frame, 1, 0, 1);
  ui::Grid::SetRow(folder, narrow ? 1 : 0);
}

}  // namespace

// Must run once: each call appends two more footer rows and another set of size handlers.
void responsiveShell(WindowContext& window, ui::TextBox const& code, ui::TextBox const& target) {
  auto const& root = window.root;
  auto footer = findControl<ui::Grid>(root, u"AccountFooterGrid");
  // Two Auto rows, because the compact layout puts the gear in row 1 under the avatar.
  for (int i = 0; i < 2; ++i) {
    ui::RowDefinition row;
    row.Height(ui::GridLengthHelper::Auto());
    footer.RowDefinitions().Append(row);
  }

  auto localCard = findControl<ui::Border>(root, u"LocalCard");
  findControl<ui::Grid>(root, u"FolderFields");
  localCard.SizeChanged([&window, &code](auto&&, ui::SizeChangedEventArgs const& e) {
    guarded([&] { layoutLocalCard(window, code, e.NewSize().Width); });
  });

  // The space left for the history card depends on the content, cards and header heights, so any
  // of them changing refits it; Loaded covers the first layout.
  auto fit = [&window](auto&&, auto&&) { guarded([&] { fitHistoryCard(window); }); };
  findControl<ui::ScrollViewer>(root, u"ConnectionContent").SizeChanged(fit);
  findControl<ui::Grid>(root, u"Cards").SizeChanged(fit);
  findControl<ui::Grid>(root, u"ConnectionHeader").SizeChanged(fit);
  root.Loaded(fit);

  // The shell follows the root's width, set again on Loaded so the first paint already uses the
  // right layout.
  auto shell = [&window, &target](auto&&, auto&&) { guarded([&] { applyShellLayout(window, target); }); };
  root.SizeChanged(shell);
  root.Loaded(shell);
}

void fitHistoryCard(WindowContext& window) {
  if (window.closing.load()) return;
  auto const& root = window.root;
  auto content = findControl<ui::ScrollViewer>(root, u"ConnectionContent");
  auto header = findControl<ui::Grid>(root, u"ConnectionHeader");
  auto cards = findControl<ui::Grid>(root, u"Cards");
  auto history = findControl<ui::Border>(root, u"HistoryCard");
  // The 72 pixels are kept outside the three measured parts; with content 900, header 120 and
  // cards 400 the card gets 308, and with content 500 the negative result gives way to 220.
  double const available = content.ActualHeight() - header.ActualHeight() - cards.ActualHeight() - 72;
  double const target = std::max(available, kHistoryMinimum);
  // Height reads NaN while it has never been set, so the first call always writes it.
  double const current = history.Height();
  // Writing only real changes lets a settled layout stay settled.
  if (std::isnan(current) || std::abs(current - target) > 0.5) history.Height(target);
}

void applyShellLayout(WindowContext& window, ui::TextBox const& target) {
  if (window.closing.load()) return;
  auto const& root = window.root;
  bool const compact = root.ActualWidth() < kShellBreak;

  root.as<ui::Grid>().ColumnDefinitions().GetAt(0).Width(pixels(compact ? 76 : 284));
  findControl<ui::Grid>(root, u"Sidebar").Padding(compact ? ui::Thickness{12, 24, 12, 18} : ui::Thickness{24, 24, 24, 18});
  auto const shown = compact ? ui::Visibility::Collapsed : ui::Visibility::Visible;
  findControl<ui::TextBlock>(root, u"BrandName").Visibility(shown);
  findControl<ui::StackPanel>(root, u"AccountIdentity").Visibility(shown);

  auto footer = findControl<ui::Grid>(root, u"AccountFooterGrid");
  footer.ColumnSpacing(compact ? 0 : 12);
  auto columns = footer.ColumnDefinitions();
  // Compact leaves only the 48-pixel avatar column with any width, and the gear is moved to column
  // 0, row 1.
  columns.GetAt(0).Width(pixels(compact ? 48 : 56));
  columns.GetAt(1).Width(stars(compact ? 0 : 1));
  columns.GetAt(2).Width(pixels(compact ? 0 : 40));
  auto gear = findControl<ui::Button>(root, u"AccountGear");
  ui::Grid::SetColumn(gear, compact ? 0 : 2);
  ui::Grid::SetRow(gear, compact ? 1 : 0);
  findControl<ui::PersonPicture>(root, u"SignedInAvatar").Visibility(ui::Visibility::Visible);

  auto account = findControl<ui::Button>(root, u"Account");
  // The template is changed only when compactness changes, not on every size event.
  if (compact && !account.ContentTemplate())
    account.ContentTemplate(ui::DataTemplate(kAccountIcon));
  else if (!compact && account.ContentTemplate())
    account.ContentTemplate(nullptr);
  ui::ToolTipService::SetToolTip(account, ui::box_value(u"Google hesabı"));
  findControl<ui::TextBlock>(root, u"AccountStatus").Visibility(shown);

  for (auto const* name : kNavigation) {
    auto button = findControl<ui::Button>(root, name);
    button.Margin(compact ? ui::Thickness{0, 0, 0, 0} : ui::Thickness{-24, 0, -24, 0});
    button.Padding(compact ? ui::Thickness{10, 12, 10, 12} : ui::Thickness{24, 16, 24, 16});
    auto panel = navigationPanel(button);
    // A button whose content is not a panel with at least an icon and a label keeps its margins
    // but gets no label handling.
    if (!panel || panel.Children().Size() < 2) continue;
    auto label = panel.Children().GetAt(1).try_as<ui::TextBlock>();
    if (!label) continue;
    label.Visibility(shown);
    // A compact button keeps its name while its label is hidden.
    ui::ToolTipService::SetToolTip(button, ui::box_value(label.Text()));
    ui::AutomationProperties::SetName(button, label.Text());
  }

  findControl<ui::StackPanel>(root, u"ConnectionBody")
      .Margin(compact ? ui::Thickness{12, 24, 12, 16} : ui::Thickness{32, 24, 32, 16});
  findControl<ui::TextBlock>(root, u"ConnectionHeading").FontSize(compact ? 28 : 44);
  findControl<ui::TextBlock>(root, u"ConnectionSubtitle").FontSize(compact ? 14 : 22);
  target.FontSize(compact ? 26 : 30);
}

// The remote card sits beside the local card at 760 or wider and under it, 20 pixels apart, below
// that.
void Main::layoutCards(ui::Grid const& cards, ui::Border const& remoteCard, double width) {
  if (closing.load()) return;
  bool const narrow = width < kCardsBreak;
  cards.ColumnDefinitions().GetAt(1).Width(stars(narrow ? 0 : 1));
  ui::Grid::SetColumn(remoteCard, narrow ? 0 : 1);
  ui::Grid::SetRow(remoteCard, narrow ? 1 : 0);
  cards.RowSpacing(narrow ? 20 : 0);
}

// A page not in kNavigation leaves every button unlit; each brush pairs a fixed colour with a
// system colour name.
void Main::navigate(std::u16string_view page) {
  if (closing.load()) return;
  for (auto const* name : kNavigation) {
    auto button = findControl<ui::Button>(root, name);
    bool const active = page == name;
    button.Background(active ? makeBrush(argb(0xFF2B254E), u"SystemColorHighlightColor")
                             : makeBrush(argb(0xFF0F1521), u"SystemColorWindowColor"));
    button.BorderBrush(makeBrush(argb(0xFFA18BFF), u"SystemColorHighlightColor"));
    button.BorderThickness(ui::Thickness{active ? 4.0 : 0.0, 0, 0, 0});
    auto panel = navigationPanel(button);
    if (!panel) continue;
    auto const text = makeBrush(argb(0xFFEEF2FC), active ? u"SystemColorHighlightTextColor" : u"SystemColorWindowTextColor");
    // Only the first two children, icon then label, are coloured.
    for (uint32_t i = 0; i < panel.Children().Size() && i < 2; ++i) {
      auto child = panel.Children().GetAt(i);
      if (auto icon = child.try_as<ui::FontIcon>())
        icon.Foreground(text);
      else if (auto label = child.try_as<ui::TextBlock>())
        label.Foreground(text);
    }
  }
}

}  // namespace nativeui
