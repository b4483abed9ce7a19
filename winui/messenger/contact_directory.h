#pragma once
// The contact directory of the meetings page: the people and groups the
// meeting service keeps, their rows and group views, the search box, the
// changes the user makes (add, remove, move, block, drag onto a group) and
// the messenger settings page. It owns its state and controls; of the rest
// of the page it knows only the page link.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meetings/page_link.h"
#include "ui/ui.h"

namespace nativeui {

class ContactDirectory {
 public:
  explicit ContactDirectory(MeetingPageLink& page) : page(page) {}

  // Takes the card's controls from the page's layout and wires them.
  void attach(ui::Grid const& root);
  // Loads now and again every ten seconds while onTick lets it.
  void startRefresh(ui::DispatcherQueue const& queue, std::function<void()> onTick);
  // The page closed: no more reloads.
  void stop();
  // Drops the controls at shutdown.
  void release();
  // Another account (signedIn) or none: the directory of the one before is
  // dropped unseen, even when its fetch comes back later; the new one is
  // fetched at once, and none shows the signed-out state.
  void accountChanged(bool signedIn);

  void loadContacts();
  bool showContactsState();
  void renderDirectory();
  // Shows the drawn rows that match the search box; draws the card first
  // when nothing was drawn for this page.
  void filterPeople();
  void showMatchingRows();
  void placeGroupArea(bool separate);
  ui::ListView makePeople(nlohmann::json const& people, bool inGroup, std::string const& groupId);
  void wireContactDrag(ui::ListView const& list);
  void action(nlohmann::json request, bool reload);
  void removeGroupMember(std::string groupId, std::string personId);
  ui::fire_and_forget addContactDialog();
  ui::fire_and_forget createGroupDialog();
  void showMessengerSettings();
  void removeMessengerSettings();

  nlohmann::json directory = nlohmann::json::object();
  ui::StackPanel groupsPanel{nullptr};
  ui::ListView peopleList{nullptr};
  ui::TextBox contactSearch{nullptr};
  ui::DispatcherQueueTimer contactsTimer{nullptr};
  // The self-test's drag fixture: changes stay in memory.
  bool dragFixture = false;
  std::int32_t fixtureMoves = 0;
  nlohmann::json fixtureDirectory = nlohmann::json::object();
  std::map<std::string, bool> groupExpanded;
  bool groupAreaSeparate = false;
  bool contactsLoaded = false;
  bool contactsLoading = false;
  // Nobody is signed in since the page last had an account: nothing is
  // fetched and the card says so.
  bool signedOut = false;
  std::u16string contactsError;
  ui::UIElement messengerSettingsPage{nullptr};

 private:
  // This directory, holding the page alive.
  std::shared_ptr<ContactDirectory> self() { return {page.keepAlive(), this}; }
  void onContactsLoaded(nlohmann::json reply, std::string const& error);
  void onActionDone(std::string const& error, bool reload);
  void applyFixtureAction(nlohmann::json const& request);
  void addGroupView(nlohmann::json const& group, nlohmann::json const& people);
  void attachGroupDrop(ui::UIElement const& target, std::string const& groupId);
  ui::fire_and_forget dropOnGroup(ui::DragEventArgs args, std::string groupId);
  ui::fire_and_forget showActionFailure(std::u16string text);
  void saveMessengerSound(bool on);

  MeetingPageLink& page;
  // The people rows last drawn, for the directory and page they were drawn
  // for: a search keystroke only chooses among them.
  nlohmann::json drawnDirectory;
  std::string drawnPage;
  nlohmann::json drawnPeople = nlohmann::json::array();
  std::vector<ui::ListViewItem> drawnRows;
};

}  // namespace nativeui
