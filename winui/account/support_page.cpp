// The support centre page: summary cards, search, status filter and the
// table of the user's tickets, rebuilt from the account state.
#include <utility>

#include "account/account.h"
#include "account/support_centre.h"
#include "account/support_text.h"
#include "common.h"

namespace nativeui {

namespace {

// The badge text and colour for one ticket category, shared by the row badges and the dialog
// badge.
struct CategoryLook {
  char16_t const* badge;
  ui::Color colour;
};

// The open category, and any value not listed in the switch, falls to the pink "Açık" look.
CategoryLook lookOf(TicketCategory category) {
  switch (category) {
    case TicketCategory::awaitingReply:
      return {u"Yanıt bekleniyor", argb(0xFFF1B14E)};
    case TicketCategory::answered:
      return {u"Yanıtlandı", argb(0xFF40CD91)};
    case TicketCategory::closed:
      return {u"Kapalı", argb(0xFF8B97AE)};
    case TicketCategory::open:
      break;
  }
  return {u"Açık", argb(0xFFFF6993)};
}

// Only the alpha channel changes. Tiles use 0x20 and badges 0x26, which gives a faint background
// in the same hue as the icon or text.
ui::Color withAlpha(ui::Color colour, uint8_t alpha) {
  colour.A = alpha;
  return colour;
}

// Adds one column for each width, left to right; children are then placed with place.
ui::Grid columns(std::initializer_list<ui::GridLength> widths) {
  ui::Grid grid;
  for (auto const& width : widths) {
    ui::ColumnDefinition column;
    column.Width(width);
    grid.ColumnDefinitions().Append(column);
  }
  return grid;
}

ui::GridLength px(double value) { return ui::GridLengthHelper::FromPixels(value); }
ui::GridLength star() { return ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star); }

// Only the column is set, so every child stays in row 0 of these one-row grids.
void place(ui::Grid const& grid, ui::FrameworkElement const& element, int column) {
  ui::Grid::SetColumn(element, column);
  grid.Children().Append(element);
}

// The table's line when it lists no ticket: what, and why.
ui::StackPanel noTickets(std::u16string_view title, std::u16string_view hint) {
  auto notice = makeStack({makeText(title, 18, true, false), makeText(hint, 14, false, true)}, false);
  notice.HorizontalAlignment(ui::HorizontalAlignment::Center);
  notice.Margin(ui::Thickness{20, 54, 20, 54});
  return notice;
}

ui::TextBlock centred(ui::TextBlock text) {
  text.VerticalAlignment(ui::VerticalAlignment::Center);
  return text;
}

}  // namespace

// Builds five columns: the status badge, the subject with a shortened message, the id, the last
// change, and the last reply with a view button.
ui::Grid SupportCentre::ticketRow(nlohmann::json const& ticket, std::string const& state) {
  auto row = columns({px(150), star(), px(165), px(170), px(250)});
  row.Padding(ui::Thickness{18, 14, 18, 14});
  row.ColumnSpacing(12);
  auto badge = ticketStatusBadge(state);
  badge.VerticalAlignment(ui::VerticalAlignment::Center);
  place(row, badge, 0);
  auto const subject = textOf(ticket, "subject");
  auto const message = textOf(ticket, "message");
  auto const id = textOf(ticket, "id");
  auto const reply = textOf(ticket, "reply");
  // Missing fields get fixed placeholder texts so that no cell is blank. The message is cut with
  // cutUnits to 72 and the reply to 58.
  auto texts = makeStack({makeText(subject.empty() ? u"İsimsiz talep" : subject, 14, true, false),
                          makeText(message.empty() ? u"Açıklama bulunmuyor." : cutUnits(message, 72), 12, false, true)},
                         false);
  texts.Spacing(4);
  place(row, texts, 1);
  place(row, centred(makeText(id.empty() ? u"—" : u"#" + cutUnits(id, 12), 13, false, true)), 2);
  place(row, centred(makeText(lastChangeText(ticket), 13, false, true)), 3);
  auto view = makeButton(u"Talebi görüntüle  ›", false);
  view.MinHeight(40);
  view.Padding(ui::Thickness{14, 7, 14, 7});
  view.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  // The ticket is captured by value, so the button opens the ticket as it was at this render. Each
  // render rebuilds the rows anyway.
  view.Click([this, ticket](auto&&, auto&&) { showTicket(ticket); });
  auto last = makeStack({makeText(reply.empty() ? std::u16string(kAwaitingReply) : cutUnits(reply, 58), 12, false, true),
                         view},
                        false);
  last.Spacing(8);
  place(row, last, 4);
  // A 1-pixel line along the bottom edge that spans all five columns and separates this row from
  // the next.
  ui::Border divider;
  divider.Height(1);
  divider.Background(makeBrush(argb(0xFF29364B), u"SystemColorWindowTextColor"));
  divider.VerticalAlignment(ui::VerticalAlignment::Bottom);
  ui::Grid::SetColumnSpan(divider, 5);
  row.Children().Append(divider);
  return row;
}

