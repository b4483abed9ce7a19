/*
 * Opens a meetings page over a scripted core for each test and offers helpers that walk the page's
 * visual tree to find rows, buttons, texts, menus and dialogs. The user folder is made once per
 * run, exported as LOCALAPPDATA and set as the settings folder, and a global environment removes
 * it after the last test. Tests script the contacts reply with script, make an action throw with
 * failWith, and read back what the core was asked with sent. load and settle pump the UI until
 * fetches and their completions have run. TearDown releases held jobs and waits for running ones
 * to end before it closes the page and drops the owner.
 */
#pragma once
// The messenger's tests: the meetings page on a window of its own over a
// scripted core that answers "contacts" with a directory and records every
// meeting request, and the helpers that find the directory's parts.
#include <fstream>
#include <mutex>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "common.h"
#include "meeting_page_fixture.h"
#include "meetings/meeting.h"
#include "messenger/directory.h"
#include "notifications/chime.h"
#include "shell/settings_files.h"
#include "support/temp_folder.h"
#include "ui/detail/element.h"
#include "ui/ui_test_support.h"

namespace msgtest {

using nlohmann::json;
using namespace std::chrono_literals;

// The lambda runs on the first call only, through the function-local static. Every later call,
// from the Owner in SetUp and from the environment's TearDown, gets the same folder.
inline std::filesystem::path const& userFolder() {
  static std::filesystem::path folder = [] {
    auto made = hv::test::makeTempFolder("messenger-test");
    ::setenv("LOCALAPPDATA", made.c_str(), 1);
    // Settings go to the Halvio subfolder, which the next line creates so that settings files can
    // be written there before any test runs.
    setSettingsFolder(made / "Halvio");
    std::filesystem::create_directories(made / "Halvio");
    return made;
  }();
  return folder;
}

// Registered as a global environment so that the folder exists before the first test. TearDown
// deletes the whole tree, including settings files the tests wrote.
struct UserFolder : testing::Environment {
  void SetUp() override { userFolder(); }
  void TearDown() override { std::filesystem::remove_all(userFolder()); }
};
// The variable exists only to register the environment during static initialisation. gtest owns
// the environment from then on.
[[maybe_unused]] inline auto* const userFolderForTheRun = testing::AddGlobalTestEnvironment(new UserFolder);

// One contact entry in the form the scripted core returns. The address defaults to empty and
// presence to offline.
inline json person(std::string id, std::string name, std::string email = "", bool online = false) {
  return {{"id", id}, {"name", name}, {"email", email}, {"online", online}};
}

// One group entry. members is passed through as given, so tests can put duplicates, unknown ids or
// non-strings in it.
inline json group(std::string id, std::string name, json members) {
  return {{"id", id}, {"name", name}, {"members", members}};
}

// Three people, two groups; "2" is twice in "g1", "x" names nobody.
inline json sample() {
  // Tests compare idsOf against this order of contacts ("1", "2", "3") and reach the groups by
  // index in this order.
  return {{"contacts", {person("1", "Ana Kaya", "ana@example.com", true), person("2", "Can", "can@example.com"),
                        person("3", "Deniz", "deniz@example.com")}},
          {"groups", {group("g1", "Ekip", {"2", "x", "2"}), group("g2", "Aile", {"1"})}},
          {"conversations", json::array()},
          {"blocked", json::array()}};
}

// Pre-order and depth first: a node is visited before its children, so the first match that
// firstOf keeps is the first in tree order.
inline void walk(ui::DependencyObject const& node, std::function<void(ui::DependencyObject const&)> const& visit) {
  visit(node);
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(node); ++i)
    walk(ui::VisualTreeHelper::GetChild(node, i), visit);
}

// Scans every child widget of the window's top widget for element widgets owned by a
// ContentDialog. Hidden ones are skipped, so a dialog closed with Hide no longer counts.
inline std::vector<ui::ContentDialog> openDialogs(ui::Window const& window) {
  std::vector<ui::ContentDialog> dialogs;
  for (QWidget* child : uitest::topWidget(window)->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    if (element && element->owner && element->owner->typeName() == "ContentDialog" && child->isVisible())
      dialogs.push_back(ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()).as<ui::ContentDialog>());
  }
  return dialogs;
}

template <class T>
T firstOf(ui::DependencyObject const& root) {
  // Stays null when nothing matches, so callers check it or assert on it before use.
  T found{nullptr};
  walk(root, [&](ui::DependencyObject const& d) {
    // Only the first match is kept, though the walk still visits every node.
    if (!found) found = d.try_as<T>();
  });
  return found;
}

