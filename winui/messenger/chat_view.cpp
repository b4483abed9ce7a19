// The chat card: its controls, the bubbles of the drawn list, the message
// menu and the selection mode of the messenger page.
#include "messenger/chat_view.h"

#include <algorithm>

#include "common.h"
#include "messenger/chat.h"
#include "messenger/directory.h"

namespace nativeui {

using messenger::flag;
using messenger::text;

// Linear search by name; an unknown name yields an empty glyph, which draws as empty text.
std::u16string_view chatStickerGlyph(std::string_view name) {
  for (auto const& sticker : kChatStickers)
    if (sticker.name == name) return sticker.glyph;
  return {};
}

// Only keys that are present are type-checked, so missing keys pass. {} is well formed, while
// {"id": 5} or a "mine" that is a string is not.
bool chatMessageWellFormed(nlohmann::json const& message) {
  if (!message.is_object()) return false;
  for (char const* key : {"id", "senderName", "kind", "value", "name"})
    if (auto found = message.find(key); found != message.end() && !found->is_string()) return false;
  for (char const* key : {"deleted", "mine"})
    if (auto found = message.find(key); found != message.end() && !found->is_boolean()) return false;
  return true;
}

// Four rows: the heading, the list taking the spare height, the message box, and the buttons.
// Every handler captures self, which keeps the page alive while the controls can still call back.
void Chat::buildChat() {
  auto self = this->self();
  chatGrid = ui::Grid();
  chatGrid.RowSpacing(10);
  for (int row = 0; row < 4; ++row) {
    ui::RowDefinition definition;
    definition.Height(row == 1 ? ui::GridLengthHelper::FromValueAndType(1, ui::GridUnitType::Star)
                               : ui::GridLengthHelper::Auto());
    chatGrid.RowDefinitions().Append(definition);
  }
  chatStatus = makeText(u"Sohbet · Yazışma, dosya ve sticker", 14, true, false);
  // chatTitle and chatStatus are the same TextBlock.
  chatTitle = chatStatus;
  chatGrid.Children().Append(chatStatus);

  chatPanel = ui::ListView();
  chatPanel.SelectionMode(ui::ListViewSelectionMode::None);
  // The list's items are indices into chatRows. Each bubble is built by chatCard when its
  // container comes into view, inside guarded.
  chatPanel.ContainerContentChanging([self](auto&&, ui::ContainerContentChangingEventArgs const& e) {
    auto container = e.ItemContainer();
    container.Padding(ui::Thickness{0, 4, 0, 4});
    container.MinHeight(0);
    container.HorizontalContentAlignment(ui::HorizontalAlignment::Stretch);
    guarded([&] { container.Content(self->chatCard(static_cast<std::size_t>(e.ItemIndex()))); });
  });
  ui::Grid::SetRow(chatPanel, 1);
  chatGrid.Children().Append(chatPanel);

  messageBox = ui::TextBox();
  messageBox.PlaceholderText(u"Bir mesaj yaz…");
  // At most 4000 characters can be typed, and Return adds a line instead of sending.
  messageBox.MaxLength(4000);
  messageBox.AcceptsReturn(true);
  messageBox.MaxHeight(90);
  ui::Grid::SetRow(messageBox, 2);
  chatGrid.Children().Append(messageBox);

  auto send = makeButton(u"Gönder", true);
  send.Click([self](auto&&, auto&&) {
    // The box's text goes as UTF-8 with kind "text"; the box is emptied only after a successful
    // send.
    guarded([&] { self->sendChat("text", toUtf8(self->messageBox.Text()), ""); });
  });
  auto file = makeButton(u"Dosya", false);
  ui::ToolTipService::SetToolTip(file, ui::box_value(u"En fazla 128 KB"));
  file.Click([self](auto&&, auto&&) { guarded([&] { self->attachChatFile(); }); });
  auto stickers = makeButton(u"\U0001F60A", false);
  // The row fits the chat card at its least width (a 1366 × 768 desktop):
  // the sticker button is a square and the others keep less padding.
  stickers.Width(44);
  // The square sticker button gets zero side padding, and the other two get 14.
  stickers.Padding(ui::Thickness{0, 11, 0, 11});
  for (auto* button : {&send, &file}) button->Padding(ui::Thickness{14, 11, 14, 11});
  ui::MenuFlyout menu;
  for (auto const& sticker : kChatStickers) {
    ui::MenuFlyoutItem item;
    item.Text(std::u16string(sticker.glyph) + u" " + std::u16string(sticker.word));
    // A sticker sends its name as the value, not its glyph.
    item.Click([self, name = std::string(sticker.name)](auto&&, auto&&) {
      guarded([&] { self->sendChat("sticker", name, ""); });
    });
    menu.Items().Append(item);
  }
  stickers.Flyout(menu);
  auto video = makeButton(u"Görüntülü ara", false);
  video.Name(u"MessengerVideo");
  video.Click([self](auto&&, auto&&) { guarded([&] { self->startVideoCall(); }); });
  auto removeSelected = makeButton(u"Seçilenleri sil", false);
  removeSelected.Click([self](auto&&, auto&&) { guarded([&] { self->deleteSelectedMessages(); }); });
  auto cancel = makeButton(u"İptal", false);
  cancel.Click([self](auto&&, auto&&) { guarded([&] { self->clearChatSelection(); }); });
  selectionBar = makeStack({removeSelected, cancel}, true);
  selectionBar.Spacing(10);
  selectionBar.Visibility(ui::Visibility::Collapsed);
  auto actions = makeStack({send, file, stickers, video, selectionBar}, true);
  actions.Spacing(5);
  ui::Grid::SetRow(actions, 3);
  chatGrid.Children().Append(actions);

  // The timer exists only when the owner has a dispatcher. It polls every two seconds, and
  // pollChat itself skips a tick while a poll is still on its way.
  if (auto queue = page.owner().dispatcher()) {
    chatTimer = queue.CreateTimer();
    chatTimer.Interval(std::chrono::seconds(2));
    chatTimer.IsRepeating(true);
    chatTimer.Tick([self](auto&&, auto&&) { guarded([&] { self->pollChat(); }); });
    chatTimer.Start();
  }
}

// Assumes the heading is still child 0, as buildChat leaves it. After this call child 0 is the
// list, so it must run once, after buildChat.
void Chat::placeBesideHeading(ui::FrameworkElement const& control) {
  chatGrid.Children().RemoveAt(0);
  ui::Grid line;
  line.ColumnDefinitions().Append(ui::ColumnDefinition());
  line.ColumnDefinitions().Append(ui::ColumnDefinition());
  // Column 0 takes the spare width, and column 1 is as wide as the control. The new line has no
  // row set, so it sits in row 0.
  line.ColumnDefinitions().GetAt(1).Width(ui::GridLengthHelper::Auto());
  chatStatus.VerticalAlignment(ui::VerticalAlignment::Center);
  line.Children().Append(chatStatus);
  ui::Grid::SetColumn(control, 1);
  line.Children().Append(control);
  chatGrid.Children().Append(line);
}

// Any mode other than messenger gets the meeting chat's heading. On the messenger page it names
// the person, or invites the user to pick one when none is open.
std::u16string Chat::heading(std::string const& mode) const {
  if (mode != "messenger") return u"Toplantı sohbeti";
  return chatPersonName.empty() ? u"Bir kişi seçip merhaba deyin." : chatPersonName + u" · İki kişilik sohbet";
}

// Clears the drawn list, the selection and the failure mark, and hides the selection bar.
void Chat::showFor(std::string const& mode) {
  resetChatView();
  pollFailureShown = false;
  if (selectionBar) selectionBar.Visibility(ui::Visibility::Collapsed);
  if (chatTitle) chatTitle.Text(heading(mode));
}

void Chat::callEnded() {
  // The room's chat ends with the call: the page's heading comes back,
  // whatever the last poll of the room had put there, and stays for the
  // next call on this page.
  if (page.currentPage() != "messenger" && chatTitle) {
    chatTitle.Text(heading(page.currentPage()));
    pollFailureShown = false;
  }
}

// Every conversation field goes. Both in-flight flags are cleared, because runServiceRequest drops
// replies from the old account, so their callbacks never clear them.
void Chat::accountChanged(bool callRuns) {
  chatPerson.clear();
  chatPersonName.clear();
  chatConversation.clear();
  // Their replies never come back to this account.
  chatPollInFlight = false;
  chatSendInFlight = false;
  // While a call runs on the meetings page, the room's chat and its messages stay drawn.
  if (callRuns && page.currentPage() != "messenger") return;
  showFor(page.currentPage());
  chatMessages = nlohmann::json::array();
  if (messageBox) messageBox.Text(u"");
}

void Chat::stop() {
  if (chatTimer) chatTimer.Stop();
}

// Stops the timer, then drops every control reference.
void Chat::release() {
  stop();
  chatTimer = nullptr;
  chatGrid = nullptr;
  chatPanel = nullptr;
  chatStatus = nullptr;
  // The same line under its heading's name: it would keep the control.
  chatTitle = nullptr;
  messageBox = nullptr;
  selectionBar = nullptr;
}

void Chat::renderChat(nlohmann::json messages) {
  // Objects compare by key, so the same list in another key order is the same
  // list; a poll that brings nothing new draws nothing.
  if (!renderedChat.is_null() && messages == renderedChat) return;
  // renderedChat keeps its own copy, because chatMessages takes ownership of the list the rows
  // point into.
  renderedChat = messages;
  // chatRows holds pointers into chatMessages, so they are rebuilt here each time it is replaced.
  chatMessages = std::move(messages);
  chatRows.clear();
  if (!chatPanel) return;
  chatPanel.Items().Clear();
  // The bar shows only in selection mode on the messenger page.
  if (selectionBar)
    selectionBar.Visibility(selectionMode && page.currentPage() == "messenger" ? ui::Visibility::Visible
                                                                     : ui::Visibility::Collapsed);
  // Rows are checked now and built as they come into view; a malformed one
  // ends the list there.
  bool complete = true;
  for (auto const& message : chatMessages) {
    if (!chatMessageWellFormed(message)) {
      complete = false;
      break;
    }
    chatRows.push_back(&message);
  }
  // Example: with five messages whose third is malformed, rows 0 and 1 are appended and then the
  // throw follows. The valid prefix stays on screen, and callers catch it.
  for (std::size_t i = 0; i < chatRows.size(); ++i) chatPanel.Items().Append(ui::box_value(static_cast<int32_t>(i)));
  // In selection mode the list is not scrolled, so ticking boxes is not interrupted.
  if (!complete) throw std::invalid_argument("chat message of the wrong form");
  // The newest message is the last row, wherever the rows' heights put it.
  if (!selectionMode && !chatRows.empty()) chatPanel.ScrollIntoView(chatPanel.Items().GetAt(chatPanel.Items().Size() - 1));
}

// Nulling renderedChat defeats the equality check, so the same list is drawn again, picking up
// selection changes.
void Chat::redrawChat() {
  renderedChat = nullptr;
  renderChat(chatMessages);
}

// Leaves selection mode and redraws so the checkboxes disappear.
void Chat::clearChatSelection() {
  selectedMessages.clear();
  selectionMode = false;
  redrawChat();
}

ui::UIElement Chat::chatCard(std::size_t index) {
  // An index past the rows yields no content.
  if (index >= chatRows.size()) return nullptr;
  nlohmann::json const& message = *chatRows[index];
  auto self = this->self();
  bool const messenger = page.currentPage() == "messenger";
  bool const deleted = flag(message, "deleted");
  bool const mine = flag(message, "mine");
  // Without an id the text is empty, so hasId, not id, decides the checkbox and the menu.
  bool const hasId = message.contains("id");
  std::string const id = text(message, "id");
  std::string const kind = text(message, "kind");

  auto sender = makeText(fromUtf8(text(message, "senderName")), 11, true, false);
  ui::UIElement content{nullptr};
  if (deleted) {
    content = makeText(u"Bu mesaj silindi.", 14, false, true);
  } else if (kind == "sticker") {
    content = makeText(chatStickerGlyph(text(message, "value")), 38, false, false);
  } else if (kind == "file") {
    std::u16string label = message.contains("name") ? fromUtf8(text(message, "name")) : u"Dosya";
    auto button = makeButton(label + u" · Kaydet", false);
    // The message is copied into the handler, since the chatRows pointer goes stale on the next
    // draw.
    button.Click([self, copy = message](auto&&, auto&&) { guarded([&] { self->saveChatFile(copy); }); });
    content = button;
  } else {
    content = makeText(fromUtf8(text(message, "value")), 14, false, false);
  }
  auto body = makeStack({sender, content}, false);
  body.Spacing(14);
  // Without an id a message can be neither picked nor named to the service.
  if (messenger && selectionMode && hasId) {
    // The checkbox starts ticked if the id is already selected.
    ui::CheckBox box;
    box.Content(ui::box_value(u"Seç"));
    box.IsChecked(selectedMessages.count(id) > 0);
    // Ticking changes the set directly, without a redraw.
    box.Checked([self, id](auto&&, auto&&) { self->selectedMessages.insert(id); });
    box.Unchecked([self, id](auto&&, auto&&) { self->selectedMessages.erase(id); });
    body.Children().InsertAt(0, box);
  }
  auto card = makeCard(body, 12);
  // Own messages are coloured apart and pushed to the right edge.
  card.Background(ui::SolidColorBrush(argb(mine ? 0xFF3E306C : 0xFF1F293A)));
  card.HorizontalAlignment(mine ? ui::HorizontalAlignment::Right : ui::HorizontalAlignment::Left);
  double const width = chatPanel ? chatPanel.ActualWidth() : 0;
  // Width is the panel's minus 16, clamped to 120–560. A 400 wide panel gives 384, and one not yet
  // laid out (0) gives 120.
  card.MaxWidth(std::clamp(width - 16, 120.0, 560.0));
  card.MinWidth(120);
  if (messenger && hasId) {
    ui::MenuFlyout menu;
    ui::MenuFlyoutItem remove;
    remove.Text(u"Sil");
    // "Sil" deletes nothing by itself. It enters selection mode with this message ticked and
    // redraws, and the deletion then goes through the selection bar.
    remove.Click([self, id](auto&&, auto&&) {
      guarded([&] {
        self->selectionMode = true;
        self->selectedMessages.insert(id);
        self->redrawChat();
      });
    });
    menu.Items().Append(remove);
    // A deleted message can be selected but not forwarded.
    if (!deleted) {
      ui::MenuFlyoutItem share;
      share.Text(u"Paylaş");
      share.Click([self, copy = message](auto&&, auto&&) { guarded([&] { self->forwardMessage(copy); }); });
      menu.Items().Append(share);
    }
    card.ContextFlyout(menu);
  }
  return card;
}

}  // namespace nativeui