// Called once, from show when supportPage is still empty. The page is put in column 1 of the root
// panel, next to the other pages, and it scrolls only vertically.
void SupportCentre::build() {
  auto const& root = window_.root;
  ui::Grid page;
  page.RequestedTheme(ui::ElementTheme::Dark);
  page.Background(makeBrush(argb(0xFF0B101A), u"SystemColorWindowColor"));
  ui::Grid::SetColumn(page, 1);
  ui::ScrollViewer scroller;
  scroller.HorizontalScrollBarVisibility(ui::ScrollBarVisibility::Disabled);
  scroller.VerticalScrollBarVisibility(ui::ScrollBarVisibility::Auto);
  ui::StackPanel stack;
  stack.Spacing(18);
  stack.Margin(ui::Thickness{32, 24, 32, 32});
  scroller.Content(stack);
  page.Children().Append(scroller);
  supportPage = page;
  // The root must be a Panel; as throws otherwise.
  root.as<ui::Panel>().Children().Append(page);

  auto header = columns({star(), ui::GridLengthHelper::Auto()});
  auto titles = makeStack({makeText(u"Destek kayıtlarım", 38, true, false),
                           makeText(u"Taleplerinizi görüntüleyin ve destek ekibiyle iletişim kurun.", 18, false, true)},
                          false);
  titles.Spacing(5);
  place(header, titles, 0);
  auto create = makeButton(u"＋  Yeni destek talebi oluştur", true);
  create.Height(48);
  create.VerticalAlignment(ui::VerticalAlignment::Center);
  create.Click([this](auto&&, auto&&) { createTicket(); });
  // bellButton_ is called once, when the page is built.
  auto actions = makeStack({create, bellButton_()}, true);
  actions.Spacing(5);
  actions.VerticalAlignment(ui::VerticalAlignment::Center);
  place(header, actions, 1);

  // supportCounts[0..3] are filled in this order by render from countTickets, so the four cards
  // must keep the order of those counts.
  auto cards = columns({star(), star(), star(), star()});
  cards.ColumnSpacing(12);
  place(cards, supportStatusCard(u"Açık", 0xE8A5, supportCounts[0], argb(0xFF9769FF)), 0);
  place(cards, supportStatusCard(u"Yanıt bekliyor", 0xE823, supportCounts[1], argb(0xFFF1B14E)), 1);
  place(cards, supportStatusCard(u"Yanıtlandı", 0xE73E, supportCounts[2], argb(0xFF40CD91)), 2);
  place(cards, supportStatusCard(u"Kapalı", 0xE7B8, supportCounts[3], argb(0xFF8B97AE)), 3);

  auto filters = columns({star(), px(250)});
  filters.ColumnSpacing(12);
  ui::TextBox search;
  search.PlaceholderText(u"Destek kayıtlarında ara");
  search.Height(46);
  search.VerticalContentAlignment(ui::VerticalAlignment::Center);
  search.TextChanged([this](auto&&, auto&&) { render(); });
  supportSearch = search;
  place(filters, search, 0);
  ui::ComboBox filter;
  filter.Height(46);
  filter.MinWidth(250);
  // The combo box items 1 to 4 are compared in render with the int value of ticketCategory, so
  // this order must match that enum; item 0 means all states.
  for (auto const* item : {u"Tüm durumlar", u"Açık", u"Yanıt bekliyor", u"Yanıtlandı", u"Kapalı"})
    filter.Items().Append(ui::box_value(item));
  // This may raise SelectionChanged before supportList is set; render then returns at once.
  filter.SelectedIndex(0);
  filter.VerticalContentAlignment(ui::VerticalAlignment::Center);
  filter.SelectionChanged([this](auto&&, auto&&) { render(); });
  supportFilter = filter;
  place(filters, filter, 1);

  ui::StackPanel list;
  list.Spacing(0);
  supportList = list;

  for (ui::UIElement element : {ui::UIElement(header), ui::UIElement(cards), ui::UIElement(filters),
                                ui::UIElement(makeCard(list, 0))})
    stack.Children().Append(element);

  // Home hides only this page and brings back the connection content. Since build runs once, the
  // handler is added once.
  findControl<ui::Button>(root, u"Home").Click([this](auto&&, auto&&) {
    if (supportPage) supportPage.Visibility(ui::Visibility::Collapsed);
    findControl<ui::ScrollViewer>(window_.root, u"ConnectionContent").Visibility(ui::Visibility::Visible);
  });
}


