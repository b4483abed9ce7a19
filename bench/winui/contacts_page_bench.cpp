// The messenger's directory with many people, against plain Qt in the same
// run: the first draw of 1,000 contacts in 20 groups and one search
// keystroke, each next to a QListView filled with and filtered to the same
// texts; an unchanged refresh's work on the UI thread next to parsing its
// reply. First, opening the empty page next to loading its bare markup.
// Offscreen, over a scripted core.
#include <QApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/support/figures.h"
#include "common.h"
#include "meeting_page_fixture.h"
#include "meetings/meeting.h"
#include "meetings/meeting_layout_markup.h"
#include "messenger/directory.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "ui/ui_test_support.h"

namespace {

using hv::bench::median;
using hv::bench::ms;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// The window's pending layout and paint, now.
void paintNow(QWidget* top) {
  QCoreApplication::processEvents();
  if (top) top->repaint();
}

// People as the service sends them, in groups of equal size.
json directoryOf(int people, int groups) {
  json contacts = json::array(), list = json::array();
  char const* first[] = {"Ayşe", "Mehmet", "Zeynep", "Can", "Elif", "Burak", "Şule", "İpek", "Oğuz", "Deniz"};
  for (int i = 0; i < people; ++i) {
    std::string const id = "uid" + std::to_string(100000 + i);
    contacts.push_back({{"id", id},
                        {"name", std::string(first[i % 10]) + " Kişi " + std::to_string(i)},
                        {"email", "kisi" + std::to_string(i) + "@example.com"},
                        {"photoURL", ""},
                        {"online", i % 3 == 0}});
  }
  for (int g = 0; g < groups; ++g) {
    json members = json::array();
    for (int i = g; i < people; i += groups) members.push_back("uid" + std::to_string(100000 + i));
    list.push_back({{"id", "group" + std::to_string(g)}, {"name", "Grup " + std::to_string(g)}, {"members", members}});
  }
  return {{"contacts", contacts}, {"groups", list}, {"conversations", json::array()}, {"blocked", json::array()}};
}

// The same texts in a QListView: a row per person and per group member,
// and a header per group, as the page draws them.
struct PlainList {
  QStandardItemModel model;
  QSortFilterProxyModel filter;
  QListView view;
  explicit PlainList(json const& directory) {
    filter.setSourceModel(&model);
    filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
    view.setModel(&filter);
    view.resize(1584, 992);
    for (auto const& c : directory["contacts"])
      model.appendRow(new QStandardItem(
          QString::fromStdString(c["name"].get<std::string>() + "\n" + c["email"].get<std::string>())));
    for (auto const& g : directory["groups"]) {
      model.appendRow(new QStandardItem(QString::fromStdString(g["name"].get<std::string>())));
      for (auto const& m : g["members"]) model.appendRow(new QStandardItem(QString::fromStdString(m.get<std::string>())));
    }
  }
};

double timePlainFill(json const& directory) {
  auto const start = Clock::now();
  PlainList plain(directory);
  plain.view.show();
  paintNow(&plain.view);
  double const took = ms(Clock::now() - start);
  plain.view.hide();
  return took;
}

double timePlainFilter(json const& directory, QString const& text) {
  PlainList plain(directory);
  plain.view.show();
  paintNow(&plain.view);
  auto const start = Clock::now();
  plain.filter.setFilterFixedString(text);
  paintNow(&plain.view);
  double const took = ms(Clock::now() - start);
  plain.view.hide();
  return took;
}

// The owner, timing what completions run on the UI thread.
class Owner : public hv::test::UiOwner {
 public:
  using UiOwner::UiOwner;
  bool post(std::function<void()> work) override {
    return UiOwner::post([this, work = std::move(work)] {
      auto const start = Clock::now();
      work();
      lastPosted = ms(Clock::now() - start);
    });
  }
  double lastPosted = 0;
};

// Opening the meetings page without its browser (its layout built, shown,
// put into the window and painted), against loading and painting its
// bare markup in the same window.
void timeOpening(std::filesystem::path const& folder) {
  std::vector<double> open, markup;
  for (int round = 0; round < 8; ++round) {
    Owner owner(folder / "Halvio");
    owner.noBrowser = true;
    owner.test = false;
    owner.core = [](void*, json const&, bool) { return json::object(); };
    QWidget* top = uitest::topWidget(owner.window);
    settle();
    auto start = Clock::now();
    auto meeting = std::make_shared<nativeui::Meeting>(&owner, u"", false, false);
    meeting->open();
    paintNow(top);
    open.push_back(ms(Clock::now() - start));
    uitest::pumpUntil([&] { return !meeting->layout.statusText.empty(); }, std::chrono::seconds(30));
    meeting->onWindowClosed();
    meeting->layout.root.Visibility(ui::Visibility::Collapsed);
    settle();
    start = Clock::now();
    auto bare = ui::XamlReader::Load(nativeui::kMeetingLayout).as<ui::Grid>();
    ui::Grid::SetColumn(bare, 1);
    owner.root.as<ui::Panel>().Children().Append(bare);
    paintNow(top);
    markup.push_back(ms(Clock::now() - start));
    meeting.reset();
    settle();
  }
  // The first round warms fonts and caches.
  open.erase(open.begin());
  markup.erase(markup.begin());
  double const o = median(open), m = median(markup);
  std::printf(" opening the empty page  %8.2f ms   its bare markup        %8.2f ms   x%.2f\n", o, m, o / m);
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage =
      "usage: contacts_page_bench [PEOPLE GROUPS]\n"
      "Times the messenger's directory (default 1000 people in 20 groups): first draw and a search keystroke\n"
      "against a QListView filled and filtered with the same texts, and an unchanged refresh against parsing it.";
  hv::test::checkArguments(argc, argv, usage, 0, 2);
  int people = 1000, groups = 20;
  if (argc == 3) {
    people = hv::test::integerArgument(argv[1], usage);
    groups = hv::test::integerArgument(argv[2], usage);
    if (people < 1 || people > 100'000 || groups < 1 || groups > 1000) hv::test::usageError(usage);
  } else if (argc != 1) {
    hv::test::usageError(usage);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto const folder = hv::test::makeTempFolder("messenger-bench");
  setenv("LOCALAPPDATA", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ui::Application app(argc, argv);
  hv::test::flushEveryLine();

  json const directory = directoryOf(people, groups);
  std::string const replyText = directory.dump();
  std::printf("messenger directory, offscreen, %d people in %d groups (%zu KiB reply), median of 6 rounds\n", people,
              groups, replyText.size() / 1024);
  timeOpening(folder);
  // The meetings page opens with the people in a list of 280 pixels; the
  // contacts page shows them all, in a list of unbounded height.
  for (char const* page : {"meetings", "contacts"}) {
    std::vector<double> draw, plainDraw, key, plainKey, refresh, parse;
    Owner owner(folder / "Halvio");
    owner.noBrowser = true;
    owner.test = false;
    owner.core = [&](void*, json const&, bool) { return json::parse(replyText); };
    auto meeting = hv::test::openPage(owner);
    meeting->showPage(page);
    QWidget* top = uitest::topWidget(owner.window);
    settle();
    for (int round = 0; round < 7; ++round) {
      // First draw: an empty page that receives the directory.
      meeting->contacts.directory = json::object();
      meeting->contacts.contactsLoaded = false;
      meeting->contacts.contactSearch.Text(u"");
      meeting->contacts.renderDirectory();
      settle();
      meeting->contacts.directory = directory;
      meeting->contacts.contactsLoaded = true;
      auto start = Clock::now();
      meeting->contacts.renderDirectory();
      paintNow(top);
      draw.push_back(ms(Clock::now() - start));
      plainDraw.push_back(timePlainFill(directory));
      settle();

      // One keystroke that leaves a tenth of the people: the box raises its
      // change from the event loop.
      start = Clock::now();
      meeting->contacts.contactSearch.Text(u"z");
      paintNow(top);
      settle();
      key.push_back(ms(Clock::now() - start));
      plainKey.push_back(timePlainFilter(directory, QStringLiteral("z")));
      meeting->contacts.contactSearch.Text(u"");
      settle();

      // An unchanged refresh: the completion's share of the UI thread.
      owner.lastPosted = -1;
      meeting->loadContacts();
      uitest::pumpUntil([&] { return !meeting->contacts.contactsLoading && owner.lastPosted >= 0; }, std::chrono::seconds(30));
      refresh.push_back(owner.lastPosted);
      start = Clock::now();
      auto parsed = json::parse(replyText);
      parse.push_back(ms(Clock::now() - start));
    }
    meeting->onWindowClosed();
    meeting.reset();
    settle();
    // The first round warms fonts and caches.
    for (auto* v : {&draw, &plainDraw, &key, &plainKey, &refresh, &parse}) v->erase(v->begin());
    double const d = median(draw), pd = median(plainDraw), k = median(key), pk = median(plainKey),
                 r = median(refresh), p = median(parse);
    std::printf(" %s page\n", page);
    std::printf("  first draw         %8.2f ms   QListView filled      %8.2f ms   x%.2f\n", d, pd, d / pd);
    std::printf("  search keystroke   %8.2f ms   QListView filtered    %8.2f ms   x%.2f\n", k, pk, k / pk);
    std::printf("  unchanged refresh  %8.2f ms   parsing the reply     %8.2f ms   x%.2f\n", r, p, r / p);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
