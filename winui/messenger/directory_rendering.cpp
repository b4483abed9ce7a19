// The directory card: the people list filtered by the search box, one
// accordion per group with its call button and drop targets, and where the
// groups section sits on each page.
#include <string_view>
#include <unordered_map>

#include "common.h"
#include "messenger/contact_directory.h"
#include "messenger/directory.h"

namespace nativeui {
namespace {

using messenger::list;
using messenger::text;

ui::SolidColorBrush plain(std::uint32_t colour) { return ui::SolidColorBrush(argb(colour)); }

// A borderless button without a background of its own.
void flatten(ui::Button const& button) {
  button.Background(ui::SolidColorBrush(ui::Color{0, 0, 0, 0}));
  button.BorderThickness(ui::Thickness{0, 0, 0, 0});
  button.MinWidth(0);
  button.MinHeight(0);
}

}  // namespace

void ContactDirectory::renderDirectory() {
  if (!page.pageRoot()) return;
  bool const loaded = showContactsState();
  if (!loaded) {
    peopleList.Items().Clear();
    groupsPanel.Children().Clear();
    drawnRows.clear();
    drawnDirectory = nullptr;
    return;
  }
  // The rows and groups depend on the directory and the page only; a search
  // keystroke shows a part of the rows already made.
  if (drawnRows.empty() || drawnPage != page.currentPage() || drawnDirectory != directory) {
    peopleList.Items().Clear();
    drawnPeople = messenger::drawnPeople(directory, page.currentPage() == "messenger");
    auto made = makePeople(drawnPeople, false, std::string()).Items();
    drawnRows.clear();
    drawnRows.reserve(made.Size());
    for (uint32_t i = 0; i < made.Size(); ++i) drawnRows.push_back(made.GetAt(i).as<ui::ListViewItem>());
    made.Clear();
    drawnDirectory = directory;
    drawnPage = page.currentPage();
    groupsPanel.Children().Clear();
    for (auto const& group : list(directory, "groups"))
      if (group.is_object()) addGroupView(group, drawnPeople);
  }
  showMatchingRows();
}

void ContactDirectory::filterPeople() {
  if (!page.pageRoot()) return;
  // Nothing drawn yet for this page: the whole card is due, not a filter.
  if (drawnDirectory.is_null() || drawnPage != page.currentPage()) return renderDirectory();
  showMatchingRows();
}

void ContactDirectory::showMatchingRows() {
  std::string const query = messenger::foldAscii(toUtf8(contactSearch.Text()));
  // The rows move into the window's own list, which keeps its settings and
  // handlers.
  auto items = peopleList.Items();
  if (drawnPeople.empty()) {
    items.Clear();
    items.Append(makeText(u"+ düğmesiyle ilk kişinizi ekleyin.", 12, false, true));
    return;
  }
  // The list holds some of the rows in their order: only those that come or
  // go change, so the rows that stay keep their place and their widgets.
  uint32_t at = 0;
  for (std::size_t i = 0; i < drawnRows.size(); ++i) {
    bool const listed = at < items.Size() && items.GetAt(at) == drawnRows[i];
    bool const wanted = messenger::matchesQuery(drawnPeople[i], query);
    if (listed && wanted)
      ++at;
    else if (listed)
      items.RemoveAt(at);
    else if (wanted)
      items.InsertAt(at++, drawnRows[i]);
  }
  while (items.Size() > at) items.RemoveAtEnd();
}

void ContactDirectory::addGroupView(nlohmann::json const& group, nlohmann::json const& people) {
  std::string const id = text(group, "id");
  std::string const name = text(group, "name");
  nlohmann::json const members = list(group, "members");
  std::u16string const wideName = fromUtf8(name);
  bool const contacts = page.currentPage() == "contacts";
  auto entry = groupExpanded.find(id);
  if (entry == groupExpanded.end()) entry = groupExpanded.emplace(id, groupsPanel.Children().Size() == 0).first;
  bool const open = entry->second;

  auto chevron = makeButton(u"", false);
  chevron.Content(fontIcon(open ? u"\uE70D" : u"\uE76C", 12));
  chevron.Width(26);
  chevron.Height(36);
  chevron.Padding(ui::Thickness{4, 4, 4, 4});
  flatten(chevron);
  ui::ToolTipService::SetToolTip(chevron, ui::box_value(u"Grubu aç / kapat"));
  ui::AutomationProperties::SetName(chevron, wideName + u" grubunu aç / kapat");

  auto title = makeButton(u"", false);
  auto titleText = makeText(wideName + u" · " + fromUtf8(std::to_string(members.size())), 12, true, false);
  titleText.TextWrapping(ui::TextWrapping::NoWrap);
  titleText.TextTrimming(ui::TextTrimming::CharacterEllipsis);
  title.Content(titleText);
  title.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  title.HorizontalContentAlignment(ui::HorizontalAlignment::Left);
  title.Padding(ui::Thickness{0, 0, 0, 0});
  flatten(title);
  ui::AutomationProperties::SetName(title, wideName + u" grubu");
  ui::Grid::SetColumn(title, 1);

  auto call = makeButton(u"", true);
  call.Content(makeStack({fontIcon(u"\uE714", 14), makeText(u"Görüşme başlat", 11, false, false)}, true));
  call.Background(plain(0xFF7457FF));
  call.Padding(ui::Thickness{9, 7, 9, 7});
  call.Height(34);
  call.MinWidth(0);
  call.MinHeight(0);
  ui::ToolTipService::SetToolTip(call, ui::box_value(u"Görüşme başlat"));
  ui::AutomationProperties::SetName(call, u"Görüşme başlat");
  call.Visibility(shown(!contacts));
  ui::Grid::SetColumn(call, 2);

  ui::Grid header;
  header.ColumnSpacing(6);
  for (auto width : {ui::GridLengthHelper::FromPixels(26), ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star),
                     ui::GridLengthHelper::Auto()}) {
    ui::ColumnDefinition column;
    column.Width(width);
    header.ColumnDefinitions().Append(column);
  }
  header.Children().Append(chevron);
  header.Children().Append(title);
  header.Children().Append(call);