// Writes the new number TextBlock through count, so the caller's supportCounts slot is the one
// that render later updates. Each card starts at "0".
ui::Border supportStatusCard(std::u16string_view title, char16_t glyph, ui::TextBlock& count, ui::Color colour) {
  ui::FontIcon icon;
  icon.FontFamily(u"Segoe Fluent Icons");
  icon.Glyph(std::u16string(1, glyph));
  icon.FontSize(24);
  icon.Foreground(ui::SolidColorBrush(colour));
  ui::Border tile;
  tile.Width(54);
  tile.Height(54);
  tile.CornerRadius(ui::CornerRadiusHelper::FromUniformRadius(10));
  tile.Background(ui::SolidColorBrush(withAlpha(colour, 0x20)));
  tile.Child(icon);
  count = makeText(u"0", 28, true, false);
  auto texts = makeStack({count, makeText(title, 13, false, true)}, false);
  texts.Spacing(4);
  auto grid = columns({px(54), star()});
  grid.ColumnSpacing(16);
  place(grid, tile, 0);
  place(grid, texts, 1);
  auto card = makeCard(grid, 18);
  card.MinHeight(108);
  return card;
}

ui::Border ticketStatusBadge(std::string const& effectiveState) {
  auto const look = lookOf(ticketCategory(effectiveState));
  auto text = makeText(look.badge, 12, true, false);
  text.Foreground(ui::SolidColorBrush(look.colour));
  ui::Border badge;
  badge.Padding(ui::Thickness{12, 6, 12, 6});
  badge.CornerRadius(ui::CornerRadiusHelper::FromUniformRadius(14));
  badge.Background(ui::SolidColorBrush(withAlpha(look.colour, 0x26)));
  badge.HorizontalAlignment(ui::HorizontalAlignment::Left);
  badge.Child(text);
  return badge;
}

// Signed out and not in test mode, the account panel opens instead. Otherwise every column-1 child
// of the root, this page included, is collapsed before the support page is built if needed, shown
// and rendered.
void SupportCentre::show() {
  auto const& root = window_.root;
  if (window_.closing.load()) return;
  if (!account_.signedIn && !window_.testMode) {
    account_.show(false);
    return;
  }
  for (auto const& child : root.as<ui::Panel>().Children()) {
    auto element = child.try_as<ui::FrameworkElement>();
    if (element && ui::Grid::GetColumn(element) == 1) element.Visibility(ui::Visibility::Collapsed);
  }
  window_.navigate(u"Support");
  if (!supportPage) build();
  supportPage.Visibility(ui::Visibility::Visible);
  render();
}

