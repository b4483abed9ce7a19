// The directory: reading its entries, the contacts fetch with its one
// request in flight, and the state of the directory card.
#include "messenger/directory.h"

#include "common.h"
#include "messenger/contact_directory.h"
#include "messenger/chat_service.h"

namespace nativeui {
namespace messenger {

// Gives the string stored under key, and an empty string when the entry is not an object, the key
// is missing or the value is not a string; a number 5 under "id" reads as empty.
std::string text(nlohmann::json const& entry, char const* key) {
  if (!entry.is_object()) return {};
  auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True only for a real JSON true; the string "true" or the number 1 reads as false.
bool flag(nlohmann::json const& entry, char const* key) {
  if (!entry.is_object()) return false;
  auto found = entry.find(key);
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

// Gives the array under key, or a shared static empty array, so callers can loop without checking;
// the returned reference lives as long as entry.
nlohmann::json const& list(nlohmann::json const& entry, char const* key) {
  static nlohmann::json const empty = nlohmann::json::array();
  if (!entry.is_object()) return empty;
  auto found = entry.find(key);
  return found != entry.end() && found->is_array() ? *found : empty;
}

// A linear scan of the directory's contacts, comparing each object's string id.
bool hasContact(nlohmann::json const& directory, std::string_view id) {
  for (auto const& contact : list(directory, "contacts"))
    if (contact.is_object() && text(contact, "id") == id) return true;
  return false;
}

// A string "uid" wins; a missing or non-string uid falls back to the contact's "id".
std::string uidOf(nlohmann::json const& contact) {
  if (contact.is_object())
    if (auto found = contact.find("uid"); found != contact.end() && found->is_string()) return found->get<std::string>();
  return text(contact, "id");
}

// Lowers only the ASCII letters A to Z, so the bytes of multibyte UTF-8 letters pass unchanged:
// "AYŞE" becomes "ayŞe".
std::string foldAscii(std::string_view in) {
  std::string out(in);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The query must already be folded by the caller. Name and email are joined with one space, so a
// query can span the join: "ali a" matches a person named "Ali" whose email starts with "a".
bool matchesQuery(nlohmann::json const& person, std::string_view foldedQuery) {
  if (foldedQuery.empty()) return true;
  std::string const name = text(person, "name");
  std::string const email = text(person, "email");
  std::string haystack;
  haystack.reserve(name.size() + 1 + email.size());
  haystack += name;
  haystack += ' ';
  haystack += email;
  return foldAscii(haystack).find(foldedQuery) != std::string::npos;
}

// With messenger on, each conversation's "conversation" value is copied onto every person with the
// same id. A conversation matching nobody becomes a row of its own.
nlohmann::json drawnPeople(nlohmann::json const& directory, bool messenger) {
  nlohmann::json people = nlohmann::json::array();
  // Entries of another type would draw as nobody; they are left out.
  for (auto const& contact : list(directory, "contacts"))
    if (contact.is_object()) people.push_back(contact);
  if (!messenger) return people;
  for (auto const& conversation : list(directory, "conversations")) {
    if (!conversation.is_object()) continue;
    std::string const id = text(conversation, "id");
    bool matched = false;
    for (auto& person : people)
      if (text(person, "id") == id) {
        person["conversation"] = text(conversation, "conversation");
        matched = true;
      }
    if (!matched) people.push_back(conversation);
  }
  return people;
}

// One contact and one group with no members, so a drag moves a contact into a group that starts
// empty.
nlohmann::json dragFixtureDirectory() {
  return {{"contacts",
           {{{"id", "test-contact"},
             {"name", "TEST · Sürüklenebilir kişi"},
             {"email", "surukle@example.invalid"},
             {"online", false}}}},
          {"groups", {{{"id", "test-empty-group"}, {"name", "TEST · Boş grup"}, {"members", nlohmann::json::array()}}}}};
}

}  // namespace messenger

// Controls are looked up by name before the drag wiring uses peopleList. The handlers hold self,
// which keeps the page alive, and run inside guarded.
void ContactDirectory::attach(ui::Grid const& root) {
  peopleList = findControl<ui::ListView>(root, u"People");
  groupsPanel = findControl<ui::StackPanel>(root, u"Groups");
  contactSearch = findControl<ui::TextBox>(root, u"ContactSearch");
  auto self = this->self();
  findControl<ui::Button>(root, u"RetryContacts").Click([self](auto&&, auto&&) { guarded([&] { self->loadContacts(); }); });
  contactSearch.TextChanged([self](auto&&, auto&&) {
    if (!self->page.pageClosed()) guarded([&] { self->filterPeople(); });
  });
  findControl<ui::Button>(root, u"AddPerson").Click([self](auto&&, auto&&) { guarded([&] { self->addContactDialog(); }); });
  findControl<ui::Button>(root, u"AddGroup").Click([self](auto&&, auto&&) { guarded([&] { self->createGroupDialog(); }); });
  wireContactDrag(peopleList);
}

// The first load runs at once; after that the timer only calls onTick every ten seconds, and
// onTick decides whether to reload.
void ContactDirectory::startRefresh(ui::DispatcherQueue const& queue, std::function<void()> onTick) {
  loadContacts();
  contactsTimer = queue.CreateTimer();
  contactsTimer.Interval(std::chrono::seconds(10));
  contactsTimer.Tick([onTick = std::move(onTick)](auto&&, auto&&) { onTick(); });
  contactsTimer.Start();
}

// Only the timer stops. A fetch already sent still returns, and its handler checks pageClosed.
void ContactDirectory::stop() {
  if (contactsTimer) contactsTimer.Stop();
}

void ContactDirectory::release() {
  peopleList = nullptr;
  groupsPanel = nullptr;
  contactSearch = nullptr;
  contactsTimer = nullptr;
  messengerSettingsPage = nullptr;
}

// contactsLoading is reset so the new account's fetch can start at once instead of waiting for the
// old request.
void ContactDirectory::accountChanged(bool signedIn) {
  signedOut = !signedIn;
  directory = nlohmann::json::object();
  contactsLoaded = false;
  contactsLoading = false;
  contactsError.clear();
  groupExpanded.clear();
  removeMessengerSettings();
  // Drawn again from nothing, without a search of the account before.
  drawnDirectory = nullptr;
  drawnPage.clear();
  if (contactSearch) contactSearch.Text(u"");
  renderDirectory();
  if (signedIn) loadContacts();
}

// At most one contacts request runs at a time, and contactsLoading guards it. The state is shown
// before sending so the spinner appears.
void ContactDirectory::loadContacts() {
  if (page.pageClosed() || contactsLoading || signedOut) return;
  contactsLoading = true;
  contactsError.clear();
  showContactsState();
  auto self = this->self();
  runServiceRequest(page, {{"action", "contacts"}}, [self](nlohmann::json&& reply, std::string const& error) {
    // A call that returned nothing failed as much as one that threw.
    std::string const failure = error.empty() && reply.is_null() ? std::string("Çekirdek yanıt vermedi.") : error;
    self->onContactsLoaded(std::move(reply), failure);
  });
}

// On error the previous directory stays and only the message changes. An unchanged reply updates
// the state without redrawing. A changed reply redraws and rebuilds the settings page if it is
// open.
void ContactDirectory::onContactsLoaded(nlohmann::json reply, std::string const& error) {
  if (page.pageClosed()) return;
  contactsLoading = false;
  if (!error.empty()) {
    contactsError = fromUtf8(error);
    showContactsState();
    return;
  }
  bool const changed = !contactsLoaded || reply != directory;
  contactsLoaded = true;
  contactsError.clear();
  if (changed) directory = std::move(reply);
  if (!changed) {
    showContactsState();
    return;
  }
  renderDirectory();
  if (messengerSettingsPage) showMessengerSettings();
}

// Returns whether contacts are loaded. In test mode a directory that already holds "contacts"
// counts as loaded. Example: an error after one good load shows "Liste yenilenemedi…", hides the
// spinner and shows the retry button.
bool ContactDirectory::showContactsState() {
  auto const root = page.pageRoot();
  if (page.owner().testMode() && directory.is_object() && directory.contains("contacts")) contactsLoaded = true;
  if (!root) return contactsLoaded;
  if (signedOut) {
    findControl<ui::StackPanel>(root, u"ContactsLoading").Visibility(ui::Visibility::Visible);
    auto spinner = findControl<ui::ProgressRing>(root, u"ContactsSpinner");
    spinner.IsActive(false);
    spinner.Visibility(ui::Visibility::Collapsed);
    findControl<ui::TextBlock>(root, u"ContactsLoadingText").Text(kSignInText);
    findControl<ui::Button>(root, u"RetryContacts").Visibility(ui::Visibility::Collapsed);
    findControl<ui::StackPanel>(root, u"GroupArea").Visibility(ui::Visibility::Collapsed);
    return false;
  }
  bool const failed = !contactsError.empty();
  bool const loaded = contactsLoaded;
  findControl<ui::StackPanel>(root, u"ContactsLoading").Visibility(shown(failed || !loaded));
  auto spinner = findControl<ui::ProgressRing>(root, u"ContactsSpinner");
  spinner.IsActive(!failed && !loaded);
  spinner.Visibility(shown(!failed && !loaded));
  findControl<ui::TextBlock>(root, u"ContactsLoadingText")
      .Text(!failed  ? u"Kişiler yükleniyor…"
            : loaded ? u"Liste yenilenemedi. Son alınan kişiler gösteriliyor."
                     : u"Kişiler yüklenemedi. Yeniden deneyin.");
  findControl<ui::Button>(root, u"RetryContacts").Visibility(shown(failed));
  // Once loaded, the group area shows on every page except messenger; before that, only on the
  // contacts page.
  findControl<ui::StackPanel>(root, u"GroupArea")
      .Visibility(shown(loaded ? page.currentPage() != "messenger" : page.currentPage() == "contacts"));
  auto groupsLoading = findControl<ui::TextBlock>(root, u"GroupsLoading");
  groupsLoading.Visibility(shown(!loaded));
  groupsLoading.Text(failed ? u"Gruplar yüklenemedi." : u"Gruplar yükleniyor…");
  return loaded;
}

}  // namespace nativeui