// Matches only visible buttons whose content is a string equal to text. The walk does not stop, so
// with several matches the last one in tree order wins.
inline ui::Button buttonReading(ui::DependencyObject const& root, std::u16string_view text) {
  ui::Button found{nullptr};
  walk(root, [&](ui::DependencyObject const& d) {
    auto button = d.try_as<ui::Button>();
    if (button && button.Visibility() == ui::Visibility::Visible &&
        ui::unbox_value_or<ui::hstring>(button.Content(), u"") == text)
      found = button;
  });
  return found;
}

// Appends each TextBlock's text and a newline in tree order. A group title therefore reads as
// "Ekip · 3\n" when compared whole.
inline std::u16string textsOf(ui::DependencyObject const& root) {
  std::u16string text;
  walk(root, [&](ui::DependencyObject const& d) {
    if (auto block = d.try_as<ui::TextBlock>()) text += std::u16string(block.Text()) + u"\n";
  });
  return text;
}

// Items that are not ListViewItems, such as the hint shown for an empty directory, are skipped, so
// that state yields no ids.
inline std::vector<std::string> idsOf(ui::ListView const& list) {
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < list.Items().Size(); ++i)
    if (auto row = list.Items().GetAt(i).try_as<ui::ListViewItem>())
      ids.push_back(nativeui::toUtf8(ui::unbox_value<ui::hstring>(row.Tag())));
  return ids;
}

// The items of a row's menu, which are made as it opens.
inline std::vector<std::u16string> menuOf(ui::ListViewItem const& row) {
  std::vector<std::u16string> items;
  auto menu = row.ContextFlyout().try_as<ui::MenuFlyout>();
  // A row without a menu gives an empty list; Rows relies on this on pages that offer no menu.
  if (!menu) return items;
  uitest::drain();
  // Showing the menu is what builds its items. It is hidden again at once, because only the labels
  // are read.
  menu.ShowAt(row);
  menu.Hide();
  for (uint32_t i = 0; i < menu.Items().Size(); ++i) items.push_back(menu.Items().GetAt(i).as<ui::MenuFlyoutItem>().Text());
  return items;
}

// One group view: its card, header buttons and member list.
struct GroupView {
  ui::Border card{nullptr};
  ui::Border headerCard{nullptr};
  ui::Grid header{nullptr};
  // The header grid's first three children, in this order.
  ui::Button chevron{nullptr}, title{nullptr}, call{nullptr};
  ui::ListView members{nullptr};
};