void SupportCentre::renderIfShown() {
  if (supportPage && supportPage.Visibility() == ui::Visibility::Visible) render();
}

// The slot is emptied before Hide, so the dialog's coroutine sees that it is no longer the open
// dialog. A new-ticket dialog is then also stopped by its generation check.
void SupportCentre::accountChanged() {
  if (openDialog_) {
    auto dialog = std::exchange(openDialog_, nullptr);
    dialog.Hide();
  }
  // The words sought among the tickets of the account before.
  if (supportSearch && !supportSearch.Text().empty()) supportSearch.Text(u"");
  // Hidden too: the page keeps no row of the account before.
  render();
}

// Clears and rebuilds the whole list every time. A missing "support" entry, or one that is not an
// array, counts as no tickets, so all four counts show 0.
void SupportCentre::render() {
  auto const& accountState = account_.accountState;
  if (!supportList) return;
  supportList.Children().Clear();
  static nlohmann::json const none = nlohmann::json::array();
  auto const found = accountState.is_object() ? accountState.find("support") : accountState.end();
  nlohmann::json const& support = found != accountState.end() && found->is_array() ? *found : none;
  auto const counts = countTickets(support);
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (supportCounts[i]) supportCounts[i].Text(fromUtf8(std::to_string(counts[i])));

  auto header = columns({px(150), star(), px(185), px(190), px(180)});
  header.Padding(ui::Thickness{18, 14, 18, 14});
  int column = 0;
  for (auto const* title : {u"Durum", u"Konu", u"Talep numarası", u"Son güncelleme", u"Son mesaj"})
    place(header, makeText(title, 12, true, true), column++);
  supportList.Children().Append(header);

  // Signed out (the state holds no profile at all), the page stays where it
  // is and says why it lists nothing.
  if (!window_.testMode && !(accountState.is_object() && accountState.contains("profile"))) {
    supportList.Children().Append(
        noTickets(u"Google girişi gerekli", u"Halvio kullanmak için Google hesabınızla giriş yapın."));
    return;
  }

  auto const query = supportSearch ? toLower(supportSearch.Text()) : std::u16string();
  // SelectedIndex is -1 when nothing is selected; clamping it to 0 means all states.
  int const filter = supportFilter ? std::max(0, supportFilter.SelectedIndex()) : 0;
  std::size_t rows = 0;
  for (auto const& ticket : support) {
    if (!ticket.is_object()) continue;
    auto const state = ticketState(ticket);
    // For example, filter 2 keeps only the tickets whose category converts to the int 2.
    if (filter != 0 && filter != static_cast<int>(ticketCategory(state))) continue;
    if (!query.empty()) {
      // The subject, message, reply and id are searched as one lowercased text joined by spaces. A
      // query such as "vpn" therefore finds "VPN" in any of them.
      auto const joined = toLower(textOf(ticket, "subject") + u" " + textOf(ticket, "message") + u" " +
                                  textOf(ticket, "reply") + u" " + textOf(ticket, "id"));
      if (joined.find(query) == std::u16string::npos) continue;
    }
    supportList.Children().Append(ticketRow(ticket, state));
    ++rows;
  }
  // The hint is chosen by the reason: a search or filter that matched nothing asks for other
  // criteria, and an empty list invites a first ticket.
  if (rows == 0)
    supportList.Children().Append(noTickets(u"Destek kaydı bulunamadı",
                                            !query.empty() || filter != 0 ? u"Arama veya filtre ölçütlerinizi değiştirin."
                                                                          : u"İlk destek talebinizi oluşturabilirsiniz."));
}

}  // namespace nativeui