  // A member once for each time the group names them, in the people's order.
  std::unordered_map<std::string_view, int> times;
  for (auto const& member : members)
    if (member.is_string()) ++times[member.get_ref<std::string const&>()];
  nlohmann::json rows = nlohmann::json::array();
  if (!times.empty())
    for (auto const& person : people) {
      auto found = times.find(text(person, "id"));
      for (int n = found == times.end() ? 0 : found->second; n > 0; --n) rows.push_back(person);
    }
  // A page.pageClosed() group's rows are made when it first opens: most groups of a
  // long directory stay page.pageClosed().
  auto memberList = makePeople(open ? rows : nlohmann::json::array(), true, id);
  memberList.MinHeight(42);
  memberList.Visibility(shown(open));
  auto pending = std::make_shared<nlohmann::json>(open ? nlohmann::json::array() : std::move(rows));

  auto self = this->self();
  // The chevron is found from the clicked button (it or the title beside
  // it): held here, its own handler would keep it alive after the group
  // view is drawn again.
  auto toggle = [self, id, memberList, pending](ui::IInspectable const& sender, auto&&) {
    bool& state = self->groupExpanded[id];
    state = !state;
    if (state && !pending->empty()) {
      auto made = self->makePeople(*pending, true, id).Items();
      pending->clear();
      std::vector<ui::IInspectable> moved;
      for (uint32_t i = 0; i < made.Size(); ++i) moved.push_back(made.GetAt(i));
      made.Clear();
      for (auto const& row : moved) memberList.Items().Append(row);
    }
    memberList.Visibility(shown(state));
    auto const header = sender.as<ui::FrameworkElement>().Parent().try_as<ui::Panel>();
    if (auto chevron = header && header.Children().Size() > 0 ? header.Children().GetAt(0).try_as<ui::Button>()
                                                              : ui::Button{nullptr})
      chevron.Content(fontIcon(state ? u"\uE70D" : u"\uE76C", 12));
  };
  chevron.Click(toggle);
  title.Click(toggle);
  call.Click([self, name, members](auto&&, auto&&) {
    if (self->page.callSeat().joined) return self->page.setStatus(u"Yeni görüşme başlatmak için önce mevcut görüşmeden ayrılın.");
    self->page.nameRoom(fromUtf8(name));
    self->page.sendControl({{"action", "start-group"}, {"members", members}, {"name", name}});
  });

  auto headerCard = makeCard(header, 7);
  headerCard.Background(plain(0xFF1F293A));
  headerCard.BorderThickness(ui::Thickness{0, 0, 0, 0});
  headerCard.CornerRadius(ui::CornerRadius{8, 8, 8, 8});
  auto stack = makeStack({headerCard, memberList}, false);
  stack.Spacing(6);
  auto card = makeCard(stack, 0);
  card.Background(nullptr);
  card.BorderThickness(ui::Thickness{0, 0, 0, 0});
  card.CornerRadius(ui::CornerRadius{8, 8, 8, 8});
  if (contacts) {
    ui::MenuFlyout menu;
    ui::MenuFlyoutItem remove;
    remove.Text(u"Grubu kaldır");
    remove.Click([self, id](auto&&, auto&&) {
      if (!self->page.pageClosed()) self->action({{"action", "removeGroup"}, {"id", id}}, true);
    });
    menu.Items().Append(remove);
    card.ContextFlyout(menu);
  }
  for (ui::UIElement target : std::initializer_list<ui::UIElement>{card, headerCard, header, title, chevron, call, memberList})
    attachGroupDrop(target, id);
  groupsPanel.Children().Append(card);
}

void ContactDirectory::placeGroupArea(bool separate) {
  auto const root = page.pageRoot();
  if (!root) {
    groupAreaSeparate = separate;
    return;
  }
  auto area = findControl<ui::StackPanel>(root, u"GroupArea");
  auto items = findControl<ui::StackPanel>(root, u"DirectoryItems");
  auto scroll = findControl<ui::ScrollViewer>(root, u"SeparateGroupsScroll");
  if (separate && !groupAreaSeparate) {
    uint32_t at = 0;
    if (items.Children().IndexOf(area, at)) items.Children().RemoveAt(at);
    scroll.Content(area);
    groupAreaSeparate = true;
  } else if (!separate && groupAreaSeparate) {
    scroll.Content(nullptr);
    items.Children().Append(area);
    groupAreaSeparate = false;
  }
  findControl<ui::Border>(root, u"GroupsCard").Visibility(shown(separate));
  findControl<ui::Border>(root, u"DirectoryDivider").Visibility(shown(!separate && page.currentPage() != "messenger"));
  peopleList.MaxHeight(separate ? std::numeric_limits<double>::infinity() : 280);
}

}  // namespace nativeui