// Follows the group card's layout. The card is a Border around a StackPanel. Its first child is
// the header Border around a Grid holding the chevron, title and call buttons, and its second
// child is the members ListView. If the layout changes, the as casts fail.
inline GroupView groupView(nativeui::Meeting const& m, uint32_t index) {
  GroupView v;
  // index counts the cards in groupsPanel, which follow the order of the directory's groups.
  v.card = m.contacts.groupsPanel.Children().GetAt(index).as<ui::Border>();
  auto stack = v.card.Child().as<ui::StackPanel>();
  v.headerCard = stack.Children().GetAt(0).as<ui::Border>();
  v.header = v.headerCard.Child().as<ui::Grid>();
  v.chevron = v.header.Children().GetAt(0).as<ui::Button>();
  v.title = v.header.Children().GetAt(1).as<ui::Button>();
  v.call = v.header.Children().GetAt(2).as<ui::Button>();
  v.members = stack.Children().GetAt(1).as<ui::ListView>();
  return v;
}

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
inline std::string readFile(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page's owner, counting the jobs that have not finished: none may run
// on into the owner's teardown.
class Owner : public hv::test::UiOwner {
 public:
  using UiOwner::UiOwner;
  void runJob(std::function<void()> job) override {
    // The counter goes up before the job is handed on and down after it returns, so TearDown can
    // wait for zero.
    ++running;
    UiOwner::runJob([this, job = std::move(job)] {
      job();
      --running;
    });
  }
  // Read by TearDown's pumpUntil while jobs are still finishing.
  std::atomic<int> running{0};
};

class MessengerTest : public testing::Test {
 protected:
  void SetUp() override {
    owner = std::make_unique<Owner>(userFolder() / "Halvio");
    // The page opens without a browser unless a subclass sets withBrowser before SetUp runs, as
    // MessengerOnPage does in its constructor.
    owner->noBrowser = !withBrowser;
    // Every test starts outside test mode; the tests that need test mode switch it on themselves.
    owner->test = false;
    // Every test starts with the sample directory as the contacts reply.
    script(sample());
    // The scripted core. An action listed in failures throws with its text, "contacts" returns the
    // scripted reply, and any other action returns an empty object. The lock guards reply and
    // failures, which tests change while jobs may be calling in.
    owner->core = [this](void*, json const& command, bool) -> json {
      json const request = command.value("request", json::object());
      std::string const action = request.value("action", "");
      std::lock_guard guard(lock);
      auto found = failures.find(action);
      if (found != failures.end()) throw std::runtime_error(found->second);
      if (action == "contacts") return reply;
      return json::object();
    };
    // Opened last, once the core is in place, because opening the page may already fetch contacts.
    meeting = hv::test::openPage(*owner);
  }
  void TearDown() override {
    // Held jobs are released first; otherwise the count of running jobs could never reach zero.
    owner->releaseJobs();
    EXPECT_TRUE(uitest::pumpUntil([&] { return owner->running.load() == 0; }, 30s));
    // Dialogs still open are hidden before the page closes.
    for (auto& dialog : openDialogs(owner->window)) dialog.Hide();
    if (meeting) meeting->onWindowClosed();
    // The page is dropped before its owner.
    meeting.reset();
    owner.reset();
  }

  void script(json directory) {
    std::lock_guard guard(lock);
    reply = std::move(directory);
  }
  // From now on, every request with this action throws the text, until succeed removes the entry.
  void failWith(std::string const& action, std::string const& text) {
    std::lock_guard guard(lock);
    failures[action] = text;
  }
  void succeed(std::string const& action) {
    std::lock_guard guard(lock);
    failures.erase(action);
  }
  // The meeting requests the core saw with this action, in order.
  std::vector<json> sent(std::string const& action = {}) {
    // Each recorded call is checked to be an account "meeting" command sent to the owner's host.
    // With no action given, every request except contacts fetches is returned, so tests see only
    // the changes.
    std::lock_guard guard(owner->callsLock);
    std::vector<json> out;
    for (auto const& [handle, command, host] : owner->calls) {
      EXPECT_EQ(handle, owner->host);
      EXPECT_TRUE(host);
      EXPECT_EQ(command.value("Kind", ""), "account");
      EXPECT_EQ(command.value("action", ""), "meeting");
      json const request = command.value("request", json::object());
      if (action.empty() ? request.value("action", "") != "contacts" : request.value("action", "") == action)
        out.push_back(request);
    }
    return out;
  }
  void load(json directory) {
    script(std::move(directory));
    // The failure set by failWith, if any, applies to this fetch too, leaving contactsError set
    // and the old lists kept.
    meeting->loadContacts();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !meeting->contacts.contactsLoading; }, 30s));
    // Draining after the fetch ends lets the lists redraw before the test reads them.
    uitest::drain();
  }
  // Waits until the core has seen count changes and their completions ran.
  void settle(std::size_t changes, std::size_t reloads) {
    // Each change is followed by one reload, so n changes after the first load come with n + 1
    // contacts fetches; for example, one menu action settles as settle(1, 2).
    ASSERT_TRUE(uitest::pumpUntil(
        [&] { return sent().size() >= changes && sent("contacts").size() >= reloads && !meeting->contacts.contactsLoading; },
        30s));
    // A short extra pump lets late completions run, such as a dialog or a status line.
    uitest::pumpUntil([] { return false; }, 100ms);
  }
  template <class T>
  T named(char16_t const* name) {
    // Finds the control by name under the page's root; the page must have been built.
    return nativeui::findControl<T>(meeting->layout.root, name);
  }
  bool visible(ui::UIElement const& e) { return e.Visibility() == ui::Visibility::Visible; }
  void search(std::u16string text) {
    // Setting the box's text refilters the lists; the drain lets them redraw before ids are read.
    meeting->contacts.contactSearch.Text(text);
    uitest::drain();
  }
  void choose(ui::ListViewItem const& row, std::u16string_view label) {
    // The drain lets the row settle before the menu is built by showing it.
    uitest::drain();
    auto menu = row.ContextFlyout().as<ui::MenuFlyout>();
    menu.ShowAt(row);
    uitest::drain();
    for (uint32_t i = 0; i < menu.Items().Size(); ++i) {
      auto item = menu.Items().GetAt(i).as<ui::MenuFlyoutItem>();
      // Clicks the first item whose label matches; with no match the test fails but goes on.
      if (item.Text() == label) return uitest::click(owner->window, item);
    }
    ADD_FAILURE() << "no menu item " << nativeui::toUtf8(std::u16string(label));
  }
  // A click once the window has laid out what changed.
  void tap(ui::UIElement const& element) {
    uitest::drain();
    uitest::click(owner->window, element);
    uitest::drain();
  }
  // i counts rows as currently shown, so after a search it indexes the filtered list.
  ui::ListViewItem peopleRow(uint32_t i) { return meeting->contacts.peopleList.Items().GetAt(i).as<ui::ListViewItem>(); }

  // The real browser on the test page, for the commands sent to the page.
  bool withBrowser = false;
  std::unique_ptr<Owner> owner;
  std::shared_ptr<nativeui::Meeting> meeting;
  std::mutex lock;
  // The contacts reply, replaced by script and read by the core under lock.
  json reply = json::object();
  // Maps an action name to the text its request throws.
  std::map<std::string, std::string> failures;
};


}  // namespace msgtest
