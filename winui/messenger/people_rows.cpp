// One row per person: picture, presence, name and address, the contact
// menu of the contacts and messenger pages, the tap that opens a
// conversation and the double tap that calls.
#include <map>

#include "common.h"
#include "messenger/contact_directory.h"
#include "messenger/directory.h"

namespace nativeui {
namespace {

using messenger::flag;
using messenger::list;
using messenger::text;

// Presence colours: presenceBrushes puts kOffline at index 0 and kOnline at index 1, so a row's
// "online" flag picks its brush directly.
constexpr std::uint32_t kOnline = 0xFF42D092;
constexpr std::uint32_t kOffline = 0xFF75849B;

// What a row's menu needs of its person: "id", "uid" and "blocked" as the
// row was drawn. Rows are found by their object, which the menu does not
// own (a row owns its menu).
using detail_key = void const*;
struct MenuRow {
  std::string id;
  std::string uid;
  bool blocked = false;
};

// Wraps a callback as a menu item; the callback is moved into the click handler, so each item owns
// its own copy.
ui::MenuFlyoutItem menuItem(std::u16string const& label, std::function<void()> run) {
  ui::MenuFlyoutItem item;
  item.Text(label);
  item.Click([run = std::move(run)](auto&&, auto&&) { run(); });
  return item;
}

}  // namespace

// Builds one ListView row per person. renderDirectory and addGroupView then move these rows into
// lists of their own. Only the contacts and messenger pages get a menu, and only the contacts page
// lets rows be dragged. inGroup decides two things: whether presence shows as a dot on the picture
// or as a mark in the third column, and whether the menu offers removing the person from the group
// or removing and blocking the contact.
ui::ListView ContactDirectory::makePeople(nlohmann::json const& people, bool inGroup, std::string const& groupId) {
  bool const contacts = page.currentPage() == "contacts";
  bool const withMenu = contacts || page.currentPage() == "messenger";
  ui::ListView view;
  // An empty transition collection replaces the default one, so rows are added and removed without
  // container animations.
  view.ItemContainerTransitions(ui::TransitionCollection());
  view.SelectionMode(ui::ListViewSelectionMode::Single);
  view.CanDragItems(contacts);
  view.Background(nullptr);
  view.BorderThickness(ui::Thickness{0, 0, 0, 0});
  view.Padding(ui::Thickness{0, 0, 0, 0});

  auto self = this->self();
  // The move items name every group as the directory holds it now.
  auto groups = std::make_shared<std::vector<std::pair<std::string, std::u16string>>>();
  if (withMenu)
    for (auto const& group : list(directory, "groups"))
      if (group.is_object()) groups->emplace_back(text(group, "id"), fromUtf8(text(group, "name")));

  auto const presenceBrushes = std::array{ui::SolidColorBrush(argb(kOffline)), ui::SolidColorBrush(argb(kOnline))};
  ui::SolidColorBrush const ring(argb(0xFF111927));
  // makeText's colours, asked of the system once for the whole list.
  ui::SolidColorBrush const primaryText = makeBrush(argb(0xFFEEF2FC), u"SystemColorWindowTextColor");
  ui::SolidColorBrush const secondaryText = makeBrush(argb(0xFFA6B2CA), u"SystemColorWindowTextColor");
  auto line = [&](std::u16string_view value, double size, bool semibold, ui::SolidColorBrush const& brush) {
    ui::TextBlock t;
    t.Text(value);
    t.FontSize(size);
    t.Foreground(brush);
    if (semibold) t.FontWeight(ui::FontWeight{600});
    return t;
  };
  // One menu for the list's rows, its items made for the row it opens on.
  auto rowsOfMenu = std::make_shared<std::map<detail_key, MenuRow>>();
  ui::MenuFlyout menu{nullptr};
  if (withMenu) {
    menu = ui::MenuFlyout();
    menu.Opening([self, groups, inGroup, groupId, rowsOfMenu](ui::IInspectable const& sender, auto&&) {
      auto opened = sender.try_as<ui::MenuFlyout>();
      if (!opened) return;
      auto items = opened.Items();
      // The items are cleared on each opening. If the target is null or is not a row of this list,
      // the menu stays empty.
      items.Clear();
      auto target = opened.Target();
      auto found = target ? rowsOfMenu->find(target.get_shared().get()) : rowsOfMenu->end();
      if (found == rowsOfMenu->end()) return;
      std::string const id = found->second.id, uid = found->second.uid;
      bool const blocked = found->second.blocked;
      if (inGroup)
        items.Append(menuItem(u"Gruptan çıkar", [self, groupId, id] {
          if (!self->page.pageClosed()) self->removeGroupMember(groupId, id);
        }));
      else
        items.Append(menuItem(u"Kişiyi kaldır", [self, id] {
          if (!self->page.pageClosed()) self->action({{"action", "removeContact"}, {"id", id}}, true);
        }));
      // There is one move item for each group, including the group the person is already in: with
      // groups A and B, a row shown in A offers "Taşı: A" and "Taşı: B".
      for (auto const& [targetGroup, targetName] : *groups)
        items.Append(menuItem(u"Taşı: " + targetName, [self, id, targetGroup = targetGroup] {
          if (!self->page.pageClosed()) self->action({{"action", "moveContact"}, {"person", id}, {"group", targetGroup}}, true);
        }));
      if (!inGroup)
        items.Append(menuItem(blocked ? u"Engeli kaldır" : u"Engelle", [self, id, uid, blocked] {
          if (self->page.pageClosed()) return;
          if (blocked)
            self->action({{"action", "unblockContact"}, {"id", uid}}, true);
          else
            self->action({{"action", "blockContact"}, {"id", id}}, true);
        }));
    });
  }
  for (auto const& person : people) {
    std::string const id = text(person, "id");
    std::string const name = text(person, "name");
    std::u16string const wideName = fromUtf8(name);
    bool const online = flag(person, "online");
    bool const blocked = flag(person, "blocked");
    std::string const uid = messenger::uidOf(person);
    std::string const conversation = text(person, "conversation");

    ui::ListViewItem row;
    // The row's Tag holds the person's id; DragStarting reads it back as the dragged text.
    row.Tag(ui::box_value(fromUtf8(id)));
    row.Padding(ui::Thickness{4, 10, 4, 10});
    row.HorizontalContentAlignment(ui::HorizontalAlignment::Stretch);

    ui::Grid grid;
    for (auto width : {ui::GridLengthHelper::FromPixels(52), ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star),
                       ui::GridLengthHelper::FromPixels(18)}) {
      ui::ColumnDefinition column;
      column.Width(width);
      grid.ColumnDefinitions().Append(column);
    }
    ui::Grid avatar;
    avatar.Width(44);
    avatar.Height(44);
    ui::PersonPicture picture;
    picture.Width(42);
    picture.Height(42);
    picture.DisplayName(wideName);
    setAvatar(picture, text(person, "photoURL"));
    avatar.Children().Append(picture);
    ui::Ellipse dot;
    dot.Width(11);
    dot.Height(11);
    // The bool indexes presenceBrushes directly: false selects the offline colour and true the
    // online one.
    dot.Fill(presenceBrushes[online]);
    dot.Stroke(ring);
    dot.StrokeThickness(2);
    dot.HorizontalAlignment(ui::HorizontalAlignment::Right);
    dot.VerticalAlignment(ui::VerticalAlignment::Bottom);
    // The dot shows only outside groups and the mark only inside them, so each row shows its
    // presence in exactly one place.
    dot.Visibility(shown(!inGroup));
    avatar.Children().Append(dot);
    grid.Children().Append(avatar);

    auto nameText = line(wideName, 14, true, primaryText);
    auto emailText = line(fromUtf8(text(person, "email")), 12, false, secondaryText);
    for (auto* block : {&nameText, &emailText}) {
      block->TextWrapping(ui::TextWrapping::NoWrap);
      block->TextTrimming(ui::TextTrimming::CharacterEllipsis);
    }
    auto texts = makeStack({nameText, emailText}, false);
    texts.Spacing(3);
    texts.VerticalAlignment(ui::VerticalAlignment::Center);
    ui::Grid::SetColumn(texts, 1);
    grid.Children().Append(texts);

    auto mark = line(u"\u25CF", 12, false, presenceBrushes[online]);
    mark.VerticalAlignment(ui::VerticalAlignment::Center);
    ui::ToolTipService::SetToolTip(mark, ui::box_value(online ? u"Çevrimiçi" : u"Çevrimdışı / durum bilinmiyor"));
    mark.Visibility(shown(inGroup));
    ui::Grid::SetColumn(mark, 2);
    grid.Children().Append(mark);
    row.Content(grid);

    if (contacts) {
      row.CanDrag(true);
      row.DragStarting([self](ui::IInspectable const& sender, ui::DragStartingEventArgs const& e) {
        auto item = sender.try_as<ui::FrameworkElement>();
        auto tag = item ? item.Tag() : ui::IInspectable{nullptr};
        // A row without a Tag cancels the drag, so no empty payload is offered.
        if (!tag) return e.Cancel(true);
        // The payload is the person's id as plain text, offered as a move rather than a copy.
        e.Data().SetText(ui::unbox_value_or<ui::hstring>(tag, u""));
        e.Data().RequestedOperation(ui::DataPackageOperation::Move);
        // The drag fixture's trace only: a user's drag leaves no file.
        if (self->dragFixture) self->page.writeReport("cpp-contact-drag-start.txt", "Native item DragStarting fired");
      });
    }

    if (withMenu) {
      // Registered by object identity, so the shared menu can find this row's data when it opens
      // on it.
      rowsOfMenu->emplace(row.get_shared().get(), MenuRow{id, uid, blocked});
      row.ContextFlyout(menu);
    }

    row.Tapped([self, id, wideName, conversation](auto&&, auto&&) {
      // A tap opens the conversation captured when the row was built, and only on the messenger
      // page.
      if (self->page.pageClosed() || self->page.currentPage() != "messenger") return;
      self->page.openChat(id, wideName, conversation);
    });
    row.DoubleTapped([self, id, name](auto&&, auto&&) {
      // A double tap starts a one-person call, only on the meetings page and only when no call is
      // already joined.
      if (self->page.pageClosed() || self->page.currentPage() != "meetings" || self->page.callSeat().joined) return;
      self->page.sendControl({{"action", "start-group"}, {"members", nlohmann::json::array({id})}, {"name", name}});
    });
    view.Items().Append(row);
  }
  wireContactDrag(view);
  return view;
}

}  // namespace nativeui
