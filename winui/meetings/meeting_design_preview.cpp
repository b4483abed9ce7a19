// The design preview of a test run: a populated account drawn from fixed
// sample data, so the page can be captured without a back end, a camera or
// other people, and three checks that the drawing is right on the way.
#include <stdexcept>

#include "common.h"
#include "meetings/meeting.h"

namespace nativeui {
namespace {

using nlohmann::json;

struct SamplePerson {
  char const* id;
  char const* name;
  bool online;
};

// Contact 2's id is the search text: it must occur in nobody else's name or
// address.
constexpr SamplePerson kPeople[] = {
    {"ayse", "Ayşe Yılmaz", true},
    {"mehmet", "Mehmet Demir", true},
    {"zeynep", "Zeynep Kaya", false},
};

constexpr char16_t const* kSignedInName = u"Elif";

json sampleDirectory() {
  json contacts = json::array();
  for (auto const& person : kPeople)
    contacts.push_back({{"id", person.id},
                        {"name", person.name},
                        {"email", std::string(person.id) + "@example.com"},
                        {"online", person.online}});
  json const groups = json::array({
      {{"id", "design"}, {"name", "Tasarım ekibi"}, {"members", {kPeople[0].id, kPeople[1].id, kPeople[2].id}}},
      {{"id", "support"}, {"name", "Destek ekibi"}, {"members", {kPeople[0].id, kPeople[1].id}}},
  });
  return {{"contacts", std::move(contacts)}, {"groups", groups}};
}

json sampleCall() {
  json participants = json::array();
  participants.push_back({{"id", "self"}, {"name", "Siz"}});
  participants.push_back({{"id", kPeople[0].id}, {"name", kPeople[0].name}, {"mic", true}, {"connected", true}});
  participants.push_back({{"id", kPeople[1].id}, {"name", kPeople[1].name}});
  participants.push_back({{"id", kPeople[2].id}, {"name", kPeople[2].name}, {"connected", false}});
  return {{"joined", true},   {"room", "test"},  {"client", "self"},
          {"mic", true},      {"camera", false}, {"status", "Görüşme sürüyor · Test verileri"},
          {"participants", std::move(participants)}};
}

}  // namespace

void Meeting::loadDesignPreview() {
  if (!main->testMode()) return;
  layout.designPreview = true;
  contacts.directory = sampleDirectory();
  contacts.renderDirectory();

  // The counts are read right after each explicit redraw, not after the
  // text box's own change event.
  contacts.contactSearch.Text(fromUtf8(kPeople[1].id));
  contacts.renderDirectory();
  if (contacts.peopleList.Items().Size() != 1) throw std::runtime_error("Kişi arama testi başarısız.");
  contacts.contactSearch.Text(u"");
  contacts.renderDirectory();
  if (contacts.peopleList.Items().Size() != 3 || contacts.groupsPanel.Children().Size() != 2)
    throw std::runtime_error("Kişi/grup çizimi başarısız.");

  // The sample state has no title, so this one stays.
  call.roomTitle.Text(u"Tasarım ekibi");
  applyNativeState(sampleCall());
  call.focusTile(kPeople[0].id);
  auto const focused = call.tiles.find(kPeople[0].id);
  if (call.tiles.size() != 4 || call.focusedPeer != kPeople[0].id || focused == call.tiles.end() ||
      !focused->second.card ||
      focused->second.card.BorderThickness().Left != 2.0)
    throw std::runtime_error("Katılımcı seçimi başarısız.");

  auto const header = main->mainRoot();
  auto account = findControl<ui::Button>(header, u"Account");
  auto accountStatus = findControl<ui::TextBlock>(header, u"AccountStatus");
  account.Content(ui::box_value(u"Hesabım"));
  account.Visibility(ui::Visibility::Collapsed);
  accountStatus.Visibility(ui::Visibility::Collapsed);
  accountStatus.Text(u"Tasarım önizlemesi · Örnek kişiler");
  findControl<ui::Button>(header, u"AccountGear").Visibility(ui::Visibility::Visible);
  findControl<ui::TextBlock>(header, u"SignedInName").Text(kSignedInName);
  findControl<ui::PersonPicture>(header, u"SignedInAvatar").DisplayName(kSignedInName);
  findControl<ui::TextBlock>(header, u"SignedInPresence").Text(u"● Çevrimiçi");
}

}  // namespace nativeui
