// The messenger settings page laid over the meetings window: the new-message
// sound, kept in "messenger-settings.json", and the blocked people.
#include "common.h"
#include "messenger/contact_directory.h"
#include "messenger/directory.h"
#include "notifications/chime.h"
#include "shell/settings_files.h"

namespace nativeui {

// Takes the overlay out of the page root if it is still a child there, then forgets it even when
// the root is gone, so a later show starts clean; a second call returns at the null check.
void ContactDirectory::removeMessengerSettings() {
  if (!messengerSettingsPage) return;
  auto const root = page.pageRoot();
  if (root) {
    uint32_t at = 0;
    if (root.Children().IndexOf(messengerSettingsPage, at)) root.Children().RemoveAt(at);
  }
  messengerSettingsPage = nullptr;
}

void ContactDirectory::showMessengerSettings() {
  // Removing first keeps at most one settings overlay in the root: showing again replaces it
  // instead of stacking a second card.
  removeMessengerSettings();
  auto const root = page.pageRoot();
  if (!root) return;
  auto self = this->self();
  auto back = makeButton(u"← Geri", false);
  back.Click([self](auto&&, auto&&) { self->removeMessengerSettings(); });

  ui::ToggleSwitch sound;
  sound.Header(ui::box_value(u"Yeni mesaj sesi"));
  // Set before the handler: building the page never saves.
  sound.IsOn(messengerSoundEnabled());
  // The handler reads the switch's own state and saves it only while the page is still open.
  sound.Toggled([self, sound](auto&&, auto&&) {
    if (!self->page.pageClosed()) self->saveMessengerSound(sound.IsOn());
  });

  std::vector<ui::UIElement> parts{back, makeText(u"Messenger ayarları", 26, true, false), sound,
                                   makeText(u"Engellenen kişiler", 20, true, false)};
  // "blocked" may come as an object too; its absence in any form lists nobody.
  nlohmann::json const& blocked = messenger::list(directory, "blocked");
  // Each blocked entry gets a row with its name and an unblock button that sends that entry's
  // "id".
  for (auto const& entry : blocked) {
    std::string const id = messenger::text(entry, "id");
    auto unblock = makeButton(u"Engeli kaldır", false);
    unblock.Click([self, id](auto&&, auto&&) {
      if (!self->page.pageClosed()) self->action({{"action", "unblockContact"}, {"id", id}}, true);
    });
    parts.push_back(makeStack({makeText(fromUtf8(messenger::text(entry, "name")), 14, false, false), unblock}, true));
  }
  if (blocked.empty()) parts.push_back(makeText(u"Engellenen kişi yok.", 14, false, true));

  ui::ScrollViewer scroll;
  scroll.HorizontalScrollBarVisibility(ui::ScrollBarVisibility::Disabled);
  scroll.Content(makeStack(parts, false));
  // The card covers the root's first three rows and sits at z-index 10, so it lies over the page
  // beneath until it is removed.
  auto card = makeCard(scroll, 24);
  card.Background(ui::SolidColorBrush(argb(0xFF111927)));
  ui::Grid::SetRow(card, 0);
  ui::Grid::SetRowSpan(card, 3);
  ui::Canvas::SetZIndex(card, 10);
  root.Children().Append(card);
  // Kept so that removeMessengerSettings can find this card in the root and take it out.
  messengerSettingsPage = card;
}

void ContactDirectory::saveMessengerSound(bool on) {
  // In test mode nothing is written, so toggling the switch leaves no file.
  if (page.owner().testMode()) return;
  auto const root = page.pageRoot();
  try {
    writeSettingsFile(displaySettingsPath().parent_path() / "messenger-settings.json", {{"Sound", on}});
  } catch (std::exception const& failure) {
    // A failed write shows the exception's text when a root exists; without a root the failure is
    // dropped.
    if (root) showMessage(root, u"Ayar kaydedilemedi", fromUtf8(failure.what()));
  }
}

}  // namespace nativeui
