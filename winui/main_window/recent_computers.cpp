/*
 * Keeps the list of recently connected computers in recent-computers.json. Free functions turn
 * file text, a connection's welcome, a new alias or a removal into a new list without throwing.
 * The RecentComputers methods save that list first and adopt and draw it only once the save
 * succeeded. A 5 s timer asks the core, on a job, for the computers' status, and the answer is
 * merged on the UI thread. render rebuilds the cards only when what they would show has changed,
 * so focus and open menus survive the ticks.
 */
#include "main_window/recent_computers.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common.h"
#include "main_window/recent_computers_card.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "shell/settings_files.h"

namespace nativeui {

namespace {

using nlohmann::json;

// A member read as text: missing gives fallback, another type nothing.
std::optional<std::string> textMember(json const& object, char const* key, std::string const& fallback) {
  auto const found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An entry's "Id" as JSON (null for anything that is no entry), so that a
// list changed by other pages never makes these functions throw.
json idOf(json const& entry) {
  // A non-object entry and an entry without "Id" both give null, which never equals an id string,
  // so such entries never match and are only kept or passed along.
  if (!entry.is_object()) return nullptr;
  auto const found = entry.find("Id");
  return found != entry.end() ? *found : json();
}

bool flag(json const& entry, char const* key) {
  auto const found = entry.find(key);
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

std::filesystem::path historyPath() { return displaySettingsPath().parent_path() / "recent-computers.json"; }

// Exactly nine ASCII digits: "123456789" passes, while "12345678" and "12345678a" fail.
bool isDeviceId(std::string_view text) {
  if (text.size() != 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

json historyFromText(std::string_view text) {
  json list = json::array();
  // Parsed without exceptions: text that is not a JSON array gives an empty list.
  json const document = json::parse(text, nullptr, false);
  if (!document.is_array()) return list;
  for (json const& element : document) {
    // The limit counts the entries kept, not the elements read, so skipped elements do not use up
    // places.
    if (list.size() >= kHistoryLimit) break;
    // One damaged element costs only itself: stopping here would make the
    // next save drop every computer after it.
    if (!element.is_object()) continue;
    auto const id = textMember(element, "Id", "");
    if (!id || !isDeviceId(*id)) continue;
    // The fallbacks apply only to missing members. {"Id":"123456789"} becomes Name "123456789",
    // with an empty Owner and Alias.
    auto const name = textMember(element, "Name", *id);
    auto const owner = textMember(element, "Owner", "");
    auto const alias = textMember(element, "Alias", "");
    if (!name || !owner || !alias) continue;
    // Each kept entry is rebuilt with only these four keys, so Online and Unknown from the file
    // are dropped.
    list.push_back({{"Alias", *alias}, {"Id", *id}, {"Name", *name}, {"Owner", *owner}});
  }
  return list;
}

json readHistory(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return json::array();
  std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return historyFromText(text);
}

std::optional<json> historyWithConnection(json const& list, json const& welcome) {
  if (!welcome.is_object()) return std::nullopt;
  auto const deviceId = welcome.find("DeviceId");
  if (deviceId == welcome.end() || !deviceId->is_string()) return std::nullopt;
  std::string const id = deviceId->get<std::string>();
  // value_or also covers a member of the wrong type, so the owner falls back to empty and the name
  // to the id.
  std::string const owner = textMember(welcome, "DeviceOwner", "").value_or("");
  std::string const name = textMember(welcome, "Text", id).value_or(id);

  // The user's name for the computer follows it only while it is the same
  // owner's computer (or the owner was not known).
  std::string alias;
  // There is no break: with duplicate ids, the last matching entry decides the alias.
  for (json const& entry : list) {
    if (idOf(entry) != id) continue;
    std::string const entryOwner = textMember(entry, "Owner", "").value_or("");
    if (entryOwner.empty() || entryOwner == owner) alias = textMember(entry, "Alias", "").value_or("");
  }

  json updated = json::array();
  // The connected computer goes to the front, marked online. Its older entries are left out below,
  // so it appears once.
  updated.push_back({{"Alias", alias}, {"Id", id}, {"Name", name}, {"Online", true}, {"Owner", owner}});
  for (json const& entry : list) {
    // The cap is checked before each push, so the list stays at kHistoryLimit entries including
    // the new one. The oldest entries beyond it are dropped.
    if (updated.size() >= kHistoryLimit) break;
    if (idOf(entry) != id) updated.push_back(entry);
  }
  return updated;
}

std::optional<json> historyWithAlias(json const& list, std::string const& id, std::u16string const& alias) {
  // The length limit counts UTF-16 units of the untrimmed text.
  if (!hasVisibleText(alias) || alias.size() > kAliasLimit) return std::nullopt;
  size_t first = 0;
  size_t last = alias.size();
  while (isBlank(alias[first])) ++first;
  while (isBlank(alias[last - 1])) --last;
  std::string const trimmed = toUtf8(std::u16string_view(alias).substr(first, last - first));
  json updated = list;
  bool found = false;
  for (json& entry : updated) {
    if (idOf(entry) != id) continue;
    entry["Alias"] = trimmed;
    found = true;
  }
  // An id that is not in the list refuses the change, so setAlias saves nothing.
  if (!found) return std::nullopt;
  return updated;
}

// Every entry with the id goes, duplicates included. An unknown id returns an equal copy.
json historyWithout(json const& list, std::string const& id) {
  json updated = json::array();
  for (json const& entry : list)
    if (idOf(entry) != id) updated.push_back(entry);
  return updated;
}

void mergeDevices(json& list, json const& devices) {
  if (!devices.is_array()) return;
  // Every tick merges the whole list: one pass over the answer, not one per
  // computer. A computer named twice takes its last answer.
  std::unordered_map<std::string, json const*> byId;
  byId.reserve(devices.size());
  for (json const& device : devices)
    if (device.is_object()) byId.insert_or_assign(idOf(device).dump(), &device);
  for (json& entry : list) {
    if (!entry.is_object()) continue;
    auto const found = byId.find(idOf(entry).dump());
    // Entries the answer does not mention keep their earlier Online and Unknown flags.
    if (found == byId.end()) continue;
    json const& device = *found->second;
    std::string const remembered = textMember(entry, "Owner", "").value_or("");
    auto const owner = device.find("Owner");
    // An Owner in the answer that is not the remembered text means another owner's computer. That
    // computer shows as unknown, never online.
    bool const otherOwner = owner != device.end() && !remembered.empty() && *owner != remembered;
    entry["Online"] = flag(device, "Online") && !otherOwner;
    entry["Unknown"] = flag(device, "Unknown") || otherOwner;
  }
}

// Used when the core call throws, so every computer shows the status-unknown line instead of an
// old state.
json unknownDevices(json const& ids) {
  json devices = json::array();
  for (json const& id : ids) devices.push_back({{"Id", id}, {"Online", false}, {"Unknown", true}});
  return devices;
}

bool hasVisibleText(std::u16string_view text) {
  for (char16_t c : text)
    if (!isBlank(c)) return true;
  return false;
}

std::string shownName(json const& entry) {
  std::string const alias = textMember(entry, "Alias", "").value_or("");
  if (!alias.empty()) return alias;
  // A present Name is used even when it is empty. Only a missing Name falls back to the Id.
  if (entry.contains("Name")) return textMember(entry, "Name", "").value_or("");
  return textMember(entry, "Id", "").value_or("");
}

bool isOnline(json const& entry) { return flag(entry, "Online"); }

std::string stateLine(json const& entry) {
  std::string const id = textMember(entry, "Id", "").value_or("");
  // Unknown is tested first, so an entry flagged both Unknown and Online shows the unknown line.
  if (flag(entry, "Unknown")) return id + " · Durum alınamadı";
  if (flag(entry, "Online")) return id + " · Çevrimiçi · Paylaşım açık";
  return id + " · Çevrimdışı";
}

namespace {

// What a card shows, kept as the card's Tag: a redraw that would show the
// same is left out, so the focus and an open card menu survive the ticks.
std::u16string cardLook(json const& entry) {
  // Holds everything the card draws (id, name, state line and dot colour), so equal looks mean an
  // identical card.
  return fromUtf8(textMember(entry, "Id", "").value_or("") + '\n' + shownName(entry) + '\n' + stateLine(entry) +
                  (isOnline(entry) ? "\n1" : "\n0"));
}

}  // namespace

// Builds a three-column card: icon badge, name and state texts, and status dot. An online card's
// pulse storyboard is only collected here; render begins it once the card is in the list.
ui::Border RecentComputers::historyCard(json const& entry, std::string const& id) {
  bool const online = isOnline(entry);
  std::u16string const name = fromUtf8(shownName(entry));

  ui::Grid grid;
  grid.Width(240);
  grid.MinHeight(54);
  grid.ColumnSpacing(10);
  for (ui::GridLength const width : {ui::GridLength{34, ui::GridUnitType::Pixel}, ui::GridLength{1, ui::GridUnitType::Star},
                                     ui::GridLength{1, ui::GridUnitType::Auto}}) {
    ui::ColumnDefinition column;
    column.Width(width);
    grid.ColumnDefinitions().Append(column);
  }

  ui::FontIcon icon;
  icon.Glyph(u"\uE7F4");
  icon.FontSize(20);
  ui::Border badge;
  badge.Width(34);
  badge.Height(34);
  badge.CornerRadius({8, 0, 0, 0});
  badge.Background(makeBrush(argb(0xFF1B2433), u"SystemColorButtonFaceColor"));
  badge.Child(icon);
  ui::Grid::SetColumn(badge, 0);

  ui::TextBlock title = makeText(name, 15, true, false);
  ui::TextBlock state = makeText(fromUtf8(stateLine(entry)), 11, false, true);
  for (ui::TextBlock const& text : {title, state}) {
    text.TextWrapping(ui::TextWrapping::NoWrap);
    text.TextTrimming(ui::TextTrimming::CharacterEllipsis);
  }
  // The title is cut with an ellipsis, so the tooltip carries the full name.
  ui::ToolTipService::SetToolTip(title, ui::box_value(name));
  ui::StackPanel texts;
  texts.Spacing(4);
  texts.Children().Append(title);
  texts.Children().Append(state);
  ui::Grid::SetColumn(texts, 1);

  ui::Ellipse dot;
  dot.Width(10);
  dot.Height(10);
  dot.VerticalAlignment(ui::VerticalAlignment::Center);
  dot.Fill(online ? ui::SolidColorBrush(argb(0xFF48DEA0)) : makeBrush(argb(0xFF6C778D), u"SystemColorWindowTextColor"));
  ui::Grid::SetColumn(dot, 2);

  grid.Children().Append(badge);
  grid.Children().Append(texts);
  grid.Children().Append(dot);

  ui::Border card = makeCard(grid, 8);
  card.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  card.IsTabStop(true);
  card.Tag(ui::box_value(cardLook(entry)));
  ui::AutomationProperties::SetName(card, name + u" · " + fromUtf8(id));

  ui::MenuFlyout menu;
  ui::MenuFlyoutItem rename;
  rename.Text(u"İsmini değiştir");
  // Exceptions from the menu actions are swallowed so that none escapes the click handler.
  rename.Click([this, id](auto&&, auto&&) {
    try {
      this->rename(id);
    } catch (...) {
    }
  });
  ui::MenuFlyoutItem remove;
  remove.Text(u"Sil");
  remove.Click([this, id](auto&&, auto&&) {
    try {
      this->remove(id);
    } catch (...) {
    }
  });
  menu.Items().Append(rename);
  menu.Items().Append(remove);
  card.ContextFlyout(menu);

  auto const connect = [this, id] {
    // A double-tap or Enter while the window is closing starts no connection.
    if (window_.closing) return;
    connectTo_(fromUtf8(id));
  };
  card.DoubleTapped([connect](auto&&, ui::DoubleTappedRoutedEventArgs const& e) {
    e.Handled(true);
    connect();
  });
  card.KeyDown([connect](auto&&, ui::KeyRoutedEventArgs const& e) {
    if (e.Key() != ui::VirtualKey::Enter) return;
    e.Handled(true);
    connect();
  });
  card.GotFocus([this, id](auto&&, auto&&) { historyFocus = id; });
  // The id is cleared only if it still names this card, so a late LostFocus never erases the id of
  // a card that took the focus since.
  card.LostFocus([this, id](auto&&, auto&&) {
    if (historyFocus == id) historyFocus.clear();
  });

  if (online) {
    ui::DoubleAnimation fade;
    fade.From(1.0);
    fade.To(0.3);
    fade.Duration(ui::DurationHelper::FromTimeSpan(std::chrono::milliseconds(900)));
    fade.AutoReverse(true);
    fade.RepeatBehavior(ui::RepeatBehaviorHelper::Forever());
    ui::Storyboard::SetTarget(fade, dot);
    ui::Storyboard::SetTargetProperty(fade, u"Opacity");
    ui::Storyboard pulse;
    pulse.Children().Append(fade);
    onlinePulses.push_back(pulse);
  }
  return card;
}

namespace {

// The comparison is by position: the same cards in a different order still cause a full redraw.
bool sameCards(ui::ItemCollection const& items, json const& list) {
  if (items.Size() != list.size()) return false;
  for (uint32_t i = 0; i < items.Size(); ++i) {
    auto const card = items.GetAt(i).try_as<ui::FrameworkElement>();
    if (!card || ui::unbox_value_or<ui::hstring>(card.Tag(), u"") != cardLook(list[i])) return false;
  }
  return true;
}

}  // namespace

void RecentComputers::attach() {
  auto const& root = window_.root;
  History = findControl<ui::GridView>(root, u"History");
  HistoryEmpty = findControl<ui::TextBlock>(root, u"HistoryEmpty");
  load();
  historyTimer = window_.dispatcher.CreateTimer();
  historyTimer.Interval(std::chrono::seconds(5));
  historyTimer.Tick([this](auto&&, auto&&) { guarded([&] { refresh(); }); });
  // In test mode the timer is created but never started, so no core calls are made.
  if (!window_.testMode) historyTimer.Start();
}

void RecentComputers::stop() {
  if (historyTimer) historyTimer.Stop();
  // Each storyboard is stopped under guarded, so one failure does not keep the others running.
  for (auto& pulse : onlinePulses) guarded([&] { pulse.Stop(); });
}

void RecentComputers::load() {
  historyItems = json::array();
  // The self-test fills and draws the list itself.
  if (window_.testMode) return;
  try {
    // A missing file reads as an empty list. historyPath throws when there is no settings folder,
    // caught below.
    historyItems = readHistory(historyPath());
  } catch (...) {
    // No settings folder: nothing remembered.
  }
  render();
}

bool RecentComputers::save(json const& items) {
  // In test mode nothing is written, and callers proceed as if the save succeeded.
  if (window_.testMode) return true;
  try {
    writeSettingsFile(historyPath(), items);
    return true;
  } catch (std::exception const& error) {
    // On failure the user sees the error and false is returned, so callers keep the list they had
    // in memory.
    showMessage(window_.root, u"Liste kaydedilemedi", fromUtf8(error.what()));
    return false;
  }
}

void RecentComputers::record(json const& welcome) {
  auto const updated = historyWithConnection(historyItems, welcome);
  // The file is written before the list is adopted, so memory never shows a list the file lacks.
  if (!updated || !save(*updated)) return;
  historyItems = *updated;
  render();
}

bool RecentComputers::setAlias(std::string const& deviceId, std::u16string const& alias) {
  auto const updated = historyWithAlias(historyItems, deviceId, alias);
  if (!updated || !save(*updated)) return false;
  historyItems = *updated;
  render();
  return true;
}

void RecentComputers::remove(std::string const& deviceId) {
  json const updated = historyWithout(historyItems, deviceId);
  if (!save(updated)) return;
  historyItems = updated;
  render();
}

void RecentComputers::rename(std::string const& deviceId) {
  if (window_.closing) return;
  std::u16string name;
  for (json const& entry : historyItems) {
    if (idOf(entry) != deviceId) continue;
    name = fromUtf8(shownName(entry));
    break;
  }
  // No dialog opens when the id is not in the list or its shown name is empty.
  if (name.empty()) return;

  ui::TextBox box;
  // The box is limited to kAliasLimit characters, so typed text normally passes historyWithAlias's
  // length check.
  box.MaxLength(static_cast<int32_t>(kAliasLimit));
  box.Text(name);
  box.PlaceholderText(u"Hatırlayacağınız bir isim");
  ui::ContentDialog dialog;
  dialog.XamlRoot(window_.root.XamlRoot());
  dialog.RequestedTheme(ui::ElementTheme::Dark);
  dialog.Title(ui::box_value(u"Bilgisayarın ismini değiştir"));
  dialog.Content(box);
  dialog.PrimaryButtonText(u"Kaydet");
  dialog.CloseButtonText(u"Vazgeç");
  dialog.IsPrimaryButtonEnabled(hasVisibleText(name));
  box.TextChanged([dialog, box](auto&&, auto&&) { dialog.IsPrimaryButtonEnabled(hasVisibleText(box.Text())); });
  dialog.ShowAsync().Completed([this, box, deviceId](auto const& shown, ui::AsyncStatus status) {
    // A dialog that did not complete, or that completed while the window was closing, changes
    // nothing.
    if (status != ui::AsyncStatus::Completed || window_.closing) return;
    if (shown.GetResults() != ui::ContentDialogResult::Primary) return;
    // A refused text simply changes nothing.
    setAlias(deviceId, box.Text());
  });
}

void RecentComputers::refresh() {
  // historyRefreshing keeps a slow answer from overlapping the next tick. An empty list, test mode
  // or a missing host asks nothing.
  if (window_.closing || historyRefreshing || historyItems.empty() || window_.testMode || !window_.hostHandle) return;
  historyRefreshing = true;
  json ids = json::array();
  for (json const& entry : historyItems) ids.push_back(idOf(entry));
  RecentComputers* const recent = this;
  WindowContext* const window = &window_;
  void* const host = window_.hostHandle;
  try {
    // The job and the queued merge hold raw pointers and a copy of the ids, not this object's
    // members.
    runJob([recent, window, host, ids] {
      json devices;
      try {
        json const reply = callCore(*coreLibrary, host, {{"Kind", "devices"}, {"Ids", ids}}, true, false);
        auto const found = reply.is_object() ? reply.find("Devices") : reply.end();
        // A reply without "Devices" gives an empty array, and merging an empty array leaves every
        // entry as it was.
        devices = found != reply.end() ? *found : json::array();
      } catch (...) {
        devices = unknownDevices(ids);
      }
      window->dispatcher.TryEnqueue([recent, window, devices = std::move(devices)] {
        // The flag is cleared before the closing check, so it is reset whatever happens next.
        recent->historyRefreshing = false;
        if (window->closing) return;
        mergeDevices(recent->historyItems, devices);
        recent->render();
      });
    });
  } catch (std::exception const& error) {
    // Without a job nothing would ever clear the busy flag.
    historyRefreshing = false;
    // runJob itself threw, so the error is logged and the next tick tries again.
    window_.log(fromUtf8(error.what()));
  }
}

void RecentComputers::render() {
  if (window_.closing || !History) return;
  auto const items = History.Items();
  // The empty-list text is updated even when the cards are unchanged.
  HistoryEmpty.Visibility(historyItems.empty() ? ui::Visibility::Visible : ui::Visibility::Collapsed);
  if (sameCards(items, historyItems)) return;

  // The focused id is copied before the cards are replaced, so the first new card with the same id
  // can take the focus back.
  std::string const focused = historyFocus;
  for (ui::Storyboard const& pulse : onlinePulses) pulse.Stop();
  onlinePulses.clear();
  items.Clear();
  ui::Border refocus{nullptr};
  for (json const& entry : historyItems) {
    std::string const id = textMember(entry, "Id", "").value_or("");
    ui::Border card = historyCard(entry, id);
    items.Append(card);
    if (!focused.empty() && id == focused && !refocus) refocus = card;
  }
  // Begun once in the list, where the animated dot lives.
  for (ui::Storyboard const& pulse : onlinePulses) pulse.Begin();
  if (refocus) {
    // The new card takes the focus once the list has made its container.
    History.UpdateLayout();
    refocus.Focus(ui::FocusState::Keyboard);
  }
}

}  // namespace nativeui
