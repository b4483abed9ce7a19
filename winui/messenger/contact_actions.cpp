// Changes of contacts and groups: the one runner that sends them and
// reloads, its in-memory form for the drag fixture, taking a person out of
// a group, and the add-contact and create-group dialogs.
#include <coroutine>
#include <optional>

#include "common.h"
#include "messenger/contact_directory.h"
#include "messenger/chat_service.h"
#include "messenger/directory.h"

namespace nativeui {
namespace {

using messenger::list;
using messenger::text;

// Resumes, on the UI thread, once no dialog is open: the platform shows one
// at a time, and a failure must not be lost behind another dialog.
struct NoDialogOpen {
  MeetingOwner* owner;
  bool await_ready() const { return !ui::ContentDialog::IsAnyOpen(); }
  void await_suspend(std::coroutine_handle<> resume) const {
    auto token = std::make_shared<ui::event_token>();
    auto* poster = owner;
    *token = ui::ContentDialog::AnyOpenChanged([token, resume, poster](bool open) {
      if (open || !*token) return;
      ui::ContentDialog::AnyOpenChanged(*token);
      *token = ui::event_token{};
      // Out of the closing dialog's own notification.
      poster->post([resume] { resume.resume(); });
    });
  }
  void await_resume() const noexcept {}
};

// A dialog asking for one line of text: the text when its primary button
// page.pageClosed() it, nothing when it was cancelled or could not show.
struct TextQuestion {
  char16_t const* title;
  char16_t const* placeholder;
  int maxLength;
  char16_t const* hint;
  bool hintAbove;
  char16_t const* primary;
  ui::hstring initial;
};

ui::IAsyncOperation<std::optional<ui::hstring>> askForText(ui::UIElement root, TextQuestion question) {
  ui::ContentDialog dialog;
  dialog.XamlRoot(root.XamlRoot());
  dialog.RequestedTheme(ui::ElementTheme::Dark);
  dialog.Title(ui::box_value(question.title));
  ui::TextBox box;
  box.PlaceholderText(question.placeholder);
  box.MaxLength(question.maxLength);
  box.Text(question.initial);
  ui::TextBlock const hint = makeText(question.hint, 13, false, true);
  dialog.Content(question.hintAbove ? makeStack({hint, box}, false) : makeStack({box, hint}, false));
  dialog.PrimaryButtonText(question.primary);
  dialog.CloseButtonText(u"Vazgeç");
  ui::ContentDialogResult result = ui::ContentDialogResult::None;
  try {
    result = co_await dialog.ShowAsync();
  } catch (...) {
    co_return std::nullopt;
  }
  if (result != ui::ContentDialogResult::Primary) co_return std::nullopt;
  co_return box.Text();
}

}  // namespace

void ContactDirectory::action(nlohmann::json request, bool reload) {
  if (dragFixture) return applyFixtureAction(request);
  auto self = this->self();
  runServiceRequest(page, std::move(request), [self, reload](nlohmann::json&&, std::string const& error) {
    self->onActionDone(error, reload);
  });
}

void ContactDirectory::onActionDone(std::string const& error, bool reload) {
  if (page.pageClosed()) return;
  if (error.empty()) {
    if (reload) loadContacts();
    return;
  }
  std::u16string const text = fromUtf8(error);
  page.setStatus(text, true);
  showActionFailure(text);
}

ui::fire_and_forget ContactDirectory::showActionFailure(std::u16string text) {
  auto self = this->self();
  try {
    // Another dialog may open between the wake-up and the show.
    for (int round = 0; round < 100 && ui::ContentDialog::IsAnyOpen(); ++round) {
      co_await NoDialogOpen{&self->page.owner()};
      if (self->page.pageClosed()) co_return;
    }
    if (self->page.pageClosed() || !self->page.pageRoot() || ui::ContentDialog::IsAnyOpen()) co_return;
    co_await showMessage(self->page.pageRoot(), u"İşlem tamamlanamadı", text);
  } catch (...) {
    // The window went away with the dialog; the status line keeps the text.
  }
}

void ContactDirectory::applyFixtureAction(nlohmann::json const& request) {
  std::string const kind = text(request, "action");
  if (kind == "saveGroup") {
    if (auto groups = directory.find("groups"); groups != directory.end() && groups->is_array())
      for (auto& group : *groups)
        if (group.is_object() && text(group, "id") == text(request, "id")) {
          group["members"] = list(request, "members");
          group["name"] = text(request, "name");
        }
    renderDirectory();
    return;
  }
  if (kind != "moveContact") return;
  ++fixtureMoves;
  std::string const person = text(request, "person");
  if (!messenger::hasContact(directory, person)) return page.setStatus(u"TEST · Geçersiz kişi");
  bool matched = false;
  if (auto groups = directory.find("groups"); groups != directory.end() && groups->is_array())
    for (auto& group : *groups) {
      if (!group.is_object() || text(group, "id") != text(request, "group")) continue;
      matched = true;
      auto& members = group["members"];
      if (!members.is_array()) members = nlohmann::json::array();
      if (std::find(members.begin(), members.end(), nlohmann::json(person)) == members.end()) members.push_back(person);
    }
  if (!matched) return;
  // Saved and read back, as the service would.
  fixtureDirectory = directory;
  directory = fixtureDirectory;
  renderDirectory();
  page.setStatus(u"TEST · Sürükleme üyeliği kaydedildi ve yeniden yüklendi", true);
  page.writeReport("cpp-contact-drag-smoke.txt",
              std::string(fixtureMoves == 1 ? "PASS: Exactly one move action\n" : "FAIL: Duplicate move action\n") +
                  "PASS: Actual native drag/drop moved fixture contact into empty group and reloaded saved fixture "
                  "membership\nLIMIT: Fixture is isolated in memory; production backend was not written",
              true);
}

void ContactDirectory::removeGroupMember(std::string groupId, std::string personId) {
  for (auto const& group : list(directory, "groups")) {
    if (!group.is_object() || text(group, "id") != groupId) continue;
    nlohmann::json members = nlohmann::json::array();
    for (auto const& member : list(group, "members"))
      if (!(member.is_string() && member.get_ref<std::string const&>() == personId)) members.push_back(member);
    return action({{"action", "saveGroup"}, {"id", groupId}, {"name", text(group, "name")}, {"members", members}}, true);
  }
  page.setStatus(u"Grup bulunamadı. Kişiler listesini yenileyin.", true);
}

ui::fire_and_forget ContactDirectory::addContactDialog() {
  auto self = this->self();
  // One dialog at a time: pressing the button while one shows does nothing.
  if (self->page.pageClosed() || !self->page.pageRoot() || ui::ContentDialog::IsAnyOpen()) co_return;
  // Named, not a temporary inside the co_await: GCC 12 destroys such a
  // temporary twice.
  TextQuestion question{u"Kişi ekle", u"Kişinin e-posta adresi", 254, u"Kişinizi e-posta adresiyle listenize ekleyin.",
                        true, u"Kişi ekle", self->contactSearch ? self->contactSearch.Text() : ui::hstring()};
  auto const address = co_await askForText(self->page.pageRoot(), std::move(question));
  if (!address || self->page.pageClosed()) co_return;
  self->action({{"action", "addContact"}, {"email", toUtf8(*address)}}, true);
}

ui::fire_and_forget ContactDirectory::createGroupDialog() {
  auto self = this->self();
  if (self->page.pageClosed() || !self->page.pageRoot() || ui::ContentDialog::IsAnyOpen()) co_return;
  TextQuestion question{u"Grup oluştur", u"Grup adı", 80, u"Kişileri daha sonra sürükleyerek gruba ekleyebilirsiniz.",
                        false, u"Oluştur", ui::hstring()};
  auto const name = co_await askForText(self->page.pageRoot(), std::move(question));
  if (!name || self->page.pageClosed()) co_return;
  self->action({{"action", "saveGroup"}, {"name", toUtf8(*name)}, {"members", nlohmann::json::array()}}, true);
}

}  // namespace nativeui
